// Term files that cannot be used never stop a translated video: their
// problems reach the job's notices and the subtitles are written.

#include "e2e/end_to_end.hpp"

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

} // namespace
} // namespace orvanta
