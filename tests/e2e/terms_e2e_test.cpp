// Term files that cannot be used never stop a translated video: their
// problems reach the job's notices and the subtitles are written.

#include "e2e/end_to_end.hpp"

#include <nlohmann/json.hpp>

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using test::EndToEnd;
using test::read_file;
using test::write_file;

TEST_F(EndToEnd, TermFileProblemsAreNoticesOfAJobThatSucceeds)
{
    test::make_video(video, 3);
    configure("xai");
    const auto global = dir / "home/config/terms.toml";
    const auto folder_file = fs::canonical(video.parent_path()) / ".orvanta-terms.toml";
    write_file(global, "[ja-en\n");
    write_file(folder_file, "\"Osaka\" = \"" + std::string(2000, 'x') + "\"\n\"Kyoto\" = \"Kyoto\"\n");
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt);

    EXPECT_EQ(read_file(dir / "videos/movie.srt"), "1\n00:00:00,500 --> 00:00:01,500\nEN: line 1\n");
    const auto notices = notices_of(id);
    ASSERT_EQ(notices.size(), 2u) << ::testing::PrintToString(notices);
    EXPECT_TRUE(notices[0].starts_with(global.string() + " is not valid TOML: ")) << notices[0];
    EXPECT_TRUE(notices[1].starts_with(folder_file.string() + " line 1: \"xxx")) << notices[1];
}

// The terms a video's lines use go with its translation, the folder's file
// over the global one.
TEST_F(EndToEnd, TheTermsInForceGoWithTheLinesThatUseThem)
{
    test::make_video(video, 3);
    configure("xai");
    write_file(dir / "home/config/terms.toml", "\"line\" = \"row\"\n\"unused\" = \"never sent\"\n");
    write_file(video.parent_path() / ".orvanta-terms.toml", "[ja-en]\n\"line\" = \"LINE\"\n");
    start();
    const auto id = core->add(video.string(), false);
    ASSERT_EQ(outcome(id), std::nullopt);

    const auto requests = chat.server.requests();
    ASSERT_EQ(requests.size(), 1u) << "the term was kept, so nothing was asked again";
    const auto body = nlohmann::json::parse(requests[0].body);
    const auto user = nlohmann::json::parse(body["messages"][1]["content"].get<std::string>());
    EXPECT_EQ(user["terms"], nlohmann::json::array({"Always translate line as LINE"}));
    EXPECT_TRUE(notices_of(id).empty());
}

} // namespace
} // namespace orvanta
