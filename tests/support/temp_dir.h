#pragma once
#include <filesystem>
#include <string>

#include "platform/paths.h"

namespace velkor::testing {

// A fresh folder under the system temp folder, removed at the end of the test.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // name is UTF-8 (on Windows a plain string would be read in the ANSI code page).
  std::filesystem::path operator/(const std::string& name) const { return path_ / platform::path_from_utf8(name); }

 private:
  std::filesystem::path path_;
};

// Whether symbolic links can be made here (Wine cannot; Windows only with the right).
bool symlinks_work();

std::string read_text(const std::filesystem::path& p);
void write_text(const std::filesystem::path& p, const std::string& s);

}  // namespace velkor::testing
