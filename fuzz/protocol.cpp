// One input line of the headless host: parsed as the host does, checked against the
// real command table and answered. Only the argument checks run, never a handler,
// and arguments that pass must read back as their declared types.
#include "app/commands.h"
#include "app/dispatcher.h"
#include "common/json.h"
#include "harness.h"

namespace {
using namespace velkor;

struct Quiet : EventSink, TrayStatus {
  void emit(const std::string&, const json&) override {}
  void set_tray_status(bool) override {}
  void show_main_window() override {}
};

struct Table {
  app::AppState state;
  Quiet sink;
  Runtime runtime{1, 1};
  app::Context ctx{state, sink, sink, runtime, {}};
  app::Dispatcher dispatcher{ctx};
  Table() { app::register_all_commands(dispatcher); }
};

void read_back(const app::Command& cmd, const json& args) {
  app::Args a(args);
  for (const auto& spec : cmd.args) {
    bool present = false;
    switch (spec.type) {
      case app::ArgType::int64: present = a.opt_int(spec.key).has_value(); break;
      case app::ArgType::uint32: present = a.opt_u32(spec.key).has_value(); break;
      case app::ArgType::text: present = a.opt_text(spec.key).has_value(); break;
      case app::ArgType::int_list: present = a.opt_int_list(spec.key).has_value(); break;
    }
    fuzz::require(present || spec.optional);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table* table = [] {
    fuzz::use_scratch_data_folder();
    return new Table;  // lives for the whole run; its runtime threads are never joined mid-run
  }();
  std::string_view line(reinterpret_cast<const char*>(data), size);
  if (line.find_first_not_of(" \t\r") == std::string_view::npos) return 0;
  auto parsed = parse_json_strict(line);
  if (!parsed || !parsed->is_object()) return 0;
  const json& msg = *parsed;
  json id = msg.contains("id") ? msg["id"] : json(nullptr);
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return 0;
  json args = msg.contains("args") ? msg["args"] : json(nullptr);
  auto name = cmd->get<std::string>();
  auto refused = table->dispatcher.refusal(name, args);
  json reply = refused ? json{{"id", id}, {"err", *refused}} : json{{"id", id}, {"ok", nullptr}};
  (void)dump_compact(reply);
  if (!refused) read_back(*table->dispatcher.command(name), args);
  return 0;
}
