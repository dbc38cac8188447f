#include "support/piped_child.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <thread>

#ifdef _WIN32
#include <condition_variable>
#include <mutex>

#include "platform/windows/win.h"
#else
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace velkor::testing {
namespace fs = std::filesystem;

bool sets_variable(std::string_view entry, std::string_view name) {
  if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
#ifdef _WIN32
  return std::equal(name.begin(), name.end(), entry.begin(), [](char a, char b) {
    return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
  });
#else
  return entry.compare(0, name.size(), name) == 0;
#endif
}

#ifdef _WIN32

namespace win = platform::win;

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return out;
  for (const wchar_t* e = block; *e; e += wcslen(e) + 1) out.push_back(win::utf8(e));
  ::FreeEnvironmentStringsW(block);
  return out;
}

// Standard output is read by a thread of its own: an anonymous pipe has no wait
// with a time-out.
struct PipedChild::Impl {
  win::Handle process, input, output;
  DWORD id = 0;
  std::thread reader;
  std::mutex m;
  std::condition_variable cv;
  std::string pending;
  bool ended = false;

  void read_all() {
    char chunk[65536];
    for (;;) {
      DWORD n = 0;
      if (!::ReadFile(output.get(), chunk, sizeof chunk, &n, nullptr) || n == 0) break;
      std::lock_guard g(m);
      pending.append(chunk, n);
      cv.notify_all();
    }
    std::lock_guard g(m);
    ended = true;
    cv.notify_all();
  }
};

PipedChild::PipedChild(const fs::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const fs::path& stderr_file)
    : impl_(std::make_unique<Impl>()) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE in_read = nullptr, in_write = nullptr, out_read = nullptr, out_write = nullptr;
  if (!::CreatePipe(&in_read, &in_write, &inherit, 0)) throw std::runtime_error("pipe: " + win::last_error_text());
  win::Handle child_in(in_read);
  impl_->input.reset(in_write);
  if (!::CreatePipe(&out_read, &out_write, &inherit, 0)) throw std::runtime_error("pipe: " + win::last_error_text());
  win::Handle child_out(out_write);
  impl_->output.reset(out_read);
  ::SetHandleInformation(in_write, HANDLE_FLAG_INHERIT, 0);
  ::SetHandleInformation(out_read, HANDLE_FLAG_INHERIT, 0);
  win::Handle child_err(::CreateFileW(stderr_file.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!child_err) throw std::runtime_error("stderr file: " + win::last_error_text());

  // Only the three standard handles reach the child.
  HANDLE handles[] = {child_in.get(), child_out.get(), child_err.get()};
  SIZE_T size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  std::vector<char> attr_buf(size);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_buf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &size) ||
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles, sizeof handles, nullptr,
                                   nullptr))
    throw std::runtime_error("attributes: " + win::last_error_text());
  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_in.get();
  si.StartupInfo.hStdOutput = child_out.get();
  si.StartupInfo.hStdError = child_err.get();
  si.lpAttributeList = attrs;

  std::wstring cmdline;
  for (const auto& a : args) cmdline += (cmdline.empty() ? L"" : L" ") + win::quote_argument(win::wide(a));
  // The environment block: UTF-16 entries, each ended by a NUL, the block by one more.
  std::vector<std::wstring> entries;
  for (const auto& e : env) entries.push_back(win::wide(e));
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const auto& e : entries) block += e + L'\0';
  block += L'\0';

  PROCESS_INFORMATION pi{};
  BOOL ok = ::CreateProcessW(program.c_str(), cmdline.data(), nullptr, nullptr, TRUE,
                             CREATE_UNICODE_ENVIRONMENT | CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, block.data(),
                             nullptr, &si.StartupInfo, &pi);
  DWORD err = ::GetLastError();
  ::DeleteProcThreadAttributeList(attrs);
  if (!ok) throw std::runtime_error("start " + win::utf8(program.native()) + ": " + win::error_text(err));
  ::CloseHandle(pi.hThread);
  impl_->process.reset(pi.hProcess);
  impl_->id = pi.dwProcessId;
  impl_->reader = std::thread([impl = impl_.get()] { impl->read_all(); });
}

PipedChild::~PipedChild() {
  close_input();
  if (!try_exit()) {
    kill();
    ::WaitForSingleObject(impl_->process.get(), INFINITE);
  }
  if (impl_->reader.joinable()) impl_->reader.join();
}

bool PipedChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!impl_->input || !::WriteFile(impl_->input.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) ||
        n == 0)
      return false;
    bytes.remove_prefix(n);
  }
  return true;
}

void PipedChild::close_input() { impl_->input.reset(); }

long PipedChild::read(std::string& out, std::chrono::milliseconds timeout) {
  std::unique_lock l(impl_->m);
  impl_->cv.wait_for(l, timeout, [&] { return !impl_->pending.empty() || impl_->ended; });
  if (impl_->pending.empty()) return impl_->ended ? -1 : 0;
  long n = static_cast<long>(impl_->pending.size());
  out += impl_->pending;
  impl_->pending.clear();
  return n;
}

std::optional<int> PipedChild::try_exit() {
  if (::WaitForSingleObject(impl_->process.get(), 0) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  ::GetExitCodeProcess(impl_->process.get(), &code);
  return static_cast<int>(code);
}

void PipedChild::kill() { ::TerminateProcess(impl_->process.get(), 137); }

long PipedChild::pid() const { return static_cast<long>(impl_->id); }

#else

std::vector<std::string> current_environment() {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) out.emplace_back(*e);
  return out;
}

struct PipedChild::Impl {
  pid_t pid = -1;
  int in = -1, out = -1;
  std::optional<int> exit_code;
};

PipedChild::PipedChild(const fs::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& env, const fs::path& stderr_file)
    : impl_(std::make_unique<Impl>()) {
  int in_pipe[2], out_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  if (pipe2(out_pipe, O_CLOEXEC) != 0) {
    close(in_pipe[0]);
    close(in_pipe[1]);
    throw std::runtime_error("pipe");
  }
  // Everything the child needs is ready before the fork: it only calls async-safe functions.
  std::vector<std::string> argv_s = args, env_s = env;
  std::vector<char*> argv, envp;
  for (auto& a : argv_s) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env_s) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string prog = program.string(), err_path = stderr_file.string();
  impl_->pid = fork();
  if (impl_->pid < 0) throw std::runtime_error("fork");
  if (impl_->pid == 0) {
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (err >= 0) dup2(err, 2);
    execve(prog.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  impl_->in = in_pipe[1];
  impl_->out = out_pipe[0];
  signal(SIGPIPE, SIG_IGN);
}

PipedChild::~PipedChild() {
  close_input();
  if (!try_exit()) {
    kill();
    waitpid(impl_->pid, nullptr, 0);
  }
  if (impl_->out >= 0) close(impl_->out);
}

bool PipedChild::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = impl_->in < 0 ? -1 : ::write(impl_->in, bytes.data(), bytes.size());
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

void PipedChild::close_input() {
  if (impl_->in >= 0) close(impl_->in);
  impl_->in = -1;
}

long PipedChild::read(std::string& out, std::chrono::milliseconds timeout) {
  pollfd p{impl_->out, POLLIN, 0};
  if (poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return 0;
  char chunk[65536];
  ssize_t n = ::read(impl_->out, chunk, sizeof chunk);
  if (n <= 0) return -1;
  out.append(chunk, static_cast<size_t>(n));
  return static_cast<long>(n);
}

std::optional<int> PipedChild::try_exit() {
  if (impl_->exit_code) return impl_->exit_code;
  int status = 0;
  if (waitpid(impl_->pid, &status, WNOHANG) != impl_->pid) return std::nullopt;
  impl_->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return impl_->exit_code;
}

void PipedChild::kill() { ::kill(impl_->pid, SIGKILL); }

long PipedChild::pid() const { return static_cast<long>(impl_->pid); }

#endif

RunResult run_to_end(const fs::path& program, const std::vector<std::string>& args, const std::vector<std::string>& env,
                     const std::string& input, const fs::path& stderr_file, std::chrono::milliseconds limit) {
  PipedChild child(program, args, env, stderr_file);
  std::thread feeder([&] {
    child.write(input);
    child.close_input();
  });
  RunResult r;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  bool ended = false;
  while (!ended) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    ended = child.read(r.out, left) < 0;
  }
  if (!ended) child.kill();
  feeder.join();
  // The output has ended: the exit follows at once.
  for (int i = 0; ended && i < 1000; ++i) {
    if (auto code = child.try_exit()) {
      r.code = *code;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return r;
}

}  // namespace velkor::testing
