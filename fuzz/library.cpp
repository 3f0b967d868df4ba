// library.json and the older history.json as found on disk: what loads is
// saved and loads back the same, and whatever part of the file could not be
// read is never lost, since the file itself is kept.

#include "fuzz/harness.hpp"

#include "core/library.hpp"

namespace fs = std::filesystem;

namespace orvanta::fuzz {

namespace {

// Whether some file of the folder holds exactly `bytes`.
bool kept_somewhere(const fs::path& folder, std::string_view bytes)
{
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.is_regular_file() && read_file(entry.path()) == bytes) return true;
    return false;
}

void check_library(std::string_view input, const std::string& file_name)
{
    const auto paths = Paths::under(fresh_folder());
    fs::create_directories(paths.data);
    write_file(paths.data / file_name, input);

    const auto library = Library::load(paths);
    if (!library.save()) {
        check(library.problem().has_value(), "a save is refused only over a file that did not read");
        return;
    }
    check(Library::load(paths).items() == library.items(), "a saved library loads back the same");
    if (kept_somewhere(paths.data, input)) return;
    check(!library.problem(), "a file that did not read whole is kept as it was");
    const auto list = json_of(input);
    check(list && list->is_array() && list->size() == library.items().size(),
          "a file is written over only when every entry was read");
}

} // namespace

void one_input(std::string_view input)
{
    check_library(input, "library.json");
    check_library(input, "history.json");
}

} // namespace orvanta::fuzz
