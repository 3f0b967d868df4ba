#pragma once

// The little the command line asks of a terminal.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orvanta::cli::terminal {

// A terminal that understands cursor movement: not a pipe or file, and not
// TERM=dumb.
bool is_live(int fd);

// Columns of the terminal on `fd`; 0 when unknown.
std::size_t width(int fd);

// One line of standard input without its line ending; on a terminal the
// prompt goes to standard error and the typing is not echoed. None at the
// end of input.
std::optional<std::string> read_secret(std::string_view prompt);

} // namespace orvanta::cli::terminal
