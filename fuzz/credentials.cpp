// credentials.toml as users edit it: the keys read are written and read back
// the same, and a key stored through the store reads back trimmed, or is
// refused; a blank one reads as none. The first line is a key to store; the rest is the file.

#include "fuzz/harness.hpp"

#include "core/secrets.hpp"
#include "core/text.hpp"

namespace orvanta::fuzz {

void one_input(std::string_view input)
{
    Fields fields(input);
    const auto key = fields.line();
    const auto file = fresh_folder() / "credentials.toml";
    write_file(file, input.substr(std::min(input.size(), key.size() + 1)));
    const Secrets secrets(file, true);

    const auto keys = secrets.read_file();
    check(secrets.write_file(keys).has_value(), "the keys read can be written");
    check(secrets.read_file() == keys, "the keys written read back the same");

    if (!secrets.set("custom", key)) return;
    const std::string trimmed(text::trim(key));
    check(trimmed.empty() ? !secrets.get("custom") : secrets.get("custom") == trimmed,
          "a stored key reads back trimmed, a blank one as none");
    auto expected = keys;
    expected.insert_or_assign("custom", trimmed);
    check(secrets.read_file() == expected, "storing a key keeps the others");
}

} // namespace orvanta::fuzz
