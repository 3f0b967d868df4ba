// The words both front ends share.

#include "facade/labels.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

using namespace orvanta;

// labels::sentence trims trailing whitespace and keeps an ending that is already final (., ?, !,
// …, ... or a closing mark after one). Otherwise it adds a single period, even after a closing
// quote or parenthesis. A blank message gives an empty string.
TEST(Sentence, EndsWithOneMarkWhateverTheMessageEndedWith)
{
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"The network went away", "The network went away."},
        {"The network went away.", "The network went away."},
        {"Is the key right?", "Is the key right?"},
        {"Out of credit!", "Out of credit!"},
        {"Waiting…", "Waiting…"},
        {"Waiting...", "Waiting..."},
        {"No key.  \n", "No key."},
        {"The server said \"try later.\"", "The server said \"try later.\""},
        {"Rejected (see the account page)", "Rejected (see the account page)."},
        {"The service said \"quota\"", "The service said \"quota\"."},
        {"音声を認識できませんでした。", "音声を認識できませんでした。"},
        {"キーは正しいですか？", "キーは正しいですか？"},
        {"「再試行してください。」", "「再試行してください。」"},
        {"HTTP 503", "HTTP 503."},
        {"", ""},
        {"   ", ""},
    };
    for (auto [message, want] : cases) EXPECT_EQ(labels::sentence(message), want) << message;
}
