// What the user typed, what the engine printed and where the engine lives reach the
// connect's log lines as one value each: a blank, a quote or "=" in them never reads as
// a field of its own.
#include <gtest/gtest.h>

#include <map>
#include <utility>

#include "connect/rig.h"
#include "platform/paths.h"

namespace velkor::testing {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Reads "name=value name=\"quoted \\\" value\"" as a log reader would; a word with no
// "=" comes out with an empty name, so a value cut apart shows.
Fields read_fields(const std::string& text) {
  Fields out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    std::string name, value;
    while (i < text.size() && text[i] != '=' && text[i] != ' ') name += text[i++];
    if (i < text.size() && text[i] == '=') {
      ++i;
      if (i < text.size() && text[i] == '"') {
        for (++i; i < text.size() && text[i] != '"'; ++i) {
          if (text[i] == '\\' && i + 1 < text.size()) ++i;
          value += text[i];
        }
        ++i;  // the closing quote
      } else {
        while (i < text.size() && text[i] != ' ') value += text[i++];
      }
    } else {
      value = std::move(name);
      name.clear();
    }
    out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

TEST(ConnectLog, OutsideValuesStayOneField) {
  struct Row {
    const char* name;
    std::string apps, domains, engine_folder;
    std::string import_out, connect_out;
  } rows[] = {
      {"fake fields in the programs", "game.exe state=Connected server_id=999", "", "engine", "Profile imported",
       "Tunnel is up"},
      {"quotes and backslashes in the programs", R"(C:\Games\x" y=\)", "", "engine", "Profile imported",
       "Tunnel is up"},
      {"blanks in the route list", "game.exe", "127.0.0.9, 127.0.0.10", "engine", "Profile imported",
       "Tunnel is up"},
      {"a blank in the engine's folder", "game.exe", "", "Wire Sock", "Profile imported", "Tunnel is up"},
      {"fake fields from the engine", "game.exe", "", "engine", "imported status=\"exit code: 0\" x=",
       "up server_id=999 state=Connected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Rig rig(/*engine_installed=*/true, {}, /*serve=*/false, row.engine_folder);
    rig.machine.knob("import.out", row.import_out + "\n");
    rig.machine.knob("connect.out", row.connect_out + "\n");
    auto r = rig.connect(rig.server_id, row.apps, row.domains);
    ASSERT_EQ(r["ok"], "connected") << r.dump();
    EXPECT_EQ(rig.core->close_and_wait(), 0);

    const std::string id = std::to_string(rig.server_id);
    const std::string cli = platform::path_utf8(rig.machine.engine_dir() / "wiresock-connect-cli.exe");
    const std::map<std::string, Fields> expected = {
        {"INFO connect.start", {{"server_id", id}, {"apps", row.apps}, {"domains", row.domains}}},
        {"INFO connect.engine_ready", {{"path", cli}}},
        {"INFO tunnel.connect.start",
         {{"server_id", id}, {"endpoint", "127.0.0.1"}, {"apps", row.apps}, {"domains", row.domains}}},
        {"INFO tunnel.profile.import", {{"status", "exit code: 0"}, {"detail", row.import_out}}},
        {"INFO tunnel.engine.connect_exit", {{"success", "true"}, {"detail", row.connect_out}}},
    };
    std::map<std::string, Fields> seen;
    for (const auto& line : rig.log({"connect.", "tunnel."})) {
      auto second = line.find(' ', line.find(' ') + 1);
      std::string head = line.substr(0, second);
      if (expected.count(head) != 0u) seen[head] = read_fields(second == std::string::npos ? "" : line.substr(second + 1));
    }
    EXPECT_EQ(seen, expected);
  }
}

}  // namespace
}  // namespace velkor::testing
