#include "support/engine_sim.h"

#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/digest.h"

namespace velkor::testing {
namespace fs = std::filesystem;

namespace {
const fs::path kSim = VELKOR_SIM_DIR;
}

SimMachine::SimMachine(bool engine_installed, const std::string& data_folder_name,
                       const std::string& engine_folder_name) {
  data_ = tmp_ / data_folder_name;
  state_ = tmp_ / "sim-state";
  tools_ = tmp_ / "tools";
  engine_dir_ = tmp_ / engine_folder_name;
  for (const auto& d : {data_, state_, tools_, engine_dir_}) fs::create_directories(d);
  // The Windows tools only: the console client comes from the engine folder once installed.
  for (const char* tool : {"powershell", "powershell.exe", "sc.exe"}) fs::create_symlink(kSim / tool, tools_ / tool);
  knob("install.dir", engine_dir_.string());
  if (engine_installed) {
    fs::create_symlink(kSim / "wiresock-connect-cli.exe", engine_dir_ / "wiresock-connect-cli.exe");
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

std::string SimMachine::installer_bytes() { return read_text(kSim / "wiresock-setup-standin.sh"); }

std::string SimMachine::installer_sha256() {
  auto d = platform::sha256_file_hex(kSim / "wiresock-setup-standin.sh");
  return d ? *d : std::string();
}

HeadlessOptions SimMachine::options(const std::string& download_url, std::vector<std::string> extra_env) const {
  HeadlessOptions o;
  o.data_dir = data_;
  o.path_prefix = {tools_, engine_dir_};
  o.env = {"VELKOR_SIM_STATE=" + state_.string(), "VELKOR_WIRESOCK_URL=" + download_url,
           "VELKOR_TEST_INSTALLER_SHA256=" + installer_sha256(), "VELKOR_TEST_ENGINE_READY_INTERVAL_MS=20"};
  for (auto& e : extra_env) o.env.push_back(std::move(e));
  return o;
}

HttpHandler serve_installer() {
  return [](const HttpRequest&, HttpConn& c) {
    c.send(LoopbackHttp::response(200, "OK", SimMachine::installer_bytes()));
  };
}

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
