#pragma once
#include <filesystem>

namespace velkor::store {

// Renames an unreadable data file to "{name}.corrupt-{ms}" so the next save
// never destroys what the user had in it.
void keep_aside(const std::filesystem::path& file);

}  // namespace velkor::store
