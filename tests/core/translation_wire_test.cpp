// What the two kinds of translation service are sent when chunks carry
// context and terms, through local stand-ins for each service.

#include "core/json_file.hpp"
#include "core/runtime.hpp"
#include "core/translate/chat.hpp"
#include "core/translate/gemini.hpp"
#include "fakes/fake_server.hpp"
#include "support/temp_dir.hpp"

#include <atomic>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

namespace orvanta::translate {
namespace {

using nlohmann::json;
using test::FakeServer;
using test::ReceivedRequest;
using test::Reply;

// One service's side of the wire: the client, where its requests hold the
// two texts, and how it wraps an answer.
struct Wire
{
    std::string name;
    std::function<std::unique_ptr<Translator>(const FakeServer&)> client;
    std::function<std::string(const json&body)> system, user;
    std::function<json(const std::string& answer)> reply;
};

const Wire wires[] = {
    {"chat",
     [](const FakeServer& server) {
         return std::make_unique<Chat>(
             Chat::Settings{"custom", "Custom", "", "model", server.url("/v1"), std::nullopt});
     },
     [](const json& body) { return body.at("messages").at(0).at("content").get<std::string>(); },
     [](const json& body) { return body.at("messages").at(1).at("content").get<std::string>(); },
     [](const std::string& answer) {
         return json{{"choices", {{{"message", {{"role", "assistant"}, {"content", answer}}}}}}};
     }},
    {"gemini",
     [](const FakeServer& server) {
         return std::make_unique<Gemini>("g-key", "gemini-flash-latest", server.url("/v1beta"));
     },
     [](const json& body) {
         return body.at("systemInstruction").at("parts").at(0).at("text").get<std::string>();
     },
     [](const json& body) {
         return body.at("contents").at(0).at("parts").at(0).at("text").get<std::string>();
     },
     [](const std::string& answer) {
         return json{{"candidates", {{{"content", {{"parts", {{{"text", answer}}}}, {"role", "model"}}}}}}};
     }},
};

// 120 short lines make chunk 0; chunk 1 is one line that uses a term.
std::vector<Cue> film()
{
    std::vector<Cue> cues(120, Cue{0, 1, "a"});
    cues.push_back({2, 3, "田中さん、3時に"});
    return cues;
}

TEST(TranslationWire, ChunksCarryTheirContextAndTermsAndResumeWithThem)
{
    const std::vector<terms::Term> list = {{"田中", "Tanaka"}, {"山田", "Yamada"}};
    const Guide guide{list};
    const auto cues = film();
    std::string context;
    for (int i = 0; i < 10; ++i) context += std::string(i ? "," : "") + R"({"text":"a","translation":"A"})";
    const auto second_message = R"({"context":[)" + context +
                                R"(],"terms":["Always translate 田中 as Tanaka"],)"
                                R"("cues":[{"index":1,"text":"田中さん、3時に"}]})";

    for (const auto& wire : wires) {
        SCOPED_TRACE(wire.name);
        FakeServer server;
        Runtime rt;
        test::TempDir dir;
        const auto file = dir / "translation.json";
        const auto client = wire.client(server);
        // The system and user messages of each request from the `first`th
        // on, as the server recorded them.
        const auto sent = [&](std::size_t first) {
            std::vector<std::pair<std::string, std::string>> messages;
            const auto requests = server.requests();
            for (std::size_t i = first; i < requests.size(); ++i) {
                const auto body = json::parse(requests[i].body);
                messages.emplace_back(wire.system(body), wire.user(body));
            }
            return messages;
        };
        std::atomic<bool> refuse_chunk_1 = true;
        server.handle([&](const ReceivedRequest& request) {
            const auto cues = json::parse(wire.user(json::parse(request.body))).at("cues");
            if (cues.size() == 1 && refuse_chunk_1) return Reply(400, R"({"error":{"message":"no"}})");
            // A careless model: it answers the context and terms too, and
            // numbers the context as if it were to be translated.
            json translations = json::array({{{"index", 0}, {"text", "context"}}});
            for (std::size_t i = 0; i < cues.size(); ++i)
                translations.push_back({{"index", i + 1}, {"text", cues.size() == 1 ? "Tanaka, at 3" : "A"}});
            for (std::size_t i = cues.size() + 1; i <= cues.size() + 10; ++i)
                translations.push_back({{"index", i}, {"text", "context"}});
            const json answer = {{"translations", translations}, {"terms", {"Always translate X as Y"}}};
            return Reply(200, wire.reply(answer.dump()).dump());
        });

        Checkpoint checkpoint;
        const auto failed =
            rt.block_on(translate_cues(*client, cues, "the prompt", guide, 1, checkpoint, file, nullptr));
        ASSERT_FALSE(failed);
        const auto first_run = sent(0);
        ASSERT_EQ(first_run.size(), 2u);
        EXPECT_EQ(first_run[0].first, "the prompt") << "nothing but the lines goes with the first chunk";
        EXPECT_EQ(first_run[0].second.substr(0, 28), R"({"cues":[{"index":1,"text":")");
        EXPECT_EQ(first_run[1].second, second_message);
        EXPECT_TRUE(first_run[1].first.starts_with("the prompt\nThe request may also hold \"context\""));

        // The next run, as after a restart, sends chunk 1 alone, with the
        // same context and terms.
        refuse_chunk_1 = false;
        checkpoint = json_file::read<Checkpoint>(file).value_or(Checkpoint{});
        const auto resumed =
            rt.block_on(translate_cues(*client, cues, "the prompt", guide, 1, checkpoint, file, nullptr));
        ASSERT_TRUE(resumed) << resumed.error().display();
        const auto second_run = sent(first_run.size());
        ASSERT_EQ(second_run.size(), 1u);
        EXPECT_EQ(second_run[0].second, second_message);
        ASSERT_EQ(resumed->size(), cues.size());
        EXPECT_EQ(resumed->back().text, "Tanaka, at 3");
        EXPECT_EQ((*resumed)[119].text, "A");
    }
}

} // namespace
} // namespace orvanta::translate
