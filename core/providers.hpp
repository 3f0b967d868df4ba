#pragma once

// The fixed catalogue of services that transcribe, translate or both, and
// the turning of a user's provider setting into what a client needs.

#include "core/error.hpp"
#include "core/secrets.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orvanta {

struct Provider
{
    std::string_view id;
    std::string_view name;
    std::string_view key_url;    // empty: there is no page to get a key
    std::string_view signup_url; // empty: none
    std::string_view base_url;   // empty: the user must give one
    // Present when the service can do the work; the value is the default
    // model, which may be empty (no default).
    std::optional<std::string_view> transcribe_model;
    std::optional<std::string_view> translate_model;
    bool needs_key = true;
};

enum class Role
{
    Transcription,
    Translation
};

struct Resolved
{
    std::string model;    // never empty
    std::string base_url; // never empty, no trailing "/"
    std::optional<std::string> key;
    const Provider* provider = nullptr; // the catalogue entry, never null
};

namespace providers {

// The eight entries in the order the settings window shows them.
std::span<const Provider> catalogue();

// Exact comparison: case and surrounding spaces count.
const Provider* find(std::string_view id);

// The model and base address for `id` in `role`, without asking for the key.
// The server-address setting counts only for "custom";
// ORVANTA_<ID>_BASE_URL overrides the address of any provider.
Result<Resolved> settle(std::string_view id, std::string_view model, std::string_view base_url, Role role);

// What `settle` gives, with the key, which a provider that needs one must have.
Result<Resolved> resolve(std::string_view id, std::string_view model, std::string_view base_url, Role role,
                         const Secrets& secrets);

} // namespace providers
} // namespace orvanta
