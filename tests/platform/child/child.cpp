// A child for the platform tests (never shipped). Modes:
//   args A B …    prints each argument followed by a NUL byte
//   exit N        exits with code N
//   flood N       writes N bytes to stdout and N/8 to stderr, interleaved
//   cat FILE      copies the file to stdout
//   cat -         copies its standard input to stdout
//   sleep         sleeps ten minutes
//   tree FILE     starts a sleeping helper of its own, writes its process id to FILE, sleeps
//   leave FILE    the same, but exits at once (on POSIX the helper keeps the output pipes)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/paths.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

void put(FILE* f, const char* p, std::size_t n) {
  while (n > 0) {
    std::size_t w = std::fwrite(p, 1, n, f);
    if (w == 0) std::exit(3);
    p += w;
    n -= w;
  }
}

void sleep_long() { std::this_thread::sleep_for(std::chrono::minutes(10)); }

// Starts this program again with "sleep", in the caller's process group (POSIX) or
// job (Windows), and returns its process id.
long start_helper() {
  auto self = velkor::platform::executable_path();
  if (!self) std::exit(4);
#ifdef _WIN32
  std::wstring cmd = L"\"" + self->native() + L"\" sleep";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(self->c_str(), cmd.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
    std::exit(5);
  ::CloseHandle(pi.hThread);
  ::CloseHandle(pi.hProcess);
  return static_cast<long>(pi.dwProcessId);
#else
  std::string path = self->string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::execl(path.c_str(), path.c_str(), "sleep", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (pid < 0) std::exit(5);
  return static_cast<long>(pid);
#endif
}

int run(const std::vector<std::string>& a) {
  if (a.empty()) return 2;
  const std::string& mode = a[0];
  if (mode == "args") {
    for (std::size_t i = 1; i < a.size(); ++i) put(stdout, a[i].c_str(), a[i].size() + 1);
    return 0;
  }
  if (mode == "exit" && a.size() == 2) return std::atoi(a[1].c_str());
  if (mode == "flood" && a.size() == 2) {
    std::size_t left = std::strtoull(a[1].c_str(), nullptr, 10);
    std::string block(64 * 1024, 'x');
    std::size_t err_left = left / 8;
    while (left > 0) {
      std::size_t n = std::min(left, block.size());
      put(stdout, block.data(), n);
      left -= n;
      std::size_t e = std::min(err_left, block.size() / 8);
      put(stderr, block.data(), e);
      err_left -= e;
    }
    if (err_left) put(stderr, block.data(), err_left);
    return 0;
  }
  if (mode == "cat" && a.size() == 2 && a[1] == "-") {
    std::vector<char> buf(1 << 16);
    while (std::size_t n = std::fread(buf.data(), 1, buf.size(), stdin)) put(stdout, buf.data(), n);
    return std::ferror(stdin) ? 1 : 0;
  }
  if (mode == "cat" && a.size() == 2) {
    std::ifstream in(a[1], std::ios::binary);
    std::vector<char> buf(1 << 20);
    while (in) {
      in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
      put(stdout, buf.data(), static_cast<std::size_t>(in.gcount()));
    }
    return in.bad() ? 1 : 0;
  }
  if (mode == "sleep") {
    sleep_long();
    return 0;
  }
  if ((mode == "tree" || mode == "leave") && a.size() == 2) {
    long pid = start_helper();
    {
      std::ofstream out(a[1] + ".tmp");
      out << pid;
    }
    std::rename((a[1] + ".tmp").c_str(), a[1].c_str());
    if (mode == "tree") sleep_long();
    return 0;
  }
  return 2;
}

}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  std::vector<std::string> a;
  for (int i = 1; i < argc; ++i) {
    std::wstring w(argv[i]);
    int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(static_cast<std::size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    a.push_back(s);
  }
  int rc = run(a);
  std::fflush(stdout);
  return rc;
}
#else
int main(int argc, char** argv) {
  int rc = run(std::vector<std::string>(argv + 1, argv + argc));
  std::fflush(stdout);
  return rc;
}
#endif
