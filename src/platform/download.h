#pragma once
// HTTP(S) download streamed to a file piece by piece: the body is never held whole.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

namespace velkor::platform {

// Bounds every download keeps on every platform: an endless body must not fill the
// disk, and a server that stops sending must not hold a thread forever.
inline constexpr std::uint64_t kEngineDownloadMaxBytes = 512ull << 20;
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

struct DownloadLimits {
  // A body announced or received beyond this many bytes ends the transfer (too_large).
  std::uint64_t max_bytes = kEngineDownloadMaxBytes;
  // No byte for this long, from the start (connecting and waiting for the head
  // included) to the end of the body, ends the transfer (stalled).
  std::chrono::milliseconds stall = kDownloadStallLimit;
  // Only https, for the address and every redirect (a plain http one ends the transfer
  // as a network fault before anything is sent to it).
  bool https_only = false;
};

// The final response's head, after redirects were followed.
struct DownloadHead {
  long status = 0;
  std::string reason;        // the status line's reason phrase (may be empty)
  std::uint64_t length = 0;  // announced body length, 0 when none was announced

  // "404 Not Found"; the code alone when the server gave no reason phrase.
  std::string status_text() const;
  // The client's own description of an error status.
  std::string status_error() const;
};

enum class DownloadFault {
  none,
  client,   // the HTTP client could not be set up
  network,  // no response: connection, name resolution, TLS, bad address
  stopped,  // on_head declined the response; no file was made
  file,     // the destination could not be created, written or closed
  body,     // the transfer broke off after the head arrived
  too_large,  // the body is larger than DownloadLimits::max_bytes
  stalled,    // no byte arrived for DownloadLimits::stall
  cancelled,  // DownloadEvents::cancelled said so
};

struct DownloadEvents {
  // Once, when the final head is in and before the file is made; false stops the transfer.
  std::function<bool(const DownloadHead&)> on_head;
  // After each piece is written whole, with the count written so far.
  std::function<void(std::uint64_t written)> on_piece;
  // Asked while the transfer runs, also while it waits for bytes (POSIX: at least once
  // a second; Windows: between pieces and at each wait's end, see the real-Windows
  // list); true ends it as cancelled and removes the file made for it. Called on the
  // downloading thread: it must be cheap and thread-safe (an atomic flag).
  std::function<bool()> cancelled;
};

struct DownloadResult {
  DownloadFault fault = DownloadFault::none;
  std::string error;  // the client's or the system's own text
  DownloadHead head;
  std::uint64_t written = 0;
  bool ok() const { return fault == DownloadFault::none; }
};

// GET url with the given user agent, redirects followed (http and https only, or https
// alone under https_only), within
// the limits. The destination is made only after on_head accepted the response: an
// old file there is removed and a new one created exclusively (POSIX O_EXCL without
// following a link, Windows CREATE_NEW), so a file someone holds open is never
// truncated or rewritten. It is closed when the call returns, and removed again when
// the download failed after making it: a failed download leaves no partial file.
DownloadResult download_to_file(const std::string& url, const std::filesystem::path& destination,
                                const std::string& user_agent, const DownloadEvents& events = {},
                                const DownloadLimits& limits = {});

}  // namespace velkor::platform
