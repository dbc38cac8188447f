#pragma once
// The page and the shell's own resources, compiled into the program.
#include <optional>
#include <string_view>

namespace velkor::shell {

struct Asset {
  std::string_view data;
  std::string_view mime;
};

// A file of the page by its path under the page root ("index.html", "assets/x.js").
// Shell resources are never served this way.
std::optional<Asset> find_page_asset(std::string_view path);
// A resource of the shell itself: "bridge.js", "icon-128.png", "icon-256.png", and the
// tray's "tray-connected.png", "tray-connecting.png", "tray-down.png".
std::string_view shell_resource(std::string_view name);
// MIME type by file extension; "application/octet-stream" when unknown.
std::string_view mime_for(std::string_view path);

}  // namespace velkor::shell
