#pragma once
// The connection engine as a program on the machine: finding its console client,
// running one of its commands, and probing the installation.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace velkor::wiresock {

inline constexpr const char* kExpectedVersion = "3.4.8.1";
inline constexpr const char* kServiceName = "WireSockConnectService";
inline constexpr const char* kCliName = "wiresock-connect-cli.exe";
inline constexpr const char* kProfileName = "velkor";

inline constexpr std::chrono::seconds kStatusTimeout{3};
inline constexpr std::chrono::seconds kImportTimeout{15};
inline constexpr std::chrono::seconds kDisconnectTimeout{8};
inline constexpr std::chrono::seconds kDeleteTimeout{8};

// ---- locating the console client ----

// The fixed install locations tried before the search path (none on POSIX, where
// such Windows paths would only name files relative to the working folder).
std::vector<std::filesystem::path> fixed_engine_locations();
// locate_engine with its inputs given: fixed locations, then each PATH entry
// (platform::split_search_path) joined with kCliName.
std::optional<std::filesystem::path> locate_engine_in(const std::vector<std::filesystem::path>& fixed,
                                                      const std::optional<std::string>& path_env,
                                                      bool windows_rules);
std::optional<std::filesystem::path> locate_engine();

// ---- running a command ----

struct EngineCommand {
  std::filesystem::path program;
  std::vector<std::string> args;
};

struct CommandOutput {
  int exit_code = 0;  // 128 + signal number for a child ended by a signal on POSIX
  std::string out;    // raw bytes
  std::string err;
};

// Runs the command to its end or kills it at the time-out ("موتور اتصال پاسخ نداد.").
// Failures are the Persian runner messages; a non-zero exit code is not one.
Result<CommandOutput> run_engine_command(const EngineCommand& cmd, std::chrono::milliseconds timeout);

// The last non-blank line of stdout, or of stderr when stdout is blank; trimmed and
// with key values redacted (it goes into the log and into error texts).
std::string output_detail(std::string_view out, std::string_view err, const std::vector<std::string>& secrets = {});
// Known secrets shorter than this, or with other than base64 digits, are not looked for.
inline constexpr std::size_t kMinKnownSecret = 8;
// Key values replaced by "[redacted]": every place one of the known secrets stands; the
// value of a PrivateKey, PresharedKey, private_key or preshared_key line; and every run
// of base64 digits as long as a key (43) or longer, with its "=" padding: a key with or
// without padding, in hex, glued to a word, or split over a line break. Applied twice
// it gives the same text.
std::string redact_keys(std::string_view text, const std::vector<std::string>& secrets = {});
// The PrivateKey and PresharedKey values of a configuration text, without "=" padding:
// what the engine may echo of the profile being imported, even a malformed short one.
std::vector<std::string> profile_secrets(std::string_view conf);
// "exit code: N"; hexadecimal with 0x when the code's highest bit is set.
std::string exit_status_text(int code);

// ---- probing the installation ----

struct EngineStatus {
  bool installed = false;  // ready: expected version and service running
  std::optional<std::string> path;
  std::string version = "not installed";
  bool service_running = false;
  bool service_starting = false;  // START_PENDING: the system is still starting it (at login)
};

json engine_status_json(const EngineStatus& s);
// "path=… version=… service_running=…" for the log; the path and the version the
// system reported are quoted where they hold a blank.
std::string engine_status_fields(const EngineStatus& s);

// Text as a single-quoted PowerShell string: PowerShell ends such a string at any of
// ' U+2018 U+2019 U+201A U+201B, so each of them is doubled.
std::string powershell_quote(std::string_view text);
// The PowerShell script reading the file's product version.
std::string version_script(const std::string& path);
// Trim, drop leading "v"s, cut at the first " ", "+" or "-".
std::string normalise_version(std::string_view v);

// Locates the client, asks PowerShell for its version and sc.exe for the service.
EngineStatus probe_engine();

}  // namespace velkor::wiresock
