/*
 * Holds the app's small bitmaps as rows of characters, one array per picture, each also exposed as
 * a Rows span so drawing code can take any of them through a single type. Every row of a picture
 * has the same width, and these are the sizes a caller lays out with. A span views its array
 * without copying it. Because the arrays are inline constexpr at namespace scope, each is one
 * object for the whole program, and the spans over it never dangle.
 */
#pragma once

// The small bitmaps the app draws square by square. In each row "." is
// transparent and any other character a filled square; a palette may give a
// character its own colour (only the cat has one).

#include <span>
#include <string_view>

namespace orvanta::Glyph {

using Rows = std::span<const std::string_view>;

namespace bitmaps {
// 12 squares wide and 10 tall. Besides "X" it uses the letters W, B, P and R, which a palette can
// colour apart; with no palette they all fill in the one colour.
inline constexpr std::string_view cat[] = {
    ".X........X.", "XWX......XWX", "XWWXXXXXXWWX", "XWWWWWWWWWWX", "XWWBWWWWBWWX",
    "XWWWWWWWWWWX", "XWWWWPPWWWWX", ".XWWWWWWWWX.", "..XRRRRRRX..", "...XXXXXX...",
};
// 7 wide and 6 tall. The sizes of the others are: hourglass 6×7, alert 6×6, close 5×5, folder 8×6,
// eye 8×5, key 8×4, wave 8×7, bubble 8×7, gear 8×8.
inline constexpr std::string_view check[] = {"......X", ".....XX", "X...XX.",
                                             "XX.XX..", ".XXX...", "..X...."};
inline constexpr std::string_view hourglass[] = {"XXXXXX", "X....X", ".X..X.", "..XX..",
                                                 ".X..X.", "X....X", "XXXXXX"};
inline constexpr std::string_view alert[] = {"..XX..", "..XX..", "..XX..", "..XX..", "......", "..XX.."};
inline constexpr std::string_view close[] = {"X...X", ".X.X.", "..X..", ".X.X.", "X...X"};
inline constexpr std::string_view folder[] = {"XXX.....", "XXXXXXXX", "X......X",
                                              "X......X", "X......X", "XXXXXXXX"};
inline constexpr std::string_view eye[] = {"..XXXX..", ".X....X.", "X..XX..X", ".X....X.", "..XXXX.."};
inline constexpr std::string_view key[] = {".XX.....", "X..XXXXX", "X..X.X.X", ".XX....."};
inline constexpr std::string_view wave[] = {"...X....", ".X.X..X.", ".X.XX.X.", "XXXXXXXX",
                                            ".X.XX.X.", ".X.X..X.", "...X...."};
inline constexpr std::string_view bubble[] = {"XXXXXXXX", "X......X", "X.XXXX.X", "X......X",
                                              "XXXXXXXX", ".XX.....", ".X......"};
inline constexpr std::string_view gear[] = {".X.XX.X.", "XXXXXXXX", ".XX..XX.", "XX....XX",
                                            "XX....XX", ".XX..XX.", "XXXXXXXX", ".X.XX.X."};
} // namespace bitmaps

// Each span takes its extent from its array, so the row count needs no separate constant.
inline constexpr Rows cat = bitmaps::cat;
inline constexpr Rows check = bitmaps::check;
inline constexpr Rows hourglass = bitmaps::hourglass;
inline constexpr Rows alert = bitmaps::alert;
inline constexpr Rows close = bitmaps::close;
inline constexpr Rows folder = bitmaps::folder;
inline constexpr Rows eye = bitmaps::eye;
inline constexpr Rows key = bitmaps::key;
inline constexpr Rows wave = bitmaps::wave;
inline constexpr Rows bubble = bitmaps::bubble;
inline constexpr Rows gear = bitmaps::gear;

} // namespace orvanta::Glyph
