// uninstall.exe: runs the uninstaller proper (uninstall.bin beside it) from a copy in the
// temporary folder and waits for it, so "uninstall.exe /S" returns once the removal is done,
// with the uninstaller's exit code. NSIS's own uninstaller, started directly, hands the work
// to a copy of itself and returns at once; started with "_?=" it runs where it is.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

// "/S" among the arguments, as NSIS reads it: a silent run shows nothing.
bool silent(const std::wstring& args) {
  for (std::size_t at = 0; (at = args.find(L"/S", at)) != std::wstring::npos; at += 2) {
    const bool starts = at == 0 || args[at - 1] == L' ';
    const bool ends = at + 2 == args.size() || args[at + 2] == L' ';
    if (starts && ends) return true;
  }
  return false;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR args, int) {
  wchar_t self[MAX_PATH];
  DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return 2;
  std::wstring dir(self, n);
  const auto slash = dir.find_last_of(L'\\');
  if (slash == std::wstring::npos) return 2;
  dir.resize(slash);
  const std::wstring given = args ? args : L"";
  wchar_t temp[MAX_PATH];
  DWORD t = ::GetTempPathW(MAX_PATH, temp);
  if (t == 0 || t >= MAX_PATH) return 2;
  std::wstring copy = std::wstring(temp, t) + L"Velkor-uninstall-" + std::to_wstring(::GetCurrentProcessId()) + L".exe";
  if (!::CopyFileW((dir + L"\\uninstall.bin").c_str(), copy.c_str(), FALSE)) {
    if (!silent(given))
      ::MessageBoxW(nullptr,
                    L"برنامهٔ حذف Velkor (uninstall.bin) کنار این فایل پیدا نشد یا خوانده نشد. "
                    L"Velkor را دوباره نصب کنید و سپس آن را حذف کنید.",
                    L"Velkor", MB_OK | MB_ICONERROR | MB_RIGHT | MB_RTLREADING);
    return 2;
  }
  // "_?=" comes last and unquoted: the folder is the rest of the line.
  std::wstring params = given + L" _?=" + dir;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  // This program asks for no rights of its own: the uninstaller's own prompt (one, and none
  // when the caller is elevated already) names its signer.
  info.lpVerb = L"runas";
  info.lpFile = copy.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_SHOWNORMAL;
  DWORD code = 2;
  if (::ShellExecuteExW(&info) && info.hProcess) {
    ::WaitForSingleObject(info.hProcess, INFINITE);
    if (!::GetExitCodeProcess(info.hProcess, &code)) code = 2;
    ::CloseHandle(info.hProcess);
  } else if (::GetLastError() == ERROR_CANCELLED) {
    code = 1;  // NSIS's own code for a run the user cancelled
  }
  ::DeleteFileW(copy.c_str());
  return static_cast<int>(code);
}
