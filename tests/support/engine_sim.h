#pragma once
// A stand-in for the user's Windows machine around the core: the stand-in tools (POSIX
// scripts on Linux, one MinGW program under Wine) on the search path, an engine folder that the stand-in installer fills, the stand-ins'
// state folder, and the installer served from a loopback server.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/env.h"
#include "support/headless_client.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"

namespace velkor::testing {

#ifdef _WIN32
// Windows has no signals: a kill through platform::Process, and the stand-ins' signal
// knob, end a program through TerminateProcess with these codes (tests/sim/README.md).
inline constexpr int kExitKilled = 1, kExitTerminated = 1, kExitSegv = static_cast<int>(0xC0000005u);
#else
inline constexpr int kExitKilled = 128 + 9, kExitTerminated = 128 + 15, kExitSegv = 128 + 11;
#endif

// The platform suite's small child program (platform/child/child.cpp), built beside the tests.
std::filesystem::path test_child_program();

// A server configuration whose endpoint is loopback: the stand-in engine never leaves the machine.
inline const std::string kStandInConf =
    "[Interface]\nPrivateKey = c3RhbmQtaW4ga2V5IGZvciB0ZXN0cyBvbmx5\nAddress = 10.8.0.2/32\n\n"
    "[Peer]\nPublicKey = c3RhbmQtaW4gcGVlcg==\nAllowedIPs = 10.8.0.0/24\nEndpoint = 127.0.0.1:51820\n";

class SimMachine {
 public:
  // engine_installed: the console client is already on the search path (ready by default).
  explicit SimMachine(bool engine_installed = false, const std::string& data_folder_name = "data",
                      const std::string& engine_folder_name = "engine");

  std::filesystem::path data() const { return data_; }
  std::filesystem::path state() const { return state_; }
  std::filesystem::path engine_dir() const { return engine_dir_; }
  // Writes a knob file into the stand-ins' state folder.
  void knob(const std::string& name, const std::string& content = "") const;
  void remove_knob(const std::string& name) const;
  bool has(const std::string& name) const;
  // Each call the stand-ins saw: [program, args...].
  std::vector<json> calls() const;
  std::vector<json> calls_of(const std::string& program, const std::string& first_arg = "") const;

  // The stand-in installer's bytes and digest.
  static std::string installer_bytes();
  static std::string installer_sha256();

  // Options for velkor-headless on this machine; download_url becomes VELKOR_WIRESOCK_URL.
  HeadlessOptions options(const std::string& download_url, std::vector<std::string> extra_env = {}) const;

 private:
  TempDir tmp_;
  std::filesystem::path data_, state_, tools_, engine_dir_;
};

// Puts the stand-in tool named `tool` (e.g. "sc.exe") into dir, created when missing.
void place_sim_tool(const std::string& tool, const std::filesystem::path& dir);

// Each call the stand-ins logged in a state folder: [program, args...].
std::vector<json> read_sim_calls(const std::filesystem::path& state_dir);

// Serves the stand-in installer for every request, length announced.
HttpHandler serve_installer();

// Stand-ins of this machine still running after the command that started them has
// answered, other than `except`: on Linux the processes whose environment names the
// state folder, on Windows those started from a file in the folder that holds it.
std::vector<int> stray_processes(const std::filesystem::path& state_dir, int except);

// Lines of the core's log file, each "{timestamp} [{LEVEL}] {key} {fields}".
std::vector<std::string> log_lines(const std::filesystem::path& data_dir);
// "LEVEL key fields" of the lines whose key starts with one of the prefixes.
std::vector<std::string> log_events(const std::filesystem::path& data_dir, const std::vector<std::string>& prefixes);

}  // namespace velkor::testing
