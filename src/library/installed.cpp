#include "library/installed.h"

#include <algorithm>
#include <system_error>

#include "common/json.h"
#include "common/text.h"
#include "library/vdf.h"
#include "platform/files.h"
#include "platform/paths.h"

namespace velkor::library {
namespace fs = std::filesystem;

namespace {

// Folders compare without case and separator differences: Steam writes its own path
// lower-cased with "/" in the registry, and the same library may be named twice.
std::string folder_key(const fs::path& p) {
  std::string s = text::ascii_lower(platform::path_utf8(p.lexically_normal()));
  std::replace(s.begin(), s.end(), '\\', '/');
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

void add_once(std::vector<fs::path>& into, const fs::path& p) {
  if (p.empty()) return;
  const std::string key = folder_key(p);
  if (std::none_of(into.begin(), into.end(), [&](const fs::path& q) { return folder_key(q) == key; }))
    into.push_back(p);
}

bool is_folder(const fs::path& p) {
  std::error_code ec;
  return fs::is_directory(p, ec);
}

// A folder's entries; a missing drive or a refused folder gives none and a note.
std::vector<fs::directory_entry> entries_of(const fs::path& dir, std::vector<std::string>& notes) {
  std::vector<fs::directory_entry> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    notes.push_back("skipped " + platform::path_utf8(dir) + ": " + ec.message());
    return out;
  }
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    out.push_back(*it);
  }
  return out;
}

std::optional<std::string> read_small(const fs::path& p, std::vector<std::string>& notes) {
  // Launchers' records are small; a huge file here is not one of them.
  constexpr std::uintmax_t kLimit = 4u << 20;
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  if (ec || size > kLimit) {
    notes.push_back("skipped " + platform::path_utf8(p) + (ec ? ": " + ec.message() : ": too large"));
    return std::nullopt;
  }
  auto text = platform::read_file(p);
  if (!text) {
    notes.push_back("skipped " + platform::path_utf8(p) + ": cannot be read");
    return std::nullopt;
  }
  return std::move(*text);
}

void steam_games(const fs::path& library, std::vector<InstalledGame>& out, std::vector<std::string>& notes,
                 Deadline deadline) {
  const fs::path apps = library / "steamapps";
  for (const auto& e : entries_of(apps, notes)) {
    if (std::chrono::steady_clock::now() >= deadline) return;
    const std::string file = platform::path_utf8(e.path().filename());
    if (!file.starts_with("appmanifest_") || !file.ends_with(".acf")) continue;
    auto text = read_small(e.path(), notes);
    if (!text) continue;
    auto parsed = parse_vdf(*text);
    const VdfNode* state = parsed ? parsed->find("AppState") : nullptr;
    const std::string dir = state ? state->text("installdir") : std::string();
    if (!state || dir.empty()) {
      notes.push_back("skipped " + platform::path_utf8(e.path()) + ": " + (parsed ? "no AppState installdir" : parsed.error()));
      continue;
    }
    std::string name = state->text("name");
    if (name.empty()) name = dir;
    fs::path folder = apps / "common" / platform::path_from_utf8(dir);
    if (!is_folder(folder)) continue;  // recorded, not (or no longer) on disk
    out.push_back({"steam", std::move(name), std::move(folder), {}});
  }
}

void epic_games(const fs::path& manifests, std::vector<InstalledGame>& out, std::vector<std::string>& notes) {
  for (const auto& e : entries_of(manifests, notes)) {
    if (!text::iequals_ascii(platform::path_utf8(e.path().extension()), ".item")) continue;
    auto text = read_small(e.path(), notes);
    if (!text) continue;
    auto j = parse_json_strict(*text);
    if (!j || !j->is_object()) {
      notes.push_back("skipped " + platform::path_utf8(e.path()) + ": not a JSON record");
      continue;
    }
    auto str = [&](const char* key) {
      auto it = j->find(key);
      return it != j->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    auto flag = j->find("bIsIncompleteInstall");
    if (flag != j->end() && flag->is_boolean() && flag->get<bool>()) continue;
    const std::string location = str("InstallLocation");
    if (location.empty()) continue;
    fs::path folder = platform::path_from_utf8(location);
    if (!is_folder(folder)) continue;
    std::string name = str("DisplayName");
    if (name.empty()) name = platform::path_utf8(folder.filename());
    const std::string launch = str("LaunchExecutable");
    out.push_back({"epic", std::move(name), folder, launch.empty() ? fs::path() : folder / platform::path_from_utf8(launch)});
  }
}

void xbox_games(const fs::path& drive, std::vector<InstalledGame>& out, std::vector<std::string>& notes) {
  const fs::path marker = drive / ".GamingRoot";
  std::error_code ec;
  if (!fs::exists(marker, ec)) return;
  auto bytes = read_small(marker, notes);
  if (!bytes) return;
  auto folders = parse_gaming_root(*bytes);
  if (!folders) {
    notes.push_back("skipped " + platform::path_utf8(marker) + ": not a game root record");
    return;
  }
  for (const auto& rel : *folders) {
    fs::path root = drive / platform::path_from_utf8(rel);
    for (const auto& e : entries_of(root, notes)) {
      if (!e.is_directory(ec)) continue;
      // The game's files sit in "Content" below its folder.
      fs::path content = e.path() / "Content";
      out.push_back({"xbox", platform::path_utf8(e.path().filename()), is_folder(content) ? content : e.path(), {}});
    }
  }
}


}  // namespace

LibraryRoots library_roots(const platform::Registry& registry, const platform::GamePlaces& places) {
  LibraryRoots r;
  for (auto [key, value] : {std::pair{"HKCU\\Software\\Valve\\Steam", "SteamPath"},
                            std::pair{"HKLM\\SOFTWARE\\WOW6432Node\\Valve\\Steam", "InstallPath"},
                            std::pair{"HKLM\\SOFTWARE\\Valve\\Steam", "InstallPath"}})
    if (auto v = registry.text(key, value); v && !v->empty()) add_once(r.steam, platform::path_from_utf8(*v));
  if (places.home) {
    for (const char* rel : {".steam/steam", ".steam/root", ".local/share/Steam",
                            ".var/app/com.valvesoftware.Steam/.local/share/Steam"}) {
      fs::path p = *places.home / rel;
      if (!is_folder(p)) continue;
      // ~/.steam/steam is usually a link to ~/.local/share/Steam: one library, not two.
      std::error_code ec;
      fs::path real = fs::canonical(p, ec);
      add_once(r.steam, ec ? p : real);
    }
  }
  if (places.program_data) add_once(r.epic_manifests, *places.program_data / "Epic" / "EpicGamesLauncher" / "Data" / "Manifests");
  for (const auto& d : places.drives) add_once(r.drives, d);
  return r;
}

std::vector<fs::path> steam_libraries(const fs::path& steam_root, std::vector<std::string>& notes) {
  std::vector<fs::path> out{steam_root};
  for (const fs::path& file : {steam_root / "steamapps" / "libraryfolders.vdf", steam_root / "config" / "libraryfolders.vdf"}) {
    std::error_code ec;
    if (!fs::exists(file, ec)) continue;
    auto text = read_small(file, notes);
    if (!text) continue;
    auto parsed = parse_vdf(*text);
    if (!parsed) {
      notes.push_back("skipped " + platform::path_utf8(file) + ": " + parsed.error());
      continue;
    }
    const VdfNode* top = parsed->find("libraryfolders");
    if (!top) top = parsed->find("LibraryFolders");
    if (!top) continue;
    for (const auto& entry : top->children) {
      // Current form: "0" { "path" "D:\\SteamLibrary" ... }; older: "1" "D:\\SteamLibrary".
      std::string path = entry.block ? entry.text("path") : entry.value;
      if (entry.block || (!entry.key.empty() && std::all_of(entry.key.begin(), entry.key.end(), [](char c) {
                            return c >= '0' && c <= '9';
                          })))
        if (!path.empty()) add_once(out, platform::path_from_utf8(path));
    }
  }
  return out;
}

std::optional<std::vector<std::string>> parse_gaming_root(std::string_view bytes) {
  if (bytes.size() < 8 || bytes.substr(0, 4) != "RGBX") return std::nullopt;
  auto u8 = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
  const std::uint32_t count = u8(4) | (u8(5) << 8) | (u8(6) << 16) | (u8(7) << 24);
  std::vector<std::string> out;
  std::string cur;
  std::size_t i = 8;
  while (i + 1 < bytes.size() && out.size() < count) {
    char32_t unit = u8(i) | (u8(i + 1) << 8);
    i += 2;
    if (unit == 0) {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < bytes.size()) {
      char32_t low = u8(i) | (u8(i + 1) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        i += 2;
        unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      } else {
        unit = 0xFFFD;
      }
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      unit = 0xFFFD;
    }
    text::append_utf8(cur, unit);
  }
  if (!cur.empty() && out.size() < count) out.push_back(std::move(cur));
  if (out.empty()) return std::nullopt;
  // A path that climbs out of its drive is not one the Xbox app wrote.
  for (const auto& f : out)
    if (f.find("..") != std::string::npos) return std::nullopt;
  return out;
}

LibraryScan find_installed(const LibraryRoots& roots, Deadline deadline) {
  LibraryScan scan;
  auto late = [&] {
    if (std::chrono::steady_clock::now() < deadline) return false;
    scan.complete = false;
    return true;
  };
  for (const auto& root : roots.steam) {
    for (const auto& lib : steam_libraries(root, scan.notes)) {
      if (late()) return scan;
      steam_games(lib, scan.games, scan.notes, deadline);
    }
  }
  for (const auto& m : roots.epic_manifests) {
    if (late()) return scan;
    epic_games(m, scan.games, scan.notes);
  }
  for (const auto& d : roots.drives) {
    if (late()) return scan;
    xbox_games(d, scan.games, scan.notes);
  }
  late();
  return scan;
}

}  // namespace velkor::library
