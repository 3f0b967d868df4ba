// The app and the command line side by side: the same library entry shows
// the same length in the window's row and in `orvanta-cli library`.

#include "app/texts.hpp"
#include "cli/listing.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta {
namespace {

// The row's detail is "<length> · <age>".
std::string app_length(const Subtitle& subtitle)
{
    const auto detail = subtitleRow(subtitle, static_cast<std::int64_t>(subtitle.created_at)).detail;
    return detail.substr(0, detail.find(" · "));
}

// The LENGTH cell of the table's one entry. Cells are at least two spaces
// apart, and none holds two spaces in a row.
std::string cli_length(const Subtitle& subtitle)
{
    const auto table = cli::library_table({subtitle});
    const auto start = table.find('\n') + 1;
    const std::string_view line = std::string_view(table).substr(start, table.find('\n', start) - start);
    std::vector<std::string_view> cells;
    for (std::size_t at = 0; at < line.size(); at = line.find_first_not_of(' ', at)) {
        const auto gap = std::min(line.find("  ", at), line.size());
        cells.push_back(line.substr(at, gap - at));
        at = gap;
    }
    return cells.size() == 4 ? std::string(cells[2]) : "no LENGTH cell in " + table;
}

TEST(FrontEnds, ShowTheSameLengths)
{
    const std::pair<double, std::string> cases[] = {
        {0, "0s"}, {59, "59s"}, {3599, "59m"}, {3600, "1h"}, {3725, "1h 2m"}, {40 * 3600 + 59, "40h"},
    };
    for (const auto& [seconds, want] : cases) {
        const Subtitle subtitle{"18c1", "/v/talk.mp4", "/v/talk.srt", {}, 1'700'000'000, seconds};
        EXPECT_EQ(app_length(subtitle), want) << seconds;
        EXPECT_EQ(cli_length(subtitle), want) << seconds;
    }
}

} // namespace
} // namespace orvanta
