/*
 * Runs an HTTP server on a loopback port, on its own thread, to stand in for a remote service in
 * tests. Each request is turned into a ReceivedRequest and appended to the recorded list. Its
 * Reply then comes from a user handler if one is set, or else from the next scripted reply. The
 * reply can be held back in silence, drip-fed with spaces during a stall, or streamed without end.
 * Impl's mutex and condition variable carry the stopping flag, so the destructor can cut every
 * wait short before it stops the server and joins the thread.
 */
#include "fakes/fake_server.hpp"

#include "support/listener.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdexcept>
#include <sys/socket.h>

namespace orvanta::test {

namespace {

// HTTP header names compare case-insensitively; each char is cast to unsigned char first because
// std::tolower is undefined for negative values other than EOF.
bool same_name(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The body is read here rather than by the library, whose parsed form
// keeps multipart parts sorted by name and so loses the order they came in.
ReceivedRequest received(const httplib::Request& in, const httplib::ContentReader& read)
{
    ReceivedRequest out;
    out.method = in.method;
    out.path = in.path;
    // Headers are copied in the library's own order, and ReceivedRequest::header returns the first
    // match from this list.
    for (const auto& [name, value] : in.headers) out.headers.emplace_back(name, value);
    if (in.is_multipart_form_data()) {
        read(
            [&](const httplib::MultipartFormData& part) {
                // Each part header starts a new entry, and the content callback appends to the
                // last entry, so this relies on a part's header arriving before any of its bytes.
                out.parts.push_back({part.name, part.filename, part.content_type, {}});
                return true;
            },
            [&](const char* data, std::size_t size) {
                out.parts.back().content.append(data, size);
                return true;
            });
    } else {
        read([&](const char* data, std::size_t size) {
            out.body.append(data, size);
            return true;
        });
    }
    out.remote_port = in.remote_port;
    out.at = std::chrono::steady_clock::now();
    return out;
}

} // namespace

std::string ReceivedRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

struct FakeServer::Impl
{
    httplib::Server server;
    std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
};

FakeServer::FakeServer() : impl_(std::make_unique<Impl>())
{
    auto serve = [this](const httplib::Request& in, httplib::Response& out,
                        const httplib::ContentReader& read) {
        // The request is recorded and its reply chosen before any delay, so requests() shows a
        // request even while its answer is still held back.
        const auto reply = answer(received(in, read));
        // Silence waits here, before the status is set, so the client receives nothing at all; the
        // wait ends early only when the destructor sets stopping and notifies.
        if (reply.silence.count() > 0) {
            std::unique_lock lock(impl_->mutex);
            impl_->stopping_changed.wait_for(lock, reply.silence, [this] { return impl_->stopping; });
        }
        out.status = reply.status;
        for (const auto& [name, value] : reply.headers) out.set_header(name, value);
        if (reply.without_end) {
            out.set_chunked_content_provider(reply.content_type,
                                             [this](std::size_t, httplib::DataSink& sink) {
                                                 // The endless body repeats a 64 KiB block of 'x'
                                                 // until the client stops reading or the server
                                                 // stops. Returning false without sink.done() leaves
                                                 // the response without a proper end.
                                                 const std::string chunk(64 * 1024, 'x');
                                                 while (!stopping()) {
                                                     if (!sink.write(chunk.data(), chunk.size())) {
                                                         count_abandoned();
                                                         break;
                                                     }
                                                 }
                                                 return false;
                                             });
            return;
        }
        if (reply.stall.count() == 0) {
            out.set_content(reply.body, reply.content_type.c_str());
            return;
        }
        // The deadline is fixed once, when the reply is built. With a 25 ms stall, spaces go out
        // at about 0, 10 and 20 ms, the last wait ends at 25 ms, and the body follows. A failed
        // space write counts as abandoned.
        const auto until = std::chrono::steady_clock::now() + reply.stall;
        out.set_chunked_content_provider(
            reply.content_type, [this, until, body = reply.body](std::size_t, httplib::DataSink& sink) {
                std::unique_lock lock(impl_->mutex);
                while (!impl_->stopping && std::chrono::steady_clock::now() < until) {
                    // The mutex is released around the write so that a slow socket cannot hold up
                    // the destructor's lock on stopping.
                    lock.unlock();
                    const bool delivered = sink.write(" ", 1);
                    lock.lock();
                    if (!delivered) {
                        count_abandoned();
                        return false;
                    }
                    // A space every 10 ms finds a client that gave up; the
                    // last wait ends on time so the stall is not overshot.
                    const auto next = std::chrono::steady_clock::now() + std::chrono::milliseconds(10);
                    impl_->stopping_changed.wait_until(lock, std::min(next, until));
                }
                lock.unlock();
                sink.write(body.data(), body.size());
                sink.done();
                return true;
            });
    };
    const auto any_path = R"(/.*)";
    // A GET gets a reader that calls neither callback, so GET requests are recorded with an empty
    // body and no parts.
    impl_->server.Get(any_path, [serve](const httplib::Request& in, httplib::Response& out) {
        serve(in, out, httplib::ContentReader([](auto) { return true; }, [](auto, auto) { return true; }));
    });
    impl_->server.Post(any_path, serve);
    impl_->server.Put(any_path, serve);
    impl_->server.Patch(any_path, serve);
    impl_->server.Delete(any_path, serve);

    // A client's idle pooled connection holds a server thread this long
    // after the server is told to stop.
    impl_->server.set_keep_alive_timeout(1);
    // Replies go out in several writes; without this, Nagle's algorithm and
    // the client's delayed acknowledgement add 40 ms to many of them.
    impl_->server.set_socket_options([](int socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    });
    // bind_to_any_port returns a negative value on failure, which the check below catches.
    port_ = impl_->server.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the fake server could not bind to 127.0.0.1");
    thread_ = std::thread([this] { impl_->server.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet,
    // which would leave the thread in accept() for ever.
    if (!test::eventually([this] { return impl_->server.is_running(); }, std::chrono::seconds(10)))
        throw std::runtime_error("the fake server on 127.0.0.1 never started listening");
}

FakeServer::~FakeServer()
{
    {
        // stopping is set and notified before stop() so that silent, stalled and endless replies
        // on server threads end promptly, and join() is not left waiting on them.
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->stopping_changed.notify_all();
    impl_->server.stop();
    thread_.join();
}

void FakeServer::script(std::vector<Reply> replies)
{
    std::lock_guard lock(mutex_);
    script_ = std::move(replies);
    next_ = 0;
    handler_ = nullptr;
}

void FakeServer::handle(Handler handler)
{
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

Reply FakeServer::answer(const ReceivedRequest& request)
{
    // The handler is copied under the lock and called outside it. It may therefore be slow, or
    // call requests(), without deadlocking on mutex_.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        if (!handler_) {
            // Scripted replies are used up in order, and each is copied out. Once the script is
            // exhausted, every later request gets the 500.
            if (next_ < script_.size()) return script_[next_++];
            return Reply(500, "no reply scripted", "text/plain");
        }
        handler = handler_;
    }
    return handler(request);
}

std::string FakeServer::url(std::string_view path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::vector<ReceivedRequest> FakeServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

bool FakeServer::stopping() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->stopping;
}

void FakeServer::count_abandoned()
{
    std::lock_guard lock(mutex_);
    ++abandoned_;
}

std::size_t FakeServer::abandoned() const
{
    std::lock_guard lock(mutex_);
    return abandoned_;
}

} // namespace orvanta::test
