#pragma once

// Writing library.json: the bytes of nlohmann's two-space pretty printing
// of the whole list, written entry by entry rather than through a document
// of it.

#include "core/library.hpp"

#include <string>
#include <vector>

namespace orvanta::library_file {

std::string library_text(const std::vector<LibraryItem>& items);

} // namespace orvanta::library_file
