/*
 * Builds fake transcription and chat services on FakeServer, each answering through a handler that
 * counts every request first. Wrong paths get 404, and a set fail_status gives an error reply.
 * Otherwise each service returns a canned JSON reply, stalled for delay_ms.
 */
#include "fakes/services.hpp"

#include <nlohmann/json.hpp>

namespace orvanta::test {

namespace {

Reply error_reply(int status)
{
    return Reply(status, R"({"error":{"message":"refused by the fake"}})");
}

} // namespace

Reply transcription_reply(int count, std::string_view prefix)
{
    nlohmann::json segments = nlohmann::json::array();
    for (int i = 0; i < count; ++i)
        segments.push_back({{"start", i + 0.5},
                            {"end", i + 1.5},
                            {"text", std::string(prefix) + " " + std::to_string(i + 1)}});
    return Reply(200, nlohmann::json{{"segments", segments}}.dump());
}

Reply translation_reply(const ReceivedRequest& request, std::string_view prefix)
{
    // The second message's content is itself a JSON string holding a "cues" array. Each cue keeps
    // its index and gets the prefixed text, and the result is packed as a string into
    // choices[0].message.content. A missing key makes at() throw.
    const auto body = nlohmann::json::parse(request.body);
    const auto cues = nlohmann::json::parse(body.at("messages").at(1).at("content").get<std::string>());
    nlohmann::json translations = nlohmann::json::array();
    for (const auto& cue : cues.at("cues"))
        translations.push_back(
            {{"index", cue.at("index")}, {"text", std::string(prefix) + cue.at("text").get<std::string>()}});
    const auto content = nlohmann::json{{"translations", translations}}.dump();
    return Reply(200, nlohmann::json{{"choices", {{{"message", {{"content", content}}}}}}}.dump());
}

FakeTranscriptionService::FakeTranscriptionService()
{
    server.handle([this](const ReceivedRequest& request) {
        // This counts before the path check, so uploads to a wrong path are counted too.
        ++uploads_;
        if (request.path != "/v1/audio/transcriptions") return Reply(404, "unexpected path " + request.path);
        if (fail_status) return error_reply(fail_status);
        // The load check keeps pages from going below zero when it is already zero. With pages set
        // to 2, the first two uploads get the HTML page and later ones get the transcript.
        if (pages.load() > 0 && pages-- > 0)
            return Reply(200, "<html><body>Gateway says hello</body></html>", "text/html");
        auto reply = transcription_reply(1);
        // The canned body is parsed again so that "language" can be added beside "segments".
        if (const auto heard = language(); !heard.empty()) {
            auto body = nlohmann::json::parse(reply.body);
            body["language"] = heard;
            reply.body = body.dump();
        }
        return reply.stalled(std::chrono::milliseconds(delay_ms.load()));
    });
}

void FakeTranscriptionService::report_language(std::string language)
{
    std::lock_guard lock(mutex_);
    language_ = std::move(language);
}

std::string FakeTranscriptionService::language() const
{
    std::lock_guard lock(mutex_);
    return language_;
}

FakeChatService::FakeChatService()
{
    server.handle([this](const ReceivedRequest& request) {
        ++requests_;
        if (request.path != "/v1/chat/completions") return Reply(404, "unexpected path " + request.path);
        if (fail_status) return error_reply(fail_status);
        return translation_reply(request).stalled(std::chrono::milliseconds(delay_ms.load()));
    });
}

} // namespace orvanta::test
