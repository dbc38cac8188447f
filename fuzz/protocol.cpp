// One input line of the headless host: parsed by the host's own line parser, checked
// against the real command table and answered. Only the argument checks run, never a handler,
// and arguments that pass must read back as their declared types.
#include "app/commands.h"
#include "app/dispatcher.h"
#include "app/protocol.h"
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
  for (const auto& want : cmd.args) {
    bool present = false;
    switch (want.type) {
      case app::ArgType::int64: present = a.opt_int(want.key).has_value(); break;
      case app::ArgType::uint32: present = a.opt_u32(want.key).has_value(); break;
      case app::ArgType::text: present = a.opt_text(want.key).has_value(); break;
      case app::ArgType::int_list: present = a.opt_int_list(want.key).has_value(); break;
      case app::ArgType::boolean: present = a.opt_bool(want.key).has_value(); break;
    }
    fuzz::require(present || want.optional);
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Table* table = [] {
    fuzz::use_scratch_data_folder();
    return new Table;  // lives for the whole run; its runtime threads are never joined mid-run
  }();
  std::string_view line(reinterpret_cast<const char*>(data), size);
  app::Request req = app::parse_request(line);
  if (req.kind == app::Request::Kind::refused) {
    fuzz::require(!req.error.empty());
    (void)app::answer_line(req.id, app::Reply::failure(req.error));
    return 0;
  }
  // The id goes back as the text it came as, and that text must itself be JSON.
  fuzz::require(static_cast<bool>(parse_json_strict(req.id)));
  if (req.kind != app::Request::Kind::command) return 0;
  auto refused = table->dispatcher.refusal(req.name, req.args);
  (void)app::answer_line(req.id, refused ? app::Reply::failure(*refused) : app::Reply::success(nullptr));
  if (!refused) read_back(*table->dispatcher.command(req.name), req.args);
  return 0;
}
