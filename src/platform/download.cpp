// The parts of a download that are the same on every system.
#include "platform/download.h"

namespace velkor::platform {

std::string DownloadHead::status_text() const {
  std::string s = std::to_string(status);
  if (!reason.empty()) s += " " + reason;
  return s;
}

std::string DownloadHead::status_error() const {
  const char* kind = status >= 500 ? "server error" : status >= 400 ? "client error" : "status";
  return std::string("HTTP status ") + kind + " (" + status_text() + ")";
}

}  // namespace velkor::platform
