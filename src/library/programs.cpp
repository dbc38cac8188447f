#include "library/programs.h"

#include <algorithm>
#include <system_error>

#include "common/text.h"
#include "platform/paths.h"

namespace velkor::library {
namespace fs = std::filesystem;

namespace {

constexpr int kMaxDepth = 5;
constexpr int kMaxEntries = 20'000;

// Helpers that ship beside games and are never the game itself.
bool is_helper(const std::string& lower) {
  for (const char* word : {"unins", "setup", "install", "redist", "crash", "report", "prereq", "dxweb", "vcredist",
                           "helper", "cleanup", "touchup", "easyanticheat", "be_service", "uploader"})
    if (lower.find(word) != std::string::npos) return true;
  return false;
}

struct Seen {
  fs::path path;
  int depth = 0;
  std::uintmax_t size = 0;
};

struct Walk {
  std::vector<std::pair<std::string, fs::path>> named;  // lower-case file name → path, for the catalogue
  std::vector<Seen> programs;                           // ".exe" files, for the likely program
  bool cut = false;
};

Walk walk(const fs::path& folder, const std::vector<std::string>& wanted, Deadline deadline) {
  Walk w;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  if (ec) return w;
  int entries = 0;
  for (fs::recursive_directory_iterator end; it != end; it.increment(ec)) {
    if (ec || ++entries > kMaxEntries || std::chrono::steady_clock::now() >= deadline) {
      w.cut = !ec;
      break;
    }
    // Links may lead out of the game's folder, or in a circle.
    if (it->is_symlink(ec)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory(ec)) {
      if (it.depth() + 1 >= kMaxDepth) it.disable_recursion_pending();
      continue;
    }
    const std::string lower = text::ascii_lower(platform::path_utf8(it->path().filename()));
    if (std::find(wanted.begin(), wanted.end(), lower) != wanted.end()) w.named.emplace_back(lower, it->path());
    if (lower.ends_with(".exe") && !is_helper(lower)) w.programs.push_back({it->path(), it.depth(), it->file_size(ec)});
  }
  return w;
}

fs::path likely_program(const InstalledGame& g, std::vector<Seen> programs) {
  std::error_code ec;
  if (!g.launch.empty() && fs::is_regular_file(g.launch, ec)) return g.launch;
  if (programs.empty()) return {};
  std::stable_sort(programs.begin(), programs.end(), [](const Seen& a, const Seen& b) {
    return a.depth != b.depth ? a.depth < b.depth : a.size > b.size;
  });
  return programs.front().path;
}

}  // namespace

ProgramScan find_programs(const LibraryScan& scan, const std::vector<KnownGame>& known, Deadline deadline) {
  ProgramScan out;
  out.complete = scan.complete;
  std::vector<std::string> wanted;
  for (const auto& k : known)
    for (const auto& p : k.programs) wanted.push_back(text::ascii_lower(p));
  std::vector<Walk> walks;
  for (std::size_t i = 0; i < scan.games.size(); ++i) {
    if (std::chrono::steady_clock::now() >= deadline) {
      out.complete = false;
      break;
    }
    walks.push_back(walk(scan.games[i].folder, wanted, deadline));
    if (walks.back().cut) out.complete = false;
    out.found.push_back({i, likely_program(scan.games[i], walks.back().programs)});
  }
  for (const auto& k : known) {
    bool matched = false;
    for (std::size_t i = 0; i < walks.size() && !matched; ++i)
      for (const auto& [name, path] : walks[i].named) {
        const std::string& seen = name;  // a structured binding is not captured by older compilers
        if (std::none_of(k.programs.begin(), k.programs.end(),
                         [&](const std::string& p) { return text::ascii_lower(p) == seen; }))
          continue;
        out.matches.push_back({k.id, path, i});
        matched = true;
        break;
      }
  }
  return out;
}

}  // namespace velkor::library
