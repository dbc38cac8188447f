// Installer download and digest figures, each beside a peer measured in the same run:
// a 200 MB body from a loopback server (wall time against `curl -o`, the process's
// peak memory growth) and SHA-256 of that file against `sha256sum`.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "platform/digest.h"
#include "platform/download.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace {
using namespace velkor;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

long status_kb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::strtol(line.c_str() + std::string(field).size(), nullptr, 10);
  return -1;
}

// Resets the peak resident size so the next figure covers one transfer only.
void reset_peak() {
  std::ofstream f("/proc/self/clear_refs");
  f << "5";
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double time_command(const std::string& cmd) {
  auto t = Clock::now();
  if (std::system(cmd.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", cmd.c_str());
    std::exit(1);
  }
  return seconds_since(t);
}

}  // namespace

int main() {
  constexpr std::size_t kSize = 200u * 1000u * 1000u;
  testing::TempDir dir;
  fs::path source = dir / "source.bin";
  {
    std::ofstream out(source, std::ios::binary);
    std::vector<char> block(1 << 20);
    std::uint64_t x = 88172645463325252ull;
    for (std::size_t written = 0; written < kSize; written += block.size()) {
      for (auto& c : block) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        c = static_cast<char>(x);
      }
      out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), kSize - written)));
    }
  }
  testing::LoopbackHttp server(
      [&](const testing::HttpRequest&, testing::HttpConn& c) { testing::LoopbackHttp::send_file(c, source); });

  // Warm the page cache so both clients read the source from memory.
  time_command("cat '" + source.string() + "' > /dev/null");

  fs::path ours = dir / "ours.bin";
  reset_peak();
  long rss_before = status_kb("VmRSS:");
  auto t = Clock::now();
  auto r = platform::download_to_file(server.url("/setup"), ours, "Velkor-Desktop/1.2.1");
  double ours_s = seconds_since(t);
  long peak_after = status_kb("VmHWM:");
  if (!r.ok() || r.written != kSize) {
    std::fprintf(stderr, "download failed: %s\n", r.error.c_str());
    return 1;
  }
  double curl_s = time_command("curl -s -o '" + (dir / "curl.bin").string() + "' " + server.url("/setup"));

  // Digest of the downloaded file (cached), then the peer on the same file.
  t = Clock::now();
  auto digest = platform::sha256_file_hex(ours);
  double sha_s = seconds_since(t);
  double sum_s = time_command("sha256sum '" + ours.string() + "' > /dev/null");
  if (!digest) return 1;

  double growth_mb = static_cast<double>(peak_after - rss_before) / 1024.0;
  std::printf("download 200 MB   velkor %.3f s (%.0f MB/s)   curl -o %.3f s   ratio %.2f\n", ours_s,
              kSize / 1e6 / ours_s, curl_s, ours_s / curl_s);
  std::printf("peak memory growth during download: %.1f MB (target < 16 MB) %s\n", growth_mb,
              growth_mb < 16 ? "OK" : "OVER");
  std::printf("sha-256 200 MB    velkor %.3f s   sha256sum %.3f s   ratio %.2f (target <= 1.2) %s\n", sha_s, sum_s,
              sha_s / sum_s, sha_s / sum_s <= 1.2 ? "OK" : "OVER");
  return 0;
}
