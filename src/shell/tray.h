#pragma once
// The notification-area icon with its menu; one back end per platform.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::shell {

struct TrayItem {
  std::string id;
  std::string label;
};

struct TrayOptions {
  std::string id;
  std::string status_text;
  std::string_view icon_png;
  std::vector<TrayItem> items;
  std::function<void(const std::string& id)> on_item;  // main thread
  std::function<void()> on_activate;  // primary click released on the icon (main thread)
};

class Tray {
 public:
  virtual ~Tray() = default;
  // The text the tray host shows for the icon (a tooltip where the host has one).
  virtual void set_status_text(const std::string& text) = 0;
  // The picture for the tunnel's state (a PNG); icon_name names it where the host loads by name.
  virtual void set_icon(std::string_view png, const std::string& icon_name) = 0;
  // Replaces the menu.
  virtual void set_items(std::vector<TrayItem> items) = 0;
  // A notification from the icon: the tray's balloon on Windows, the desktop's on Linux.
  // Best effort: a host without notifications shows nothing.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// After init_platform(), on the main thread.
Result<std::unique_ptr<Tray>> create_tray(TrayOptions opts);

}  // namespace velkor::shell
