#pragma once
// The page's side door into the program: one message per call from window.__VELKOR__,
// checked against the operations the page may use, answered on the main thread.
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "app/dispatcher.h"
#include "common/json.h"
#include "shell/update/session.h"
#include "shell/webview.h"

namespace velkor::shell {

struct ProcessHooks {
  std::function<void(int code)> exit;
  // Stops the tunnel off the main thread, in line with the direct commands, then starts
  // the new copy and ends this one; failed runs on the main thread when it could not.
  std::function<void(std::function<void()> failed)> relaunch;
};

class Bridge {
 public:
  Bridge(Window& window, app::Dispatcher& dispatcher, update::Session& updates, ProcessHooks hooks);

  // A message from the page (main thread).
  void handle(std::string_view message);
  // Pushes a named event to the page; safe from any thread.
  void emit(const std::string& event, const json& payload);

  // The operations the page may use; anything else is refused.
  static bool permitted(std::string_view op);

 private:
  using Op = std::function<void(Bridge&, const json& id, const json& args)>;
  static const std::map<std::string, Op, std::less<>>& table();

  void reply(const json& id, bool ok, const json& value);         // main thread
  void reply_later(json id, bool ok, json value);                 // any thread
  void progress_later(json id, json event);                       // any thread

  void op_invoke(const json& id, const json& args);
  void op_window(std::string_view action, const json& id);
  void op_dialog_open(const json& id, const json& args);
  void op_open_url(const json& id, const json& args);
  void op_reveal(const json& id, const json& args);
  void op_exit(const json& id, const json& args);
  void op_relaunch(const json& id, const json& args);
  void op_update(update::Step step, const json& id);
  void op_app_version(const json& id, const json& args);
  void op_app_name(const json& id, const json& args);

  Window& window_;
  app::Dispatcher& dispatcher_;
  update::Session& updates_;
  ProcessHooks hooks_;
  std::set<std::string, std::less<>> marked_;  // commands whose first call the start-up marks showed
};

}  // namespace velkor::shell
