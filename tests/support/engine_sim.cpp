#include "support/engine_sim.h"

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#endif

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/digest.h"
#include "platform/paths.h"
#include "support/test_paths.h"

namespace velkor::testing {
namespace fs = std::filesystem;

namespace {
const fs::path kSim = VELKOR_SIM_DIR;
#ifdef _WIN32
const char* const kInstallerFile = "wiresock-setup-standin.exe";
// "powershell" finds powershell.exe, which plays both of its roles.
const char* const kTools[] = {"powershell.exe", "sc.exe"};
#else
const char* const kInstallerFile = "wiresock-setup-standin.sh";
const char* const kTools[] = {"powershell", "powershell.exe", "sc.exe"};
#endif

}  // namespace

fs::path test_child_program() {
  auto self = platform::executable_path();
  const fs::path dir = self ? self->parent_path() : fs::current_path();
#ifdef _WIN32
  return dir / "velkor_test_child.exe";
#else
  return dir / "velkor_test_child";
#endif
}

void place_sim_tool(const std::string& tool, const fs::path& dir) {
  fs::create_directories(dir);
#ifdef _WIN32
  // Under Wine a program is started from its own file: a copy, under the name it answers to.
  fs::copy_file(kSim / tool, dir / tool, fs::copy_options::overwrite_existing);
#else
  // A link: the scripts find their shared library through it.
  fs::create_symlink(kSim / tool, dir / tool);
#endif
}

SimMachine::SimMachine(bool engine_installed, const std::string& data_folder_name,
                       const std::string& engine_folder_name) {
  data_ = tmp_ / data_folder_name;
  state_ = tmp_ / "sim-state";
  tools_ = tmp_ / "tools";
  engine_dir_ = tmp_ / engine_folder_name;
  for (const auto& d : {data_, state_, tools_, engine_dir_}) fs::create_directories(d);
  // The Windows tools only: the console client comes from the engine folder once installed.
  for (const char* tool : kTools) place_sim_tool(tool, tools_);
  knob("install.dir", platform::path_utf8(engine_dir_));
  if (engine_installed) {
    place_sim_tool("wiresock-connect-cli.exe", engine_dir_);
  } else {
    knob("service.state", "missing");
  }
}

void SimMachine::knob(const std::string& name, const std::string& content) const {
  write_text(state_ / name, content);
}

void SimMachine::remove_knob(const std::string& name) const {
  std::error_code ec;
  fs::remove(state_ / name, ec);
}

bool SimMachine::has(const std::string& name) const { return fs::exists(state_ / name); }

std::vector<json> read_sim_calls(const std::filesystem::path& state_dir) {
  std::vector<json> out;
  std::ifstream in(state_dir / "calls.log");
  std::string line;
  while (std::getline(in, line)) {
    // Program and arguments separated by tabs.
    json call = json::array();
    std::size_t pos = 0;
    while (true) {
      auto tab = line.find('\t', pos);
      call.push_back(line.substr(pos, tab == std::string::npos ? std::string::npos : tab - pos));
      if (tab == std::string::npos) break;
      pos = tab + 1;
    }
    out.push_back(std::move(call));
  }
  return out;
}

std::vector<json> SimMachine::calls() const { return read_sim_calls(state_); }

std::vector<json> SimMachine::calls_of(const std::string& program, const std::string& first_arg) const {
  std::vector<json> out;
  for (auto& c : calls())
    if (c[0] == program && (first_arg.empty() || (c.size() > 1 && c[1] == first_arg))) out.push_back(c);
  return out;
}

std::string SimMachine::installer_bytes() { return read_text(kSim / kInstallerFile); }

std::string SimMachine::installer_sha256() {
  auto d = platform::sha256_file_hex(kSim / kInstallerFile);
  return d ? *d : std::string();
}

HeadlessOptions SimMachine::options(const std::string& download_url, std::vector<std::string> extra_env) const {
  HeadlessOptions o;
  o.data_dir = data_;
  o.path_prefix = {tools_, engine_dir_};
  o.env = {"VELKOR_SIM_STATE=" + platform::path_utf8(state_), "VELKOR_WIRESOCK_URL=" + download_url,
           "VELKOR_TEST_INSTALLER_SHA256=" + installer_sha256(), "VELKOR_TEST_ENGINE_READY_INTERVAL_MS=20"};
  for (auto& e : extra_env) o.env.push_back(std::move(e));
  return o;
}

HttpHandler serve_installer() {
  return [](const HttpRequest&, HttpConn& c) {
    c.send(LoopbackHttp::response(200, "OK", SimMachine::installer_bytes()));
  };
}

#ifdef _WIN32
// No other process's environment can be read on Windows: the stand-ins of a machine are
// the processes whose program file lies inside the folder that holds its state folder.
std::vector<int> stray_processes(const fs::path& state_dir, int except) {
  std::vector<int> out;
  const std::wstring root = fs::absolute(state_dir).parent_path().native() + L"\\";
  HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (bool more = ::Process32FirstW(snap, &e); more; more = ::Process32NextW(snap, &e)) {
    if (static_cast<int>(e.th32ProcessID) == except) continue;
    HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, e.th32ProcessID);
    if (!h) continue;
    wchar_t image[MAX_PATH * 4];
    DWORD n = static_cast<DWORD>(std::size(image));
    // An ended process whose handle someone still holds is not running.
    if (::WaitForSingleObject(h, 0) == WAIT_TIMEOUT && ::QueryFullProcessImageNameW(h, 0, image, &n) &&
        ::CompareStringOrdinal(image, static_cast<int>(std::min<std::size_t>(n, root.size())), root.c_str(),
                               static_cast<int>(root.size()), TRUE) == CSTR_EQUAL)
      out.push_back(static_cast<int>(e.th32ProcessID));
    ::CloseHandle(h);
  }
  ::CloseHandle(snap);
  return out;
}
#else
std::vector<int> stray_processes(const fs::path& state_dir, int except) {
  std::vector<int> out;
  const std::string needle = "VELKOR_SIM_STATE=" + state_dir.string();
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    int pid = std::stoi(name);
    if (pid == except) continue;
    std::ifstream in(e.path() / "environ", std::ios::binary);
    std::string env((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::size_t pos = 0;
    while (pos < env.size()) {
      auto end = env.find('\0', pos);
      if (end == std::string::npos) end = env.size();
      if (env.compare(pos, end - pos, needle) == 0) {
        // A zombie keeps its environment readable only while it lives; skip the dead.
        std::ifstream st(e.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
        auto close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z') out.push_back(pid);
        break;
      }
      pos = end + 1;
    }
  }
  return out;
}

#endif

std::vector<std::string> log_lines(const fs::path& data_dir) {
  std::vector<std::string> out;
  std::ifstream in(data_dir / "logs" / "velkor.log");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<std::string> log_events(const fs::path& data_dir, const std::vector<std::string>& prefixes) {
  std::vector<std::string> out;
  for (const auto& line : log_lines(data_dir)) {
    auto sp = line.find(' ');
    if (sp == std::string::npos) continue;
    std::string rest = line.substr(sp + 1);  // "[LEVEL] key fields"
    auto close = rest.find("] ");
    if (rest.empty() || rest[0] != '[' || close == std::string::npos) continue;
    std::string level = rest.substr(1, close - 1);
    std::string tail = rest.substr(close + 2);
    for (const auto& p : prefixes)
      if (tail.rfind(p, 0) == 0) {
        out.push_back(level + " " + tail);
        break;
      }
  }
  return out;
}

}  // namespace velkor::testing
