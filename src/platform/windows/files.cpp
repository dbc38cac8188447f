#include "platform/files.h"

#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

#include <atomic>
#include <memory>
#include <random>

#include "platform/windows/win.h"

// Private means a protected access list with one entry: the current user, full
// control, inherited by what is made inside. Wine keeps no access lists for files,
// so this is checked on Windows only.
namespace velkor::platform {
namespace fs = std::filesystem;

namespace {
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

struct LocalFreer {
  void operator()(void* p) const { ::LocalFree(p); }
};

// The user's SID as text ("S-1-5-21-…"), asked once.
const std::wstring& user_sid() {
  static const std::wstring sid = [] {
    std::wstring out;
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return out;
    win::Handle t(token);
    DWORD len = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    std::unique_ptr<char[]> buf(new char[len ? len : 1]);
    wchar_t* text = nullptr;
    if (::GetTokenInformation(token, TokenUser, buf.get(), len, &len) &&
        ::ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf.get())->User.Sid, &text)) {
      out = text;
      ::LocalFree(text);
    }
    return out;
  }();
  return sid;
}

// A security descriptor granting the user alone full control, or nothing.
std::unique_ptr<void, LocalFreer> private_descriptor() {
  const std::wstring& sid = user_sid();
  if (sid.empty()) return nullptr;
  std::wstring sddl = L"D:P(A;OICI;FA;;;" + sid + L")";
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd, nullptr))
    return nullptr;
  return std::unique_ptr<void, LocalFreer>(sd);
}

// Makes an existing object's access list the private one.
bool make_private(HANDLE h) {
  auto sd = private_descriptor();
  if (!sd) return false;
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(sd.get(), &present, &dacl, &defaulted)) return false;
  return ::SetSecurityInfo(h, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                           nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

bool write_all(HANDLE h, std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 30));
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data(), chunk, &n, nullptr)) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

win::Handle create_private(const fs::path& path, DWORD disposition, DWORD access) {
  auto sd = private_descriptor();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  return win::Handle(::CreateFileW(path.c_str(), access, kShareAll, sd ? &sa : nullptr, disposition,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
}
}  // namespace

bool create_private_folders(const fs::path& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  if (fs::is_directory(dir, ec)) return true;
  if (dir.has_parent_path() && dir.parent_path() != dir) {
    if (!create_private_folders(dir.parent_path())) return false;
  }
  auto sd = private_descriptor();
  SECURITY_ATTRIBUTES sa{sizeof sa, sd.get(), FALSE};
  if (!::CreateDirectoryW(dir.c_str(), sd ? &sa : nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  return fs::is_directory(dir, ec);
}

Result<void> write_file_atomic(const fs::path& path, std::string_view bytes) {
  static std::atomic<unsigned> counter{0};
  fs::path tmp = path;
  tmp += L".tmp-" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(std::random_device{}()) + L"-" +
         std::to_wstring(counter++);
  std::string err;
  {
    win::Handle h = create_private(tmp, CREATE_NEW, GENERIC_WRITE);
    if (!h) return fail(win::last_error_text());
    if (!write_all(h.get(), bytes) || !::FlushFileBuffers(h.get())) err = win::last_error_text();
  }
  // Replaces the target in one step; the write-through flag returns only once the
  // rename is on disk.
  if (err.empty() && !::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    err = win::last_error_text();
  if (!err.empty()) {
    ::DeleteFileW(tmp.c_str());
    return fail(err);
  }
  return {};
}

Result<void> write_private_file(const fs::path& path, std::string_view bytes) {
  win::Handle h = create_private(path, CREATE_ALWAYS, GENERIC_WRITE | WRITE_DAC);
  if (!h) return fail(win::last_error_text());
  // An old file keeps its own access list through CREATE_ALWAYS: set ours.
  make_private(h.get());
  if (!write_all(h.get(), bytes)) return fail(win::last_error_text());
  return {};
}

bool append_file(const fs::path& path, std::string_view bytes) {
  win::Handle h = create_private(path, OPEN_ALWAYS, FILE_APPEND_DATA);
  if (!h) return false;
  return write_all(h.get(), bytes);
}

std::optional<std::string> read_file(const fs::path& path, std::uintmax_t max_bytes) {
  // The link itself is opened, never what it points to; only a plain file is read.
  win::Handle h(::CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(h.get()) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return std::nullopt;
  std::uintmax_t size = (std::uintmax_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > max_bytes) return std::nullopt;
  std::string out;
  char buf[64 * 1024];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(h.get(), buf, sizeof buf, &n, nullptr)) return std::nullopt;
    if (n == 0) return out;
    out.append(buf, n);
    if (out.size() > max_bytes) return std::nullopt;
  }
}

bool is_private_folder(const fs::path& dir) {
  // Ownership is settled by the access list private folders are made with.
  DWORD attrs = ::GetFileAttributesW(dir.c_str());
  return attrs != INVALID_FILE_ATTRIBUTES && (attrs & FILE_ATTRIBUTE_DIRECTORY) &&
         !(attrs & FILE_ATTRIBUTE_REPARSE_POINT);
}

bool probe_writable(const fs::path& dir) {
  fs::path probe = dir / (L".write-test-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                          std::to_wstring(std::random_device{}()));
  win::Handle h = create_private(probe, CREATE_NEW, GENERIC_WRITE);
  if (!h) return false;
  h.close();
  ::DeleteFileW(probe.c_str());
  return true;
}

Result<FolderLock> lock_folder(const fs::path& dir, std::chrono::milliseconds wait) {
  // A lock file opened without sharing: a second open fails while this one lives.
  const fs::path file = dir / L".velkor-lock";
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                             FILE_ATTRIBUTE_HIDDEN, nullptr);
    if (h != INVALID_HANDLE_VALUE) return FolderLock{reinterpret_cast<std::intptr_t>(h)};
    if (::GetLastError() != ERROR_SHARING_VIOLATION) return fail(win::last_error_text());
    if (std::chrono::steady_clock::now() >= deadline) return fail("in use by another process");
    ::Sleep(50);
  }
}

Result<void> replace_program(const fs::path& staged, const fs::path& target) {
  const fs::path old = replaced_program_path(target);
  auto discard = [&](std::string why) -> Result<void> {
    ::DeleteFileW(staged.c_str());
    return fail(std::move(why));
  };
  // A program replaced earlier that could not be removed then (it still ran).
  if (!::DeleteFileW(old.c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND) return discard(win::last_error_text());
  // A running program's file cannot be overwritten or deleted, but it can be renamed.
  if (!::MoveFileExW(target.c_str(), old.c_str(), MOVEFILE_WRITE_THROUGH) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return discard(win::last_error_text());
  if (!::MoveFileExW(staged.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
    std::string why = win::last_error_text();
    ::MoveFileExW(old.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH);  // the old program back in its place
    return discard(why);
  }
  return {};
}

Result<void> finish_pending_replace(const fs::path& target) {
  if (!::DeleteFileW(replaced_program_path(target).c_str()) && ::GetLastError() != ERROR_FILE_NOT_FOUND)
    return fail(win::last_error_text());
  return {};
}

}  // namespace velkor::platform
