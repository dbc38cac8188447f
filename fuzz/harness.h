#pragma once
// Shared pieces of the fuzz targets. Targets start no process and touch no network;
// what they log goes to a scratch data folder, never beside the build.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/data_folder.h"

namespace velkor::fuzz {

inline void use_scratch_data_folder() {
  static const bool done = [] {
    static std::string dir = (std::filesystem::temp_directory_path() / "velkor-fuzz-XXXXXX").string();
    if (::mkdtemp(dir.data())) {
      store::set_data_folder_override(dir);
      std::atexit([] {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
      });
    }
    return true;
  }();
  (void)done;
}

// The input cut at NUL bytes into exactly n pieces (missing ones empty, the last keeps
// any further NULs), so seeds stay readable text.
inline std::vector<std::string_view> pieces(const std::uint8_t* data, std::size_t size, std::size_t n) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> out;
  while (out.size() + 1 < n) {
    auto nul = rest.find('\0');
    out.push_back(rest.substr(0, nul));
    rest = nul == std::string_view::npos ? std::string_view{} : rest.substr(nul + 1);
  }
  out.push_back(rest);
  return out;
}

// A broken promise of the code under test: stop here so the fuzzer keeps the input.
inline void require(bool holds) {
  if (!holds) std::abort();
}

}  // namespace velkor::fuzz
