/*
 * Runs HTTP requests on libcurl's multi interface from an asio strand. Driver::perform has a
 * Transfer set up its easy handle, then suspends while Loop::start adds that handle to the multi
 * handle. Curl names the sockets and the timeout it needs through on_socket and on_timer. Each
 * readiness or expiry calls act, after which finish_done removes finished handles and resumes
 * their coroutines. The running and sockets maps are touched only on the strand.
 */
#include "core/http_driver.hpp"

#include "core/runtime.hpp"

#include <asio/associated_cancellation_slot.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <curl/curl.h>
#include <map>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace orvanta::http::detail {

namespace {

constexpr const char* user_agent = "orvanta/0.2.6";

// Reads one file part during one transfer. Positioned reads let several
// transfers share the open file, and let curl rewind when it resends.
struct FileReader
{
    // Shared with other parts and transfers, and keeps the descriptor open while this reader
    // lives.
    std::shared_ptr<const OpenFile> file;
    // The next read position; a part starts at file offset 0, so curl's seek offsets apply
    // directly.
    curl_off_t offset = 0;

    // Retries a read that a signal interrupted; a failed read aborts the transfer, and 0 at the
    // end of the file ends the part.
    static std::size_t read(char* buffer, std::size_t size, std::size_t count, void* self)
    {
        auto& reader = *static_cast<FileReader*>(self);
        ssize_t got;
        do got = ::pread(reader.file->fd, buffer, size * count, reader.offset);
        while (got < 0 && errno == EINTR);
        if (got < 0) return CURL_READFUNC_ABORT;
        reader.offset += got;
        return static_cast<std::size_t>(got);
    }

    static int seek(void* self, curl_off_t offset, int origin)
    {
        if (origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
        static_cast<FileReader*>(self)->offset = offset;
        return CURL_SEEKFUNC_OK;
    }
};

// " text/html\r\n" becomes "text/html"; a string of only whitespace becomes empty.
std::string_view trim_ascii(std::string_view s)
{
    const auto begin = s.find_first_not_of(" \t\r\n");
    if (begin == std::string_view::npos) return {};
    return s.substr(begin, s.find_last_not_of(" \t\r\n") - begin + 1);
}

// One request in flight: the easy handle and everything it points into.
struct Transfer
{
    // Owned here because curl reads the body given as CURLOPT_POSTFIELDS in place, without copying
    // it.
    Request request;
    CURL* easy = nullptr;
    curl_slist* header_list = nullptr;
    curl_mime* mime = nullptr;
    // Heap-allocated so the pointer given to curl survives the vector growing.
    std::vector<std::unique_ptr<FileReader>> readers;
    Response response;
    CURLcode result = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {};
    orvanta::detail::Resume resume;
    // Written by the cancellation handler, which need not run on the strand.
    std::atomic<bool> abandoned = false;
    std::size_t reply_limit = 0;
    bool too_large = false; // the body reached `reply_limit` and the transfer was stopped
    bool replied = false;   // some of a reply came, status line or later

    Transfer(Request r, std::size_t limit) : request(std::move(r)), reply_limit(limit) {}
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // The easy handle goes first, as it still points at the header list and the form.
    ~Transfer()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(header_list);
        curl_mime_free(mime);
    }

    // Returns false when an allocation fails, which Driver::perform reports as out of memory. The
    // error buffer is set first so that later failures carry curl's detail.
    bool prepare(std::chrono::milliseconds exchange_limit)
    {
        easy = curl_easy_init();
        if (!easy) return false;
        curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
        curl_easy_setopt(easy, CURLOPT_URL, request.url.c_str());
        curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, &Transfer::open_socket);
        curl_easy_setopt(easy, CURLOPT_USERAGENT, user_agent);
        curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, connect_timeout_ms);
        curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(exchange_limit.count()));
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
        curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);

        for (const auto& header : request.headers) {
            const auto line = header.name + ": " + header.value;
            // Appended through a temporary: on failure curl returns null, while header_list keeps
            // what was built so far for the destructor to free.
            auto* list = curl_slist_append(header_list, line.c_str());
            if (!list) return false;
            header_list = list;
        }
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, header_list);

        // Every method but GET gets a body, even an empty one. Post fields make curl send POST, so
        // any other method is named explicitly: "PUT" with no body sends a zero-length body as
        // "PUT", and "GET" with a body goes out as POST renamed to GET.
        const bool has_body = !request.parts.empty() || !request.body.empty() || request.method != "GET";
        if (!request.parts.empty()) {
            if (!attach_parts()) return false;
        } else if (has_body) {
            // The size is given so that a body containing zero bytes is sent whole.
            curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
            curl_easy_setopt(easy, CURLOPT_POSTFIELDS, request.body.data());
        }
        if (request.own_connection) curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
        if (request.method != (has_body ? "POST" : "GET"))
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request.method.c_str());
        return true;
    }

    bool attach_parts()
    {
        mime = curl_mime_init(easy);
        if (!mime) return false;
        for (const auto& part : request.parts) {
            auto* field = curl_mime_addpart(mime);
            if (!field) return false;
            curl_mime_name(field, part.name.c_str());
            if (const auto* value = std::get_if<std::string>(&part.content)) {
                curl_mime_data(field, value->data(), value->size());
                continue;
            }
            const auto& file = std::get<FilePart>(part.content);
            auto& reader = readers.emplace_back(std::make_unique<FileReader>(FileReader{file.file, 0}));
            // No free callback: readers, not curl, owns the reader.
            curl_mime_data_cb(field, static_cast<curl_off_t>(file.size), &FileReader::read, &FileReader::seek,
                              nullptr, reader.get());
            curl_mime_filename(field, file.file_name.c_str());
            curl_mime_type(field, file.content_type.c_str());
        }
        curl_easy_setopt(easy, CURLOPT_MIMEPOST, mime);
        return true;
    }

    // Close-on-exec from the start, so no program that any thread starts
    // meanwhile inherits a connection.
    static curl_socket_t open_socket(void*, curlsocktype, curl_sockaddr* address)
    {
        return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    }

    // Stops the transfer as the body would pass the limit, so an endless
    // reply never gets further than that into memory.
    static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& transfer = *static_cast<Transfer*>(self);
        transfer.replied = true;
        auto& body = transfer.response.body;
        // Compared as a remainder so nothing can overflow; body never exceeds reply_limit. With a
        // limit of 10 and 8 bytes held, a 3-byte chunk stops the transfer, while a 2-byte one
        // fills the body to exactly 10.
        if (size * count > transfer.reply_limit - body.size()) {
            transfer.too_large = true;
            // Curl then ends the transfer with a write error; too_large tells why.
            return CURL_WRITEFUNC_ERROR;
        }
        body.append(data, size * count);
        return size * count;
    }

    static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self)
    {
        auto& transfer = *static_cast<Transfer*>(self);
        auto& headers = transfer.response.headers;
        const std::string_view line(data, size * count);
        // A status line starts the headers of a new response (after a
        // "100 Continue", say): keep only the last response's. An interim
        // one only lets an upload go on, so it is no reply yet.
        if (line.starts_with("HTTP/")) {
            headers.clear();
            const auto code = line.find(' ');
            // For "HTTP/1.1 100 Continue" the character after the first space is 1, so replied
            // stays false; "HTTP/2 200" sets it, as does a status line with no space.
            if (code == std::string_view::npos || line.substr(code + 1, 1) != "1") transfer.replied = true;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            headers.push_back({std::string(trim_ascii(line.substr(0, colon))),
                               std::string(trim_ascii(line.substr(colon + 1)))});
        }
        return size * count;
    }
};

// One socket curl asked us to watch.
struct Socket
{
    asio::posix::stream_descriptor descriptor;
    int wanted = 0; // CURL_POLL_IN / CURL_POLL_OUT bits
    // A wait in that direction is pending; watch never starts a second one.
    bool reading = false;
    bool writing = false;
    // Set when curl removes the socket, so that waits completing afterwards do nothing.
    bool removed = false;

    explicit Socket(const asio::any_io_executor& executor) : descriptor(executor) {}
};

} // namespace

// Drives the multi handle from the runtime. Every call into curl, and every
// callback curl makes, happens on one strand; the sockets and the timer
// complete onto that strand too. The descriptors belong to curl: they are
// released, never closed, when curl lets go of them.
struct Driver::Loop
{
    using Strand = asio::strand<asio::any_io_executor>;

    Strand strand;
    asio::steady_timer timer;
    CURLM* multi;
    // Shared so that a pending wait's handler keeps its Socket alive after the map entry is
    // erased.
    std::map<curl_socket_t, std::shared_ptr<Socket>> sockets;
    // Keeps each transfer alive while curl holds its easy handle.
    std::map<CURL*, std::shared_ptr<Transfer>> running;

    explicit Loop(const asio::any_io_executor& executor)
        : strand(asio::make_strand(executor)), timer(strand), multi(curl_multi_init())
    {
        curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, &Loop::on_socket);
        curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
        curl_multi_setopt(multi, CURLMOPT_TIMERFUNCTION, &Loop::on_timer);
        curl_multi_setopt(multi, CURLMOPT_TIMERDATA, this);
    }

    // Ends every transfer (their coroutines are destroyed, not resumed) and
    // hands every socket back to curl before curl closes them.
    ~Loop()
    {
        for (auto& [easy, transfer] : running) curl_multi_remove_handle(multi, easy);
        // Moved into a local so that the transfers and their easy handles outlive
        // curl_multi_cleanup.
        auto abandoned = std::move(running);
        curl_multi_cleanup(multi);
        for (auto& [fd, socket] : sockets) socket->descriptor.release();
        sockets.clear();
        timer.cancel();
    }

    // A cancellation marks the transfer abandoned at once and posts abort to the strand; the slot
    // holds only a weak pointer, so it keeps no transfer alive. Starting is posted too, since
    // every curl call must happen on the strand.
    asio::awaitable<void> perform(std::shared_ptr<Transfer> transfer)
    {
        return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code)>(
            [this, transfer](auto handler) {
                auto slot = asio::get_associated_cancellation_slot(handler);
                transfer->resume = orvanta::detail::resumer(std::move(handler));
                if (slot.is_connected()) {
                    slot.assign([this, weak = std::weak_ptr(transfer)](asio::cancellation_type) {
                        auto dropped = weak.lock();
                        if (!dropped) return;
                        dropped->abandoned = true;
                        asio::post(strand, [this, dropped] { abort(dropped); });
                    });
                }
                asio::post(strand, [this, transfer] { start(transfer); });
            },
            asio::use_awaitable);
    }

    // A transfer cancelled before starting completes as aborted without reaching curl. If curl
    // refuses the handle, the failure becomes the transfer's result and the coroutine resumes
    // without an error, so it is reported like any other failed exchange.
    void start(const std::shared_ptr<Transfer>& transfer)
    {
        if (transfer->abandoned) return std::exchange(transfer->resume, {})(asio::error::operation_aborted);
        running.emplace(transfer->easy, transfer);
        if (const CURLMcode code = curl_multi_add_handle(multi, transfer->easy); code != CURLM_OK) {
            running.erase(transfer->easy);
            transfer->result = CURLE_FAILED_INIT;
            std::snprintf(transfer->error, sizeof transfer->error, "%s", curl_multi_strerror(code));
            std::exchange(transfer->resume, {})({});
        }
    }

    // Removing the handle closes its connection at once, so the server sees
    // the request end as soon as its coroutine is dropped.
    void abort(const std::shared_ptr<Transfer>& transfer)
    {
        // A transfer that finish_done already completed is no longer in running, so it is not
        // resumed twice.
        if (!running.erase(transfer->easy)) return;
        curl_multi_remove_handle(multi, transfer->easy);
        std::exchange(transfer->resume, {})(asio::error::operation_aborted);
    }

    void act(curl_socket_t fd, int events)
    {
        int still_running = 0;
        curl_multi_socket_action(multi, fd, events, &still_running);
        finish_done();
    }

    void finish_done()
    {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result; // `message` dies with the removal below
            auto it = running.find(easy);
            if (it == running.end()) continue;
            // Kept alive here until its coroutine has been resumed, although its map entry is
            // gone.
            auto transfer = std::move(it->second);
            running.erase(it);
            curl_multi_remove_handle(multi, easy);
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            transfer->result = result;
            transfer->response.status = static_cast<std::uint16_t>(status);
            // Resumed without an error even when curl failed; result carries the failure.
            std::exchange(transfer->resume, {})({});
        }
    }

    // Starts at most one pending wait for each direction curl wants.
    void watch(curl_socket_t fd, const std::shared_ptr<Socket>& socket)
    {
        if ((socket->wanted & CURL_POLL_IN) && !socket->reading) {
            socket->reading = true;
            socket->descriptor.async_wait(asio::posix::descriptor_base::wait_read,
                                          [this, fd, socket](std::error_code ec) {
                                              socket->reading = false;
                                              ready(fd, socket, ec, CURL_POLL_IN, CURL_CSELECT_IN);
                                          });
        }
        if ((socket->wanted & CURL_POLL_OUT) && !socket->writing) {
            socket->writing = true;
            socket->descriptor.async_wait(asio::posix::descriptor_base::wait_write,
                                          [this, fd, socket](std::error_code ec) {
                                              socket->writing = false;
                                              ready(fd, socket, ec, CURL_POLL_OUT, CURL_CSELECT_OUT);
                                          });
        }
    }

    // Curl hears of the event only if it still wants that direction, since what it wants may
    // change during the wait. Waiting resumes unless act made curl remove the socket: with both
    // directions wanted, a write completion re-arms only writing, as the read wait is still
    // pending.
    void ready(curl_socket_t fd, const std::shared_ptr<Socket>& socket, std::error_code ec, int poll,
               int event)
    {
        if (ec || socket->removed) return;
        if (socket->wanted & poll) act(fd, event);
        if (!socket->removed) watch(fd, socket);
    }

    // The first sight of a descriptor creates its Socket on the strand; each call records what
    // curl wants now. A direction that is no longer wanted is not re-armed after its pending wait
    // completes.
    static int on_socket(CURL*, curl_socket_t fd, int what, void* self, void*)
    {
        auto& loop = *static_cast<Loop*>(self);
        if (what == CURL_POLL_REMOVE) {
            if (auto it = loop.sockets.find(fd); it != loop.sockets.end()) {
                it->second->removed = true;
                it->second->descriptor.release();
                loop.sockets.erase(it);
            }
            return 0;
        }
        auto& socket = loop.sockets[fd];
        if (!socket) {
            socket = std::make_shared<Socket>(loop.strand);
            std::error_code ec;
            socket->descriptor.assign(fd, ec);
            if (ec) {
                loop.sockets.erase(fd);
                return -1; // curl fails the transfer
            }
        }
        socket->wanted = what;
        loop.watch(fd, socket);
        return 0;
    }

    // A negative timeout removes the timer. A new expiry cancels the pending wait, whose handler
    // sees an error and does nothing; at expiry, curl is told that its timeout came.
    static int on_timer(CURLM*, long timeout_ms, void* self)
    {
        auto& loop = *static_cast<Loop*>(self);
        if (timeout_ms < 0) {
            loop.timer.cancel();
            return 0;
        }
        loop.timer.expires_after(std::chrono::milliseconds(timeout_ms));
        loop.timer.async_wait([&loop](std::error_code ec) {
            if (!ec) loop.act(CURL_SOCKET_TIMEOUT, 0);
        });
        return 0;
    }
};

Driver::Driver(const asio::any_io_executor& executor) : loop_(std::make_unique<Loop>(executor)) {}

Driver::~Driver() = default;

// A preparation failure ends the exchange before any traffic. When the transfer is cancelled, the
// co_await throws operation_aborted, as use_awaitable does, so the last co_return is not reached.
asio::awaitable<Exchange> Driver::perform(Request request, std::chrono::milliseconds exchange_limit,
                                          std::size_t reply_limit)
{
    auto transfer = std::make_shared<Transfer>(std::move(request), reply_limit);
    if (!transfer->prepare(exchange_limit))
        co_return Exchange{{}, CURLE_OUT_OF_MEMORY, "could not set up the request", false, false};
    co_await loop_->perform(transfer);
    co_return Exchange{std::move(transfer->response), transfer->result, transfer->error, transfer->replied,
                       transfer->too_large};
}

} // namespace orvanta::http::detail
