/*
 * Answers what the command line asks of a terminal, and reads one line with echo off; that read
 * keeps the terminal's mode in a file-wide variable that the signal handler restores.
 */
#include "terminal.hpp"

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace orvanta::cli::terminal {

namespace {

termios saved_mode;

// Ctrl+C at the prompt must not leave the terminal without echo.
extern "C" void restore_and_quit(int signal)
{
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_mode);
    // Back to the default action and raised again, so the process ends as that signal would end
    // it.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

std::optional<std::string> read_line()
{
    std::string line;
    // A last line with no line ending still counts.
    if (!std::getline(std::cin, line) && line.empty()) return std::nullopt;
    if (line.ends_with('\r')) line.pop_back();
    return line;
}

} // namespace

bool is_live(int fd)
{
    const char* term = std::getenv("TERM");
    return ::isatty(fd) && !(term && std::string_view(term) == "dumb");
}

std::size_t width(int fd)
{
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}

std::optional<std::string> read_secret(std::string_view prompt)
{
    // Piped input, or a mode that cannot be read: a plain read, with no prompt.
    if (!::isatty(STDIN_FILENO) || ::tcgetattr(STDIN_FILENO, &saved_mode) != 0) return read_line();
    std::cerr << prompt << std::flush;
    termios quiet = saved_mode;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    const auto old_int = std::signal(SIGINT, restore_and_quit);
    const auto old_term = std::signal(SIGTERM, restore_and_quit);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    auto line = read_line();
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_mode);
    std::signal(SIGINT, old_int);
    std::signal(SIGTERM, old_term);
    std::cerr << '\n';
    return line;
}

} // namespace orvanta::cli::terminal
