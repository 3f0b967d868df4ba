#pragma once

// The core's one error type. Every fallible operation returns `Result<T>`;
// the display text is what the user finally reads.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <variant>
#include <vector>

namespace orvanta {

// A service that answered: its provider id, by which a front end finds its
// key, and its name as shown ("gemini", "Gemini").
struct Service
{
    std::string id;
    std::string name;
};

class Error
{
  public:
    struct MissingKey
    {
        std::string provider; // the first key to add
        // Every service a job lacks a key for, `provider`'s first, when it
        // lacks several: one message names them all, so the user does not
        // learn of them one failed run at a time.
        std::vector<Service> all = {};
    };
    struct Api
    {
        Service service;
        std::uint16_t status = 0;
        std::string message;
    };
    struct ToolMissing
    {
        std::string_view tool; // "ffmpeg" or "ffprobe"
    };
    struct Media
    {
        std::string message;
    };
    struct Config
    {
        std::string message;
        // The config.toml key whose change fixes it ("transcribe.model"),
        // when one does.
        std::string setting;
    };
    struct SubtitleExists
    {
        std::filesystem::path path;
    };
    struct Cancelled
    {
    };
    // A failed transfer. The code is libcurl's (a CURLcode), kept as a plain
    // number so that curl's header stays out of every file that uses errors.
    struct Network
    {
        int code = 0;
        std::string message; // the transfer library's own text
    };
    // An operating-system failure, with the file and what was being done
    // to it ("read", "save the settings to"), so the message names both.
    struct Io
    {
        std::error_code code;
        std::filesystem::path path;
        std::string doing;
    };
    struct Other
    {
        std::string message;
    };

    using Kind = std::variant<MissingKey, Api, ToolMissing, Media, Config, SubtitleExists, Cancelled, Network,
                              Io, Other>;

    template <class K>
    requires std::is_constructible_v<Kind, K&&> Error(K&& kind) : kind_(std::forward<K>(kind)) {}

    static Error missing_key(std::string provider) { return MissingKey{std::move(provider)}; }
    static Error missing_keys(std::vector<Service> services)
    {
        auto first = services.front().id;
        return MissingKey{std::move(first), std::move(services)};
    }
    static Error api(Service service, std::uint16_t status, std::string message)
    {
        return Api{std::move(service), status, std::move(message)};
    }
    static Error tool_missing(std::string_view tool) { return ToolMissing{tool}; }
    static Error media(std::string message) { return Media{std::move(message)}; }
    static Error config(std::string message, std::string setting = {})
    {
        return Config{std::move(message), std::move(setting)};
    }
    static Error subtitle_exists(std::filesystem::path path) { return SubtitleExists{std::move(path)}; }
    static Error cancelled() { return Cancelled{}; }
    static Error other(std::string message) { return Other{std::move(message)}; }
    static Error other(std::string_view message) { return Other{std::string(message)}; }
    static Error other(const char* message) { return Other{std::string(message)}; }

    // An operating-system failure; `errno` by default. Name the file and the
    // step whenever there is one: "Permission denied" alone tells nothing.
    static Error io(std::error_code code, std::filesystem::path path = {}, std::string doing = {})
    {
        return Io{code, std::move(path), std::move(doing)};
    }
    static Error from_errno(std::filesystem::path path = {}, std::string doing = {});
    // A failed transfer: the library's detailed message when it gave one,
    // otherwise the text it keeps for the code.
    static Error network(int code, std::string_view detail = {});

    const Kind& kind() const { return kind_; }
    template <class K>
    bool is() const
    {
        return std::holds_alternative<K>(kind_);
    }
    template <class K>
    const K* as() const
    {
        return std::get_if<K>(&kind_);
    }

    std::string display() const;

  private:
    Kind kind_;
};

template <class T>
using Result = std::expected<T, Error>;

// The key is missing or refused: the user must fix it in the settings.
bool is_bad_key(const Error& error);

// The service refused the user rather than the request (key, payment or
// rate limit), so another service is worth trying.
bool is_account_problem(const Error& error);

// The failure may well go away by itself: the network or the service was
// down, slow or busy (a timeout, a rate limit, a server error), so the same
// work is worth trying again later unchanged.
bool is_transient(const Error& error);

} // namespace orvanta
