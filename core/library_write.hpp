#pragma once

// Writing library.json: the bytes of nlohmann's two-space pretty printing
// of the whole list, written entry by entry rather than through a document
// of it.

#include "core/library.hpp"

#include <string>
#include <vector>

namespace orvanta::library_file {

// Hands the text to `put` in pieces; stops early when `put` answers false.
void write_library(const std::vector<Library::Entry>& items, const PutBytes& put);

} // namespace orvanta::library_file
