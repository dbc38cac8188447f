// The same behaviour from both platform layers: these tests run on Linux and, built
// with MinGW, under Wine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "platform/digest.h"
#include "platform/files.h"
#include "platform/http.h"
#include "platform/icmp.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/protect.h"
#include "platform/resolver.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "platform/windows/win.h"
#else
#include <signal.h>
#include <sys/stat.h>
#endif

namespace platform = velkor::platform;
namespace vt = velkor::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;
using vt::TempDir;

namespace {

fs::path child_program() {
  auto self = platform::executable_path();
  fs::path dir = self ? self->parent_path() : fs::current_path();
#ifdef _WIN32
  return dir / "velkor_test_child.exe";
#else
  return dir / "velkor_test_child";
#endif
}

// Wine runs most of the Windows layer, but keeps no file access lists and does not
// check the integrity of DPAPI blobs: those checks need Windows itself.
using velkor::testing::under_wine;

std::unique_ptr<platform::Process> start_child(const std::vector<std::string>& args) {
  auto p = platform::Process::start(child_program(), args);
  if (!p) ADD_FAILURE() << "child did not start: " << p.error();
  return p ? std::move(*p) : nullptr;
}

// Only the current user may reach the path: mode 0700/0600 on POSIX; on Windows a
// protected access list whose one entry is the user's.
void expect_private(const fs::path& p, bool folder) {
#ifdef _WIN32
  (void)folder;
  if (under_wine()) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(::GetNamedSecurityInfoW(p.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                                    nullptr, &sd),
            ERROR_SUCCESS);
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD rev = 0;
  ::GetSecurityDescriptorControl(sd, &control, &rev);
  EXPECT_TRUE(control & SE_DACL_PROTECTED) << p;
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1) << p;
  ::LocalFree(sd);
#else
  struct stat st{};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, folder ? 0700u : 0600u) << p;
#endif
}

// True once the process with this id has ended (waiting up to a generous limit).
bool process_gone(long pid) {
#ifdef _WIN32
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (!h) return true;
  bool gone = ::WaitForSingleObject(h, 20'000) == WAIT_OBJECT_0;
  ::CloseHandle(h);
  return gone;
#else
  for (int i = 0; i < 2000; ++i) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return true;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string skip, state;
    if (stat >> skip >> skip >> state && state == "Z") return true;  // ended, not yet reaped
    std::this_thread::sleep_for(10ms);
  }
  return false;
#endif
}

void end_process(long pid) {
#ifdef _WIN32
  if (HANDLE h = ::OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid))) {
    ::TerminateProcess(h, 1);
    ::CloseHandle(h);
  }
#else
  ::kill(static_cast<pid_t>(pid), SIGKILL);
#endif
}

// Waits for the child's helper to write its process id.
long helper_pid(const fs::path& pid_file) {
  for (int i = 0; i < 3000 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
  return std::stol(platform::read_file(pid_file).value_or("0"));
}

}  // namespace

// --- files ---

TEST(PlatformFiles, AtomicReplaceLeavesOnlyTheNewFile) {
  TempDir tmp;
  auto target = tmp / "settings.json";
  ASSERT_TRUE(platform::write_file_atomic(target, "old"));
  ASSERT_TRUE(platform::write_file_atomic(target, "new contents"));
  EXPECT_EQ(platform::read_file(target).value_or(""), "new contents");
  int entries = 0;
  for ([[maybe_unused]] auto& e : fs::directory_iterator(tmp.path())) ++entries;
  EXPECT_EQ(entries, 1) << "a temporary file was left behind";

  // A folder that does not exist: a failure with the system's text, nothing made.
  auto r = platform::write_file_atomic(tmp / "missing" / "x.json", "x");
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().empty());
  EXPECT_EQ(platform::read_file(tmp / "missing" / "x.json"), std::nullopt);
}

TEST(PlatformFiles, NewFoldersAndFilesAreTheUsersOnly) {
  TempDir tmp;
  auto deep = tmp / "a" / "b";
  ASSERT_TRUE(platform::create_private_folders(deep));
  expect_private(tmp / "a", true);
  expect_private(deep, true);
  EXPECT_TRUE(platform::create_private_folders(deep)) << "an existing folder is fine";

  // An old file readable by others becomes private when rewritten.
  auto file = deep / "token";
  { std::ofstream(file) << "old"; }
  fs::permissions(file, fs::perms::all, fs::perm_options::replace);
  ASSERT_TRUE(platform::write_private_file(file, "sealed"));
  EXPECT_EQ(platform::read_file(file).value_or(""), "sealed");
  expect_private(file, false);

  ASSERT_TRUE(platform::append_file(deep / "log", "one\n"));
  ASSERT_TRUE(platform::append_file(deep / "log", "two\n"));
  EXPECT_EQ(platform::read_file(deep / "log").value_or(""), "one\ntwo\n");

  ASSERT_TRUE(platform::write_file_atomic(deep / "settings.json", "{}"));
  expect_private(deep / "settings.json", false);
  if (under_wine()) GTEST_SKIP() << "contents checked; access lists need Windows (Wine keeps none)";
}

TEST(PlatformProtect, RoundTripAndTamperedInput) {
  const std::string secret = "token-\xD9\x85\xD8\xAE\xD9\x81\xDB\x8C-\x00-end";
  auto sealed = platform::protect(secret);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->find("token-"), std::string::npos);
  EXPECT_EQ(platform::unprotect(*sealed).value_or(""), secret);
  EXPECT_EQ(platform::unprotect(""), std::nullopt);
  if (under_wine()) GTEST_SKIP() << "round trip checked; Wine's DPAPI does not verify integrity";
  std::string bad = *sealed;
  bad[bad.size() / 2] ^= 0x5A;
  EXPECT_EQ(platform::unprotect(bad), std::nullopt);
}

// --- digest ---

TEST(PlatformDigest, KnownVectorsAcrossReadPieces) {
  TempDir tmp;
  struct Case {
    std::string content, hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Several read pieces.
      {std::string(3u << 20, 'a') + "b", "78734bbf075402e4fb21210183c18f0378f590ab117524913ba6fb545339c69a"},
  };
  for (auto& c : cases) {
    auto f = tmp / "payload";
    { std::ofstream(f, std::ios::binary | std::ios::trunc) << c.content; }
    auto d = platform::sha256_file_hex(f);
    ASSERT_TRUE(d) << d.error();
    EXPECT_EQ(*d, c.hex) << c.content.size() << " bytes";
  }
  auto missing = platform::sha256_file_hex(tmp / "missing");
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
}

// --- process ---

TEST(PlatformProcess, ExitCodesAndAMissingProgram) {
  for (int code : {0, 3, 255}) {
    auto p = start_child({"exit", std::to_string(code)});
    ASSERT_TRUE(p);
    auto st = p->wait_for(60s);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->code, code);
    EXPECT_FALSE(st->signaled);
  }
  TempDir tmp;
  auto missing = platform::Process::start(tmp / "no-such-program", {});
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().empty());
  auto bare = platform::Process::start("velkor-no-such-program-anywhere", {});
  EXPECT_FALSE(bare);
}

TEST(PlatformProcess, ArgumentsArriveExactly) {
  const std::vector<std::string> args = {
      "plain",
      "with space",
      "",
      "quote\"inside",
      "\"quoted\"",
      "trailing\\",
      "trailing space\\",
      "back\\\\\"slashes",
      "C:\\Program Files\\x\\",
      "\xD8\xA8\xD8\xB1\xD9\x86\xD8\xA7\xD9\x85\xD9\x87\xE2\x80\x8C\xD9\x87\xD8\xA7",  // Persian, with a ZWNJ
      "tab\there",
      "'single' & | < > ^ % $HOME",
  };
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  auto p = start_child(call);
  ASSERT_TRUE(p);
  ASSERT_EQ(p->wait().code, 0);
  std::string out = p->take_stdout();
  std::vector<std::string> got;
  std::size_t start = 0;
  for (std::size_t i = 0; i < out.size(); ++i)
    if (out[i] == '\0') {
      got.push_back(out.substr(start, i - start));
      start = i + 1;
    }
  EXPECT_EQ(got, args);
}

TEST(PlatformProcess, BothPipesDrainedForLargeOutputs) {
  const std::size_t size = 50u << 20;
  auto p = start_child({"flood", std::to_string(size)});
  ASSERT_TRUE(p);
  auto st = p->wait_for(300s);
  ASSERT_TRUE(st) << "the child blocked on a full pipe";
  EXPECT_EQ(st->code, 0);
  std::string out = p->take_stdout();
  std::string err = p->take_stderr();
  EXPECT_EQ(out.size(), size);
  EXPECT_EQ(err.size(), size / 8);
  EXPECT_EQ(out.find_first_not_of('x'), std::string::npos);
  EXPECT_TRUE(p->take_stdout().empty()) << "taken once";
}

TEST(PlatformProcess, WaitForEndsAtItsLimitAndKillTakesTheTree) {
  TempDir tmp;
  auto pid_file = tmp / "helper.pid";
  auto p = start_child({"tree", pid_file.string()});
  ASSERT_TRUE(p);
  long helper = helper_pid(pid_file);
  ASSERT_GT(helper, 0) << "the helper did not start";

  EXPECT_FALSE(p->try_wait());
  EXPECT_FALSE(p->wait_for(50ms));
  EXPECT_TRUE(p->kill());
  auto st = p->wait_for(60s);
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->signaled);
  EXPECT_TRUE(process_gone(helper)) << "the child's own helper outlived the kill";
}

// The watch answers for the child itself: not for a helper that keeps its output
// pipes open, and not for its handle, which may go while the watch waits.
TEST(PlatformProcess, ExitWatchWakesAtTheChildsEnd) {
  TempDir tmp;
  auto p = start_child({"leave", (tmp / "helper.pid").string()});
  ASSERT_TRUE(p);
  auto watch = p->exit_watch();
  EXPECT_TRUE(watch->wait(60s)) << "no wake at the child's end";
  long helper = helper_pid(tmp / "helper.pid");
  auto st = p->try_wait();
  ASSERT_TRUE(st) << "woken before the child ended";
  EXPECT_EQ(st->code, 0);
  EXPECT_TRUE(p->exit_watch()->wait(0ms)) << "a child already waited for";
  if (helper > 0) end_process(helper);

  auto sleeper = start_child({"sleep"});
  ASSERT_TRUE(sleeper);
  auto sleeper_watch = sleeper->exit_watch();
  EXPECT_FALSE(sleeper_watch->wait(50ms));
  EXPECT_FALSE(sleeper->try_wait());
  std::thread ender([&] {
    std::this_thread::sleep_for(100ms);
    sleeper->kill();
    sleeper->wait();
    sleeper.reset();
  });
  EXPECT_TRUE(sleeper_watch->wait(60s)) << "no wake at a kill made while waiting";
  ender.join();
  EXPECT_TRUE(sleeper_watch->wait(0ms)) << "an ended child stays ended";
}

// --- environment ---

// Environment values come back in UTF-8 (Windows' narrow copy is in the ANSI code page),
// an empty value is not a missing one.
TEST(PlatformEnvironment, ValuesInUtf8EmptyAndUnset) {
  const char* name = "VELKOR_TEST_ENV_VALUE";
  auto set = [&](const char* value) {
#ifdef _WIN32
    ::SetEnvironmentVariableW(platform::win::wide(name).c_str(),
                              value ? platform::win::wide(value).c_str() : nullptr);
#else
    if (value) ::setenv(name, value, 1);
    else ::unsetenv(name);
#endif
  };
  for (const char* value : {"C:\\داده‌ها\\bin;/tmp/a b", ""}) {
    set(value);
    EXPECT_EQ(platform::environment_variable(name), std::optional<std::string>(value));
  }
  set(nullptr);
  EXPECT_EQ(platform::environment_variable(name), std::nullopt);
}

// --- resolver ---

TEST(PlatformResolver, LiteralsAndTheirTexts) {
  struct Case {
    const char* in;
    const char* text;  // nullptr: not a bare address
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"10.20.30.40", "10.20.30.40"},
      {"::1", "::1"},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1"},
      {"fe80::1:0:0:1", "fe80::1:0:0:1"},
      {"1.2.3", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.4/24", nullptr},
      {"fe80::1%1", nullptr},
      {"[::1]", nullptr},
      {" 127.0.0.1", nullptr},
      {"localhost", nullptr},
      {"", nullptr},
  };
  for (auto& c : cases) {
    auto a = platform::parse_ip_literal(c.in);
    if (!c.text) {
      EXPECT_FALSE(a) << c.in;
      continue;
    }
    ASSERT_TRUE(a) << c.in;
    EXPECT_EQ(a->text(), c.text);
    auto r = platform::resolve_host(c.in);
    ASSERT_TRUE(r) << c.in;
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ(r->front(), *a);
  }
}

TEST(PlatformResolver, LocalhostAndNamesNoResolverTakes) {
  auto r = platform::resolve_host("localhost");
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->empty());
  for (auto& a : *r) EXPECT_TRUE(a.text() == "127.0.0.1" || a.text() == "::1") << a.text();
  for (const char* bad : {"bad name", "a/b", "\xD9\x86\xD8\xA7\xD9\x85"}) {
    auto b = platform::resolve_host(bad);
    ASSERT_FALSE(b) << bad;
    EXPECT_FALSE(b.error().empty());
  }
}

// --- icmp ---

TEST(PlatformIcmp, EchoToLoopback) {
  auto r = platform::icmp_echo(*platform::parse_ip_literal("127.0.0.1"), 3s);
  if (r.outcome == platform::EchoOutcome::unavailable)
    GTEST_SKIP() << "this process may not send ICMP echo (" << r.detail
                 << "); allow its group in net.ipv4.ping_group_range or run it with CAP_NET_RAW";
  ASSERT_EQ(r.outcome, platform::EchoOutcome::reply) << r.detail;
  EXPECT_GE(r.rtt_ms, 1u);
}

// --- http ---

namespace {
// Holds a handler until the test lets it go, so the server can end cleanly.
struct Gate {
  std::atomic<bool> open{false};
  void wait() {
    for (int i = 0; i < 6000 && !open; ++i) std::this_thread::sleep_for(10ms);
  }
};

platform::HttpOutcome get(const std::string& url, std::chrono::milliseconds deadline, bool skip_body = false) {
  auto client = platform::HttpClient::create({"velkor-test/1", deadline});
  if (!client) return {};
  platform::HttpRequest req{"GET", url, {{"X-Probe", "1"}}, std::nullopt, skip_body};
  return client->send(req);
}
}  // namespace

TEST(PlatformHttp, ReplyHeadersAndBodyAsSent) {
  vt::LoopbackHttp server([](const vt::HttpRequest& req, vt::HttpConn& c) {
    if (req.target == "/moved")
      c.send(vt::LoopbackHttp::response(302, "Found", "", true, "Location: /elsewhere\r\n"));
    else
      c.send(vt::LoopbackHttp::response(200, "OK", "{\"ok\":true}", true, "X-One: 1\r\nX-Two: two\r\n"));
  });
  auto r = get(server.url("/x"), 10s);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.response->status, 200);
  EXPECT_TRUE(r.response->body_complete);
  EXPECT_EQ(r.response->body, "{\"ok\":true}");
  std::vector<std::string> names;
  for (auto& [n, v] : r.response->headers) names.push_back(n);
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[0], "X-One");
  EXPECT_EQ(names[1], "X-Two");
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].headers["user-agent"], "velkor-test/1");
  EXPECT_EQ(reqs[0].headers["x-probe"], "1");

  auto moved = get(server.url("/moved"), 10s);
  ASSERT_TRUE(moved.ok());
  EXPECT_EQ(moved.response->status, 302) << "redirects are not followed";

  auto skipped = get(server.url("/x"), 10s, true);
  ASSERT_TRUE(skipped.ok());
  EXPECT_FALSE(skipped.response->body_complete);
  EXPECT_TRUE(skipped.response->body.empty());
}

TEST(PlatformHttp, DeadlineEndsSilentAndTricklingServers) {
  Gate gate;
  vt::LoopbackHttp server([&](const vt::HttpRequest& req, vt::HttpConn& c) {
    if (req.target == "/trickle") {
      c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
      while (!gate.open && c.send("x")) std::this_thread::sleep_for(100ms);
    }
    gate.wait();  // "/silent": no answer at all
  });
  using clock = std::chrono::steady_clock;
  auto t0 = clock::now();
  auto silent = get(server.url("/silent"), 800ms);
  EXPECT_FALSE(silent.ok());
  EXPECT_EQ(silent.failure, platform::HttpFailure::transport);
  auto trickle = get(server.url("/trickle"), 800ms);
  ASSERT_TRUE(trickle.ok()) << "the head came in time";
  EXPECT_EQ(trickle.response->status, 200);
  EXPECT_FALSE(trickle.response->body_complete);
  // Far above the two deadlines, far below anything a hung wait would take.
  EXPECT_LT(clock::now() - t0, 30s);
  gate.open = true;
}

TEST(PlatformHttp, ConnectionRefusedAndBadHeaders) {
  int port;
  {
    vt::LoopbackHttp closed([](const vt::HttpRequest&, vt::HttpConn&) {});
    port = closed.port();
  }
  auto r = get("http://127.0.0.1:" + std::to_string(port) + "/", 10s);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.failure, platform::HttpFailure::transport);

  auto client = platform::HttpClient::create({"velkor-test/1", 10s});
  ASSERT_TRUE(client);
  platform::HttpRequest req{"GET", "http://127.0.0.1:1/", {{"X-Bad", "a\r\nInjected: 1"}}, std::nullopt, false};
  EXPECT_EQ(client->send(req).failure, platform::HttpFailure::bad_header);
}
