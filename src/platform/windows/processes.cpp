#include "platform/processes.h"

// windows.h (through win.h) before the Toolhelp header, which needs its types.
#include "platform/windows/win.h"

#include <tlhelp32.h>

namespace velkor::platform {

namespace {

// The full image path; empty when the process will not say (protected, another session).
std::filesystem::path image_path(DWORD pid) {
  win::Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!h) return {};
  std::wstring buf(32768, L'\0');
  DWORD size = static_cast<DWORD>(buf.size());
  if (!::QueryFullProcessImageNameW(h.get(), 0, buf.data(), &size)) return {};
  buf.resize(size);
  return std::filesystem::path(buf);
}

}  // namespace

Result<std::vector<RunningProgram>> running_programs() {
  win::Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap) return fail("process snapshot: " + win::last_error_text());
  PROCESSENTRY32W e{};
  e.dwSize = sizeof(e);
  std::vector<RunningProgram> out;
  for (BOOL more = ::Process32FirstW(snap.get(), &e); more; more = ::Process32NextW(snap.get(), &e)) {
    if (e.th32ProcessID == 0) continue;  // the idle process
    RunningProgram p;
    p.pid = e.th32ProcessID;
    p.name = win::utf8(e.szExeFile);
    p.path = image_path(e.th32ProcessID);
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace velkor::platform
