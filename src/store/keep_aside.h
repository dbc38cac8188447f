#pragma once
#include <filesystem>

namespace velkor::store {

// Renames an unreadable data file to "{name}.corrupt-{ms}" so the next save
// never destroys what the user had in it.
void keep_aside(const std::filesystem::path& file);
// The same for a data file the reader refused (not a regular file, or too large);
// a missing file or a link is left alone.
void keep_aside_refused(const std::filesystem::path& file);

}  // namespace velkor::store
