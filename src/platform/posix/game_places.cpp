#include "platform/game_places.h"

#include "platform/paths.h"

namespace velkor::platform {

namespace {
class NoRegistry final : public Registry {
 public:
  std::optional<std::string> text(std::string_view, std::string_view) const override { return std::nullopt; }
};
}  // namespace

const Registry& system_registry() {
  static const NoRegistry none;
  return none;
}

GamePlaces game_places() {
  GamePlaces p;
  if (auto home = environment_variable("HOME"); home && !home->empty()) p.home = path_from_utf8(*home);
  return p;
}

}  // namespace velkor::platform
