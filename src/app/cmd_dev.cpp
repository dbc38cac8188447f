#include "app/commands.h"
#include "app/tunnel_ops.h"
#include "dev/obfuscation.h"

namespace velkor::app {

namespace {
// The stored record, with the mark the page shows on obfuscated configurations.
json record_json(const dev::DevConfig& c) {
  json o = dev::config_to_json(c);
  o["obfuscated"] = dev::is_obfuscated(c.conf);
  return o;
}

Reply list_configs(Context& ctx, const Args&) {
  auto list = ctx.state.dev_configs.copy();
  json arr = json::array();
  for (const auto& c : list) arr.push_back(record_json(c));
  return Reply::success(std::move(arr));
}

Reply save_config(Context& ctx, const Args& a) {
  auto list = ctx.state.dev_configs.lock();
  auto rec = dev::save_config(*list, a.opt_int("id"), a.text("name"), a.text("country"), a.text("conf"));
  if (!rec) return Reply::failure(rec.error());
  return Reply::success(record_json(*rec));
}

Reply delete_config(Context& ctx, const Args& a) {
  std::int64_t id = a.integer("id");
  dev::delete_config(*ctx.state.dev_configs.lock(), id);
  // Then the active server is released, outside the list's lock. In this order a connect
  // to it that is under way either finds it gone or is already recorded, and stopped here.
  release_server(ctx, id);
  return Reply::success(nullptr);
}
}  // namespace

void register_dev_commands(Dispatcher& d) {
  d.add({"dev_configs", {}, list_configs, {}, false, Lane::state});
  d.add({"dev_save_config",
         {{"id", ArgType::int64, true},
          {"name", ArgType::text},
          {"country", ArgType::text},
          {"conf", ArgType::text}},
         save_config,
         {},
         false,
         Lane::state});
  // Deleting the server of the tunnel stops it: an engine call.
  d.add({"dev_delete_config", {{"id", ArgType::int64}}, delete_config, {}});
}

}  // namespace velkor::app
