#include <chrono>
#include <map>

#include "api/catalogue.h"
#include "app/commands.h"
#include "app/library_knob.h"
#include "common/text.h"
#include "library/programs.h"
#include "log/log.h"
#include "platform/paths.h"

namespace velkor::app {
namespace fs = std::filesystem;

namespace {

// The look answers within this time, with what it found so far.
constexpr std::chrono::seconds kLookLimit{8};

// A registry made of a test's record.
class RecordedRegistry final : public platform::Registry {
 public:
  explicit RecordedRegistry(std::map<std::string, std::string> values) : values_(std::move(values)) {}
  std::optional<std::string> text(std::string_view key, std::string_view value) const override {
    auto it = values_.find(std::string(key) + "|" + std::string(value));
    if (it == values_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string> values_;
};

// Each catalogue game by its own programs: the first Windows name and the first Linux one.
std::vector<library::KnownGame> known_games() {
  std::vector<library::KnownGame> out;
  for (const auto& g : api::catalogue()) {
    if (std::string_view(g.kind) != "game") continue;
    library::KnownGame k{g.id, {}};
    for (const char* list : {g.exe_windows, g.exe_linux}) {
      auto names = text::split_list(list);
      if (!names.empty()) k.programs.push_back(names.front());
    }
    out.push_back(std::move(k));
  }
  return out;
}

using ProgramPaths = std::map<std::string, std::vector<fs::path>>;

json look(const library::LibraryRoots& roots, ProgramPaths& paths) {
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kLookLimit;
  auto scan = library::find_installed(roots, deadline);
  auto programs = library::find_programs(scan, known_games(), deadline);
  for (std::size_t i = 0; i < scan.notes.size() && i < 20; ++i) logging::info("library.skipped", scan.notes[i]);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  logging::info("library.look", "games=" + std::to_string(scan.games.size()) + " matched=" +
                                    std::to_string(programs.matches.size()) + " complete=" +
                                    (programs.complete ? "true" : "false") + " ms=" + std::to_string(ms.count()));
  json installed = json::array();
  for (const auto& m : programs.matches) {
    installed.push_back({{"id", m.id}, {"path", platform::path_utf8(m.program)}});
    paths[text::ascii_lower(platform::path_utf8(m.program.filename()))].push_back(m.program);
  }
  json found = json::array();
  for (const auto& f : programs.found) {
    const auto& g = scan.games[f.game];
    if (!f.program.empty()) paths[text::ascii_lower(platform::path_utf8(f.program.filename()))].push_back(f.program);
    found.push_back({{"name", g.name},
                     {"source", g.source},
                     {"folder", platform::path_utf8(g.folder)},
                     {"exe", platform::path_utf8(f.program.filename())},
                     {"path", platform::path_utf8(f.program)}});
  }
  return json{{"complete", programs.complete}, {"installed", std::move(installed)}, {"found", std::move(found)}};
}

// {complete, installed: [{id, path}], found: [{name, source, folder, exe, path}]}: the
// catalogue games found installed, and every installed game for a custom pick. Reads
// only the launchers' records and the game folders, on the blocking pool.
Task<Reply> installed_games(Context& ctx, Args) {
  auto roots = ctx.config.library_roots
                   ? ctx.config.library_roots()
                   : library::library_roots(platform::system_registry(), platform::game_places());
  ProgramPaths paths;
  json answer = co_await ctx.runtime.blocking([&] { return look(roots, paths); });
  // The kill switch knows these programs' full paths from now on.
  if (ctx.state.kill_switch) ctx.state.kill_switch->learn(std::move(paths));
  co_return Reply::success(std::move(answer));
}

}  // namespace

void apply_library_test_knob(Config& config) {
  auto text = platform::environment_variable("VELKOR_TEST_GAME_PLACES");
  if (!text) return;
  auto j = parse_json_strict(*text);
  if (!j || !j->is_object()) return;
  platform::GamePlaces places;
  std::map<std::string, std::string> registry;
  if (auto h = j->find("home"); h != j->end() && h->is_string()) places.home = platform::path_from_utf8(h->get<std::string>());
  if (auto p = j->find("programData"); p != j->end() && p->is_string())
    places.program_data = platform::path_from_utf8(p->get<std::string>());
  if (auto d = j->find("drives"); d != j->end() && d->is_array())
    for (const auto& e : *d)
      if (e.is_string()) places.drives.push_back(platform::path_from_utf8(e.get<std::string>()));
  if (auto r = j->find("registry"); r != j->end() && r->is_object())
    for (const auto& [k, v] : r->items())
      if (v.is_string()) registry[k] = v.get<std::string>();
  config.library_roots = [places, registry] { return library::library_roots(RecordedRegistry(registry), places); };
}

void register_library_commands(Dispatcher& d) { d.add({"installed_games", {}, {}, installed_games}); }

}  // namespace velkor::app
