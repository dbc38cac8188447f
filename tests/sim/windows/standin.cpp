// The stand-in tools as one Windows program (test fixture, never shipped): copies of it
// named wiresock-connect-cli.exe, powershell.exe and sc.exe answer as those programs,
// and the copy a test serves as the engine installer answers as the installer. Same
// knobs, keys and call log as the POSIX scripts beside this folder (see ../README.md).
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <cstdlib>
#include <cwctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/win.h"

namespace {
namespace fs = std::filesystem;
using velkor::platform::win::utf8;
using velkor::platform::win::wide;

fs::path g_state;

void write_all(DWORD which, std::string_view bytes) {
  HANDLE h = ::GetStdHandle(which);
  while (!bytes.empty()) {
    DWORD put = 0;
    if (!::WriteFile(h, bytes.data(), static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20)), &put, nullptr) ||
        put == 0)
      return;  // the reader went away: nothing left to tell
    bytes.remove_prefix(put);
  }
}

std::optional<std::string> read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, std::string_view bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

bool knob_exists(const std::string& name) {
  std::error_code ec;
  return fs::exists(g_state / name, ec);
}

// A knob's text without its trailing line ends (as the shell's $(cat …) reads it), else the default.
std::string knob_text(const std::string& name, std::string fallback) {
  auto t = read_file(g_state / name);
  if (!t) return fallback;
  while (!t->empty() && t->back() == '\n') t->pop_back();
  return *t;
}

// One line in calls.log: the program name and its arguments separated by tabs, in one
// append so that stand-ins running at once never mix their lines.
void log_call(const std::string& program, const std::vector<std::string>& args) {
  std::string line = program;
  for (const auto& a : args) line += "\t" + a;
  line += "\n";
  velkor::platform::win::Handle f(::CreateFileW((g_state / "calls.log").c_str(), FILE_APPEND_DATA,
                                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD put = 0;
  if (f) ::WriteFile(f.get(), line.data(), static_cast<DWORD>(line.size()), &put, nullptr);
}

// Windows has no signals: a `K.signal` knob ends the program the way Windows ends one
// that crashed or was killed, through TerminateProcess with the matching exit code.
UINT abnormal_exit_code(std::string name) {
  for (auto& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (name.rfind("SIG", 0) == 0) name.erase(0, 3);
  if (name == "SEGV" || name == "11") return 0xC0000005u;  // access violation
  if (name == "ILL" || name == "4") return 0xC000001Du;    // illegal instruction
  if (name == "FPE" || name == "8") return 0xC0000094u;    // integer division by zero
  if (name == "ABRT" || name == "6") return 3;             // abort() in the C runtime
  return 1;                                                // KILL and the rest: as Task Manager ends a program
}

[[noreturn]] void answer(const std::string& key, std::string_view out, std::string_view err, int code = 0) {
  if (auto d = read_file(g_state / (key + ".delay")))
    ::Sleep(static_cast<DWORD>(std::strtod(d->c_str(), nullptr) * 1000));
  if (auto seq = read_file(g_state / (key + ".seq")); seq && !seq->empty()) {
    // One line per call: the first one answers this call and leaves the file.
    const std::size_t nl = seq->find('\n');
    write_all(STD_OUTPUT_HANDLE, seq->substr(0, nl) + "\n");
    write_file(g_state / (key + ".seq"), nl == std::string::npos ? "" : seq->substr(nl + 1));
  } else if (auto n = read_file(g_state / (key + ".bytes"))) {
    std::size_t left = std::strtoull(n->c_str(), nullptr, 10);
    std::string block;
    while (block.size() < (1u << 20)) block += std::string(1023, 'x') + "\n";
    while (left > 0) {
      std::size_t piece = std::min(left, block.size());
      write_all(STD_OUTPUT_HANDLE, std::string_view(block).substr(0, piece));
      left -= piece;
    }
  } else if (auto o = read_file(g_state / (key + ".out"))) {
    write_all(STD_OUTPUT_HANDLE, *o);
  } else {
    write_all(STD_OUTPUT_HANDLE, out);
  }
  if (auto e = read_file(g_state / (key + ".err")))
    write_all(STD_ERROR_HANDLE, *e);
  else
    write_all(STD_ERROR_HANDLE, err);
  if (knob_exists(key + ".hang"))
    for (;;) ::Sleep(INFINITE);
  if (auto s = read_file(g_state / (key + ".signal"))) {
    while (!s->empty() && std::isspace(static_cast<unsigned char>(s->back()))) s->pop_back();
    ::TerminateProcess(::GetCurrentProcess(), abnormal_exit_code(*s));
    ::Sleep(5000);
  }
  ::ExitProcess(static_cast<UINT>(std::atoi(knob_text(key + ".code", std::to_string(code)).c_str())));
}

// --- wiresock-connect-cli.exe ---

[[noreturn]] void console_client(const std::vector<std::string>& a) {
  const std::string cmd = a.empty() ? "" : a[0];
  const std::string arg = a.size() > 1 ? a[1] : "";
  std::error_code ec;
  if (cmd == "status") {
    answer("status", knob_exists("tunnel.up") ? "Status: Connected\n" : "Status: Not Connected\n", "");
  } else if (cmd == "import") {
    const fs::path file(wide(arg));
    if (arg.empty() || !fs::is_regular_file(file, ec)) answer("import", "", "error: profile file not found\n", 1);
    const std::string name = utf8(file.stem().native());
    fs::create_directories(g_state / "profiles", ec);
    fs::copy_file(file, g_state / "profiles" / wide(name), fs::copy_options::overwrite_existing, ec);
    // No permission bits on Windows: the file's access list in SDDL form stands for them.
    std::string sddl = "unreadable";
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, nullptr,
                                nullptr, &sd) == ERROR_SUCCESS) {
      LPWSTR text = nullptr;
      if (::ConvertSecurityDescriptorToStringSecurityDescriptorW(sd, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text,
                                                                 nullptr)) {
        sddl = utf8(text);
        ::LocalFree(text);
      }
      ::LocalFree(sd);
    }
    write_file(g_state / "import.mode", sddl + "\n");
    answer("import", "Profile '" + name + "' imported\n", "");
  } else if (cmd == "connect") {
    if (arg.empty() || !fs::is_regular_file(g_state / "profiles" / wide(arg), ec))
      answer("connect", "", "failed to connect: no profile " + arg + "\n", 1);
    auto refuse = read_file(g_state / "connect.refuse");
    auto profile = read_file(g_state / "profiles" / wide(arg));
    if (refuse && !refuse->empty() && profile && profile->find(*refuse) != std::string::npos)
      answer("connect", "", "failed to connect: handshake did not complete\n", 1);
    write_file(g_state / "tunnel.up", arg);
    answer("connect", "Tunnel is up\n", "");
  } else if (cmd == "disconnect") {
    fs::remove(g_state / "tunnel.up", ec);
    answer("disconnect", "Disconnected\n", "");
  } else if (cmd == "delete") {
    if (!arg.empty()) fs::remove(g_state / "profiles" / wide(arg), ec);
    answer("delete", "Profile '" + arg + "' deleted\n", "");
  }
  answer("unknown", "", "unknown command\n", 2);
}

// --- powershell.exe ---

bool is_ps_quote(wchar_t c) { return c == L'\'' || (c >= 0x2018 && c <= 0x201B); }

// The inside of a single-quoted PowerShell string: two quote characters in a row stand for
// the second; a lone one would end the string.
std::optional<std::string> ps_unquote(std::string_view quoted) {
  const std::wstring in = wide(quoted);
  std::wstring out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (!is_ps_quote(in[i])) {
      out += in[i];
      continue;
    }
    if (i + 1 == in.size() || !is_ps_quote(in[i + 1])) return std::nullopt;
    out += in[++i];
  }
  return utf8(out);
}

// The single-quoted path between a script's fixed prefix and suffix.
std::optional<std::string> quoted_between(const std::string& script, std::string_view prefix, std::string_view suffix) {
  if (script.size() < prefix.size() + suffix.size() || script.compare(0, prefix.size(), prefix) != 0 ||
      script.compare(script.size() - suffix.size(), suffix.size(), suffix) != 0)
    return std::nullopt;
  return script.substr(prefix.size(), script.size() - prefix.size() - suffix.size());
}

[[noreturn]] void version_query(const std::string& script) {
  auto quoted = quoted_between(script, "$v = (Get-Item -LiteralPath '", "').VersionInfo.ProductVersion; if ($v) { $v }");
  if (!quoted) answer("powershell", "", "stand-in: unexpected script\n", 1);
  auto target = ps_unquote(*quoted);
  if (!target) answer("powershell", "", "ParserError: unexpected token\n", 1);
  std::error_code ec;
  if (!fs::exists(fs::path(wide(*target)), ec))
    answer("version", "", "Get-Item : Cannot find path '" + *target + "' because it does not exist.\n", 1);
  const std::string version = knob_text("engine.version", "3.4.8.1");
  answer("version", version.empty() ? "" : version + "\n", "");
}

// Carries out the elevated installer script: runs the named installer with "/quiet"
// "/norestart" and exits with its code.
[[noreturn]] void installer_script(const std::string& script) {
  auto quoted = quoted_between(script, "$p = Start-Process -FilePath '",
                               "' -ArgumentList '/quiet','/norestart' -Verb RunAs -Wait -PassThru; exit $p.ExitCode");
  if (!quoted) answer("powershell", "", "stand-in: unexpected script\n", 1);
  auto installer = ps_unquote(*quoted);
  if (!installer) answer("powershell", "", "ParserError: unexpected token\n", 1);
  // The elevation prompt: the installer is opened only once the user has answered it.
  if (auto d = read_file(g_state / "elevation.delay")) ::Sleep(static_cast<DWORD>(std::strtod(d->c_str(), nullptr) * 1000));
  if (knob_exists("elevation.refuse")) answer("elevation", "", "Start-Process : The operation was canceled by the user.\n", 1);
  const fs::path exe(wide(*installer));
  std::error_code ec;
  if (!fs::is_regular_file(exe, ec))
    answer("elevation", "", "Start-Process : The system cannot find the file specified.\n", 1);
  write_file(g_state / "installer.ran", *installer);
  // Whatever its file is called, the copy started here answers as the installer.
  ::SetEnvironmentVariableW(L"VELKOR_SIM_ROLE", L"installer");
  std::wstring cmdline = L"\"" + exe.native() + L"\" /quiet /norestart";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESTDHANDLES;
  si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
  si.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
  si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(exe.c_str(), cmdline.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    answer("elevation", "", "Start-Process : " + velkor::platform::win::last_error_text() + "\n", 1);
  ::CloseHandle(pi.hThread);
  ::WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = 1;
  ::GetExitCodeProcess(pi.hProcess, &code);
  ::ExitProcess(code);
}

[[noreturn]] void powershell(const std::vector<std::string>& a) {
  if (a.size() == 4 && a[0] == "-NoProfile" && a[1] == "-NonInteractive" && a[2] == "-Command") version_query(a[3]);
  if (a.size() == 6 && a[0] == "-NoProfile" && a[1] == "-NonInteractive" && a[2] == "-WindowStyle" &&
      a[3] == "Hidden" && a[4] == "-Command")
    installer_script(a[5]);
  answer("powershell", "", "stand-in: unexpected arguments\n", 1);
}

// --- sc.exe ---

[[noreturn]] void service_control(const std::vector<std::string>& a) {
  if (a.size() != 2 || a[0] != "query" || a[1] != "WireSockConnectService")
    answer("sc", "", "stand-in: unexpected arguments\n", 1);
  const std::string state = knob_text("service.state", "RUNNING");
  if (state == "missing")
    answer("service",
           "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\n\nThe specified service does not exist as an "
           "installed service.\n",
           "", 1060);
  const char* n = state == "START_PENDING" ? "2" : state == "STOP_PENDING" ? "3" : state == "RUNNING" ? "4" : "1";
  answer("service", "\nSERVICE_NAME: WireSockConnectService\n        TYPE               : 10  WIN32_OWN_PROCESS\n"
                    "        STATE              : " + std::string(n) + "  " + state + "\n",
         "");
}

// --- the engine installer ---

// "Installs" the engine: the console client (a copy of this program) into the folder
// named in `install.dir`, `engine.version` and `service.state`.
[[noreturn]] void installer(const std::vector<std::string>& a) {
  if (auto d = read_file(g_state / "installer.delay")) ::Sleep(static_cast<DWORD>(std::strtod(d->c_str(), nullptr) * 1000));
  if (a.size() != 2 || a[0] != "/quiet" || a[1] != "/norestart") ::ExitProcess(2);
  const int code = std::atoi(knob_text("installer.code", "0").c_str());
  if (code != 0) ::ExitProcess(static_cast<UINT>(code));
  const std::string dir = knob_text("install.dir", "");
  if (!dir.empty()) {
    const fs::path target(wide(dir));
    std::error_code ec;
    fs::create_directories(target, ec);
    wchar_t self[MAX_PATH * 4];
    DWORD n = ::GetModuleFileNameW(nullptr, self, static_cast<DWORD>(std::size(self)));
    if (n > 0 && !fs::exists(target / L"wiresock-connect-cli.exe", ec))
      fs::copy_file(fs::path(std::wstring(self, n)), target / L"wiresock-connect-cli.exe", ec);
  }
  write_file(g_state / "engine.version", read_file(g_state / "installer.version").value_or("3.4.8.1"));
  write_file(g_state / "service.state", read_file(g_state / "installer.service").value_or("RUNNING"));
  ::ExitProcess(0);
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(c));
  return s;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const wchar_t* state = ::_wgetenv(L"VELKOR_SIM_STATE");
  if (!state || !*state) {
    write_all(STD_ERROR_HANDLE, "stand-in: VELKOR_SIM_STATE is not set\n");
    return 97;
  }
  g_state = fs::path(state);
  std::error_code ec;
  fs::create_directories(g_state, ec);

  // The name the caller started it under, as it logs it: "powershell" and "powershell.exe" differ.
  std::wstring name = argc > 0 ? argv[0] : L"";
  if (auto cut = name.find_last_of(L"\\/"); cut != std::wstring::npos) name.erase(0, cut + 1);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(utf8(argv[i]));
  const wchar_t* role = ::_wgetenv(L"VELKOR_SIM_ROLE");
  if (role && std::wstring_view(role) == L"installer") {
    log_call("installer", args);
    installer(args);
  }
  log_call(utf8(name), args);
  std::wstring base = lower(name);
  if (base.size() > 4 && base.ends_with(L".exe")) base.resize(base.size() - 4);
  if (base == L"wiresock-connect-cli") console_client(args);
  if (base == L"powershell") powershell(args);
  if (base == L"sc") service_control(args);
  write_all(STD_ERROR_HANDLE, "stand-in: not a program this stand-in plays: " + utf8(name) + "\n");
  return 96;
}
