#include "platform/process.h"

#include <fcntl.h>
#include <io.h>
#include <cstdio>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/process_output.h"
#include "platform/windows/win.h"

#include <shellapi.h>

// The child runs without a console window, in a job object of its own so that a
// kill takes every program it started as well, and so does the end of the host. Its output arrives through two
// named pipes read with overlapped I/O by one thread, which can then wait on both
// pipes and on the stop event at once.
namespace velkor::platform {
namespace fs = std::filesystem;

namespace {

bool is_file(const fs::path& p) {
  DWORD attr = ::GetFileAttributesW(p.c_str());
  return attr != INVALID_FILE_ATTRIBUTES && !(attr & FILE_ATTRIBUTE_DIRECTORY);
}

// A bare program name is looked up on PATH only (split_search_path), never in the
// working folder or the program's own folder as CreateProcessW would.
std::optional<fs::path> find_program(const fs::path& program) {
  std::wstring name = program.native();
  if (name.empty()) return std::nullopt;
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return program;
  if (!program.has_extension()) name += L".exe";
  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring list(n, L'\0');
  list.resize(::GetEnvironmentVariableW(L"PATH", list.data(), n));
  for (const auto& dir : split_search_path(win::utf8(list))) {
    fs::path cand = fs::path(win::wide(dir)) / name;
    if (is_file(cand)) return cand;
  }
  return std::nullopt;
}

// The parent's end of one output pipe (overlapped) and the child's end (inheritable).
struct PipePair {
  win::Handle ours, theirs;
};

Result<PipePair> output_pipe() {
  static std::atomic<unsigned> counter{0};
  std::wstring name = L"\\\\.\\pipe\\velkor-" + std::to_wstring(::GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++) + L"-" + std::to_wstring(::GetTickCount64());
  PipePair p;
  p.ours.reset(::CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                  PIPE_TYPE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0, 1 << 20, 0, nullptr));
  if (!p.ours) return fail(win::last_error_text());
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  p.theirs.reset(::CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inherit, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!p.theirs) return fail(win::last_error_text());
  return p;
}

// Anything of the job still running.
bool job_active(HANDLE job) {
  JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
  if (!::QueryInformationJobObject(job, JobObjectBasicAccountingInformation, &info, sizeof info, nullptr)) return true;
  return info.ActiveProcesses > 0;
}

// Jobs whose programs outlived their Process object. A job ends its programs with its
// last handle, so these are held until the host ends; ended ones are let go on the way.
void keep_until_host_ends(win::Handle job) {
  static std::mutex m;
  static std::vector<win::Handle> kept;
  std::lock_guard g(m);
  std::erase_if(kept, [](const win::Handle& j) { return !job_active(j.get()); });
  kept.push_back(std::move(job));
}

// A copy of the process handle, signalled once the process has ended.
class HandleWatch final : public ExitWatch {
 public:
  explicit HandleWatch(win::Handle h) : h_(std::move(h)) {}
  bool wait(std::chrono::milliseconds limit) override {
    auto ms = limit.count() < 0 ? 0 : std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1);
    DWORD r = ::WaitForSingleObject(h_.get(), static_cast<DWORD>(ms));
    if (r == WAIT_OBJECT_0) return true;
    if (r == WAIT_FAILED) ::Sleep(static_cast<DWORD>(ms));  // no wait possible: the caller polls
    return false;
  }

 private:
  win::Handle h_;
};

class WindowsProcess final : public Process {
 public:
  WindowsProcess(win::Handle process, win::Handle job, win::Handle out, win::Handle err)
      : process_(std::move(process)), job_(std::move(job)), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    pipes_[0] = std::move(out);
    pipes_[1] = std::move(err);
    reader_ = std::thread([this] { pump(); });
  }

  ~WindowsProcess() override {
    stop_reader();
    // Not killed, by contract: closing the job now would end what still runs in it.
    if (job_ && job_active(job_.get())) keep_until_host_ends(std::move(job_));
  }

  std::optional<ExitStatus> try_wait() override { return wait_for(std::chrono::milliseconds(0)); }

  std::optional<ExitStatus> wait_for(std::chrono::milliseconds limit) override {
    auto ms = limit.count() < 0 ? 0 : std::min<std::chrono::milliseconds::rep>(limit.count(), INFINITE - 1);
    return finish(static_cast<DWORD>(ms));
  }

  std::unique_ptr<ExitWatch> exit_watch() override {
    HANDLE copy = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), process_.get(), ::GetCurrentProcess(), &copy, SYNCHRONIZE, FALSE, 0);
    return std::make_unique<HandleWatch>(win::Handle(copy));
  }

  bool kill() override {
    std::lock_guard g(wait_m_);
    if (status_) return true;
    killed_ = true;
    // Every program in the job goes, so a helper the child started leaves no orphan.
    if (job_ && ::TerminateJobObject(job_.get(), kKilledCode)) return true;
    return ::TerminateProcess(process_.get(), kKilledCode) != 0;
  }

  ExitStatus wait() override { return *finish(INFINITE); }

  std::string stdout_text() override { return text(0, false); }
  std::string stderr_text() override { return text(1, false); }
  std::string take_stdout() override { return text(0, true); }
  std::string take_stderr() override { return text(1, true); }

 private:
  static constexpr UINT kKilledCode = 1;

  // Waits without holding the lock, so a kill from another thread is never held up.
  std::optional<ExitStatus> finish(DWORD ms) {
    {
      std::lock_guard g(wait_m_);
      if (status_) return status_;
    }
    DWORD r = ::WaitForSingleObject(process_.get(), ms);
    std::optional<ExitStatus> st;
    {
      std::lock_guard g(wait_m_);
      if (!status_) {
        if (r == WAIT_OBJECT_0) {
          DWORD code = 255;
          ::GetExitCodeProcess(process_.get(), &code);
          status_ = ExitStatus{static_cast<int>(code), killed_ && code == kKilledCode};
        } else if (ms == INFINITE) {
          status_ = ExitStatus{255, false};  // the wait itself failed
        }
      }
      st = status_;
    }
    if (st) stop_reader();
    return st;
  }

  // Reads both pipes while the child runs so it never blocks on a full pipe.
  void pump() {
    OVERLAPPED ov[2] = {};
    win::Handle events[2] = {win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr)),
                             win::Handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr))};
    bool pending[2] = {false, false};
    bool open[2] = {true, true};
    bool draining = false;

    // Starts the next read on pipe i; data already there completes at once.
    auto start_read = [&](int i) {
      for (;;) {
        auto [at, room] = out_[i].room();
        ov[i] = OVERLAPPED{};
        ov[i].hEvent = events[i].get();
        DWORD got = 0;
        if (::ReadFile(pipes_[i].get(), at, static_cast<DWORD>(std::min<std::size_t>(room, 1u << 30)), &got, &ov[i])) {
          out_[i].commit(got);
          continue;
        }
        if (::GetLastError() == ERROR_IO_PENDING) {
          pending[i] = true;
          return;
        }
        open[i] = false;  // broken pipe: every writer is gone
        return;
      }
    };
    for (int i = 0; i < 2; ++i) start_read(i);

    while (pending[0] || pending[1]) {
      HANDLE wait_on[3];
      int idx[3];
      DWORD n = 0;
      for (int i = 0; i < 2; ++i)
        if (pending[i]) {
          idx[n] = i;
          wait_on[n++] = events[i].get();
        }
      DWORD stop_at = n;
      if (!draining) wait_on[n++] = stop_.get();
      DWORD r = ::WaitForMultipleObjects(n, wait_on, FALSE, draining ? 0 : INFINITE);
      if (r == WAIT_TIMEOUT) break;  // drained: nothing more is waiting in either pipe
      if (r < WAIT_OBJECT_0 || r >= WAIT_OBJECT_0 + n) break;
      DWORD k = r - WAIT_OBJECT_0;
      if (!draining && k == stop_at) {
        // A helper the child left behind may keep the pipe open: take what is there, then end.
        draining = true;
        continue;
      }
      int i = idx[k];
      DWORD got = 0;
      pending[i] = false;
      if (::GetOverlappedResult(pipes_[i].get(), &ov[i], &got, FALSE)) {
        out_[i].commit(got);
        start_read(i);
      } else {
        open[i] = false;
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (!pending[i]) continue;
      ::CancelIoEx(pipes_[i].get(), &ov[i]);
      DWORD got = 0;
      if (::GetOverlappedResult(pipes_[i].get(), &ov[i], &got, TRUE)) out_[i].commit(got);
    }
    (void)open;
  }

  std::string text(int i, bool take) {
    {
      std::lock_guard g(done_m_);
      if (take && reader_done_) return out_[i].take();
    }
    return out_[i].copy();
  }

  void stop_reader() {
    std::lock_guard g(stop_m_);
    if (!reader_.joinable()) return;
    ::SetEvent(stop_.get());
    reader_.join();
    std::lock_guard d(done_m_);
    reader_done_ = true;
  }

  win::Handle process_, job_, stop_;
  win::Handle pipes_[2];
  std::thread reader_;
  std::mutex stop_m_;
  detail::ProcessOutput out_[2];
  std::mutex done_m_;
  bool reader_done_ = false;  // under done_m_
  std::mutex wait_m_;
  std::optional<ExitStatus> status_;
  bool killed_ = false;  // under wait_m_
};

// Some start failures name the program through an insert ("%1 is not a valid Win32
// application"): the user sees the file, never the placeholder.
std::string start_failure_text(const fs::path& exe) {
  std::string text = win::last_error_text();
  const std::string file = win::utf8(exe.native());
  for (auto at = text.find("%1"); at != std::string::npos; at = text.find("%1", at + file.size()))
    text.replace(at, 2, file);
  return text;
}

std::wstring command_line(const fs::path& program, const std::vector<std::string>& args) {
  // The program's own name first, in plain quotes: that is how the runtime reads argv[0].
  std::wstring cmdline = L"\"" + program.native() + L"\"";
  for (const auto& a : args) cmdline += L" " + win::quote_argument(win::wide(a));
  return cmdline;
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const fs::path& program, const std::vector<std::string>& args) {
  auto exe = find_program(program);
  if (!exe) return fail(win::error_text(ERROR_FILE_NOT_FOUND));

  std::wstring cmdline = command_line(program, args);
  auto out = output_pipe();
  if (!out) return fail(out.error());
  auto err = output_pipe();
  if (!err) return fail(err.error());
  // Standard input is the null device: the host's own input must never reach a child.
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  win::Handle null_in(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!null_in) return fail(win::last_error_text());

  // Only these three handles are inherited, whatever else the host holds.
  HANDLE inherited[3] = {null_in.get(), out->theirs.get(), err->theirs.get()};
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::unique_ptr<char[]> attr_buf(new char[attr_size]);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.get());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return fail(win::last_error_text());
  struct AttrsGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrsGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrs_guard{attrs};
  if (!::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited, sizeof inherited, nullptr,
                                   nullptr))
    return fail(win::last_error_text());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = null_in.get();
  si.StartupInfo.hStdOutput = out->theirs.get();
  si.StartupInfo.hStdError = err->theirs.get();
  si.lpAttributeList = attrs;

  PROCESS_INFORMATION pi{};
  // Suspended until it is in its job, so nothing it starts escapes the job.
  if (!::CreateProcessW(exe->c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &si.StartupInfo, &pi)) {
    return fail(start_failure_text(*exe));
  }
  win::Handle process(pi.hProcess);
  win::Handle thread(pi.hThread);
  win::Handle job(::CreateJobObjectW(nullptr, nullptr));
  if (job) {
    // The job ends its programs with its last handle, which only this process holds: a
    // host killed outright takes everything it started with it.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits)) job.reset();
  }
  // Without a job (a host job that forbids nesting) a kill still ends the child itself.
  if (job && !::AssignProcessToJobObject(job.get(), process.get())) job.reset();
  ::ResumeThread(thread.get());

  return std::unique_ptr<Process>(
      new WindowsProcess(std::move(process), std::move(job), std::move(out->ours), std::move(err->ours)));
}

Result<void> spawn_detached(const fs::path& program, const std::vector<std::string>& args) {
  auto exe = find_program(program);
  if (!exe) return fail(win::error_text(ERROR_FILE_NOT_FOUND));
  std::wstring cmdline = command_line(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // No handle inherited (the locks this copy holds stay here), no console of ours.
  if (!::CreateProcessW(exe->c_str(), cmdline.data(), nullptr, nullptr, FALSE,
                        DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP | CREATE_UNICODE_ENVIRONMENT, nullptr, nullptr,
                        &si, &pi))
    return fail(start_failure_text(*exe));
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return {};
}

Result<void> start_elevated(const fs::path& program, const std::vector<std::string>& args) {
  std::wstring params;
  for (const auto& a : args) params += (params.empty() ? L"" : L" ") + win::quote_argument(win::wide(a));
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // No error boxes of the shell's own: the caller says what went wrong.
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = params.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) {
    DWORD err = ::GetLastError();
    if (err == ERROR_CANCELLED) return fail(kElevationDeclined);
    return fail(win::error_text(err));
  }
  return {};
}

void use_binary_stdio() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
}

}  // namespace velkor::platform
