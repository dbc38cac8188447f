#include "platform/processes.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

namespace velkor::platform {
namespace fs = std::filesystem;

namespace {

bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  return true;
}

// argv[0]'s file name: what a process whose executable link is closed to us calls itself.
std::string first_argument_name(const fs::path& dir) {
  std::ifstream in(dir / "cmdline", std::ios::binary);
  std::string arg0;
  std::getline(in, arg0, '\0');
  if (arg0.empty()) return {};
  return fs::path(arg0).filename().string();
}

}  // namespace

Result<std::vector<RunningProgram>> running_programs() {
  std::error_code ec;
  fs::directory_iterator it("/proc", ec);
  if (ec) return fail("reading /proc: " + ec.message());
  std::vector<RunningProgram> out;
  for (const auto& entry : it) {
    const std::string pid = entry.path().filename().string();
    if (!all_digits(pid)) continue;
    RunningProgram p;
    p.pid = std::stoul(pid);
    std::error_code link_ec;
    fs::path exe = fs::read_symlink(entry.path() / "exe", link_ec);
    if (!link_ec) {
      // An executable replaced while running reads "name (deleted)"; the running image
      // still is that program.
      std::string text = exe.string();
      constexpr std::string_view kDeleted = " (deleted)";
      if (text.size() > kDeleted.size() && text.ends_with(kDeleted)) text.resize(text.size() - kDeleted.size());
      p.path = text;
      p.name = p.path.filename().string();
    } else {
      p.name = first_argument_name(entry.path());
    }
    if (p.name.empty()) continue;  // a kernel thread, or gone meanwhile
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velkor::platform
