#pragma once
// The built-in catalogue of games and companion applications, and the server
// list derived from the stored configurations.
#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "dev/config.h"

namespace velkor::api {

struct Game {
  std::int64_t id;
  const char* slug;
  const char* name;
  const char* kind;  // "game" or "app"
  const char* exe_windows;
  const char* exe_linux;
  const char* route_domains;
};

const std::vector<Game>& catalogue();
json games_json();
// One Server per configuration, in the store's order.
json servers_json(const std::vector<dev::DevConfig>& configs);

}  // namespace velkor::api
