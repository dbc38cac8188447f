// The update service against a loopback server and a key pair made here: only a
// package whose signature holds under the configured key ever replaces the program, and
// every refusal leaves the old program in place and working. The same table runs on
// Linux and on Windows (under Wine), where the program being replaced is running.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "platform/files.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/release.h"
#include "shell/update/minisign.h"
#include "shell/update/updater.h"
#include "support/child.h"
#include "support/engine_sim.h"
#include "support/env.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "update/minisign_keys.h"
#ifndef _WIN32
#include "support/netns.h"
#endif

namespace fs = std::filesystem;
using namespace velkor;
using namespace velkor::shell::update;
using velkor::testing::LoopbackHttp;
using velkor::testing::TempDir;
using velkor::testing::test_child_program;
using velkor::testing::TestSigner;

namespace {

const std::string kPlatform = platform::release_platform();
const std::string kOtherPlatform = kPlatform.rfind("windows", 0) == 0 ? "linux-x86_64" : "windows-x86_64";

// The program still starts and answers.
bool runs(const fs::path& program) {
  auto p = platform::Process::start(program, {"exit", "7"});
  if (!p) return false;
  auto st = (*p)->wait_for(std::chrono::seconds(60));
  if (!st) (*p)->kill();
  return st && st->code == 7;
}

// A package signed the way releases are: bound to its version and platform.
std::string release_sig(const TestSigner& key, const std::string& pkg, const std::string& version,
                        bool prehashed = true, const std::string& platform = kPlatform) {
  return base64_encode(key.sign(pkg, prehashed, release_comment(version, platform)));
}

std::string manifest(const std::string& version, const std::string& url, const std::string& signature_field) {
  json m = {{"version", version}, {"notes", "fixes"}, {"pub_date", "2026-12-01T00:00:00Z"},
            {"platforms", {{kPlatform, {{"url", url}, {"signature", signature_field}}}}}};
  return m.dump();
}

struct Served {
  std::string manifest;
  std::string package;
  bool truncate = false;  // announce the whole length, send half, hang up
};

class UpdateServer {
 public:
  explicit UpdateServer(Served s)
      : s_(std::move(s)), http_([this](const velkor::testing::HttpRequest& r, velkor::testing::HttpConn& c) {
          if (r.target == "/updates/latest.json") {
            c.send(LoopbackHttp::response(200, "OK", s_.manifest, true, "Content-Type: application/json\r\n"));
          } else if (r.target == "/pkg/velkor") {
            if (s_.truncate) {
              c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(s_.package.size()) +
                     "\r\nConnection: close\r\n\r\n" + s_.package.substr(0, s_.package.size() / 2));
            } else {
              c.send(LoopbackHttp::response(200, "OK", s_.package));
            }
          } else {
            c.send(LoopbackHttp::response(404, "Not Found", ""));
          }
        }) {}
  std::string url(const std::string& p) const { return http_.url(p); }
  Served& served() { return s_; }
  std::size_t requests() { return http_.requests().size(); }

 private:
  Served s_;
  LoopbackHttp http_;
};

class UpdaterTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifdef _WIN32
    target_ = dir_ / "velkor.exe";
#else
    target_ = dir_ / "velkor";
#endif
    // A real program stands for the one being updated: the tests' child, which exits with
    // the code it is given.
    fs::copy_file(test_child_program(), target_);
    old_ = velkor::testing::read_text(target_);
  }
  // A new build: the same program with a mark of its own at the end (both formats run
  // with bytes after the image).
  std::string new_build(const std::string& mark) const { return old_ + "\nnew build " + mark + "\n"; }
  Settings settings(const UpdateServer& srv, const TestSigner& trusted) const {
    return settings(srv.url("/updates/latest.json"), trusted);
  }
  Settings settings(const std::string& endpoint, const TestSigner& trusted) const {
    Settings s;
    s.endpoint = endpoint;
    s.pubkey_base64 = trusted.public_key_setting();
    s.current_version = "1.2.1";
    s.platform = kPlatform;
    s.target = target_;
    s.allow_plain_http = true;
    return s;
  }
  // Only the old program may remain in the folder, still working: no staged leftovers.
  void expect_untouched() const {
    EXPECT_TRUE(velkor::testing::read_text(target_) == old_) << "the program file was replaced";
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
    EXPECT_TRUE(runs(target_)) << "the old program no longer runs";
  }
  TempDir dir_;
  fs::path target_;
  std::string old_;
};

TEST_F(UpdaterTest, SignedPackageReplacesTheRunningProgram) {
  TestSigner key;
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    const std::string pkg = new_build(prehashed ? "ED" : "Ed");
    UpdateServer srv({"", pkg});
    srv.served().manifest = manifest("1.3.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "1.3.0", prehashed));
    Updater u(settings(srv, key));

    auto found = u.check();
    ASSERT_TRUE(found) << found.error();
    ASSERT_TRUE(found->has_value());
    EXPECT_EQ((*found)->version, "1.3.0");

    std::vector<Progress> events;
    auto staged = u.download(**found, [&](const Progress& p) { events.push_back(p); });
    ASSERT_TRUE(staged) << staged.error();
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front().kind, Progress::started);
    EXPECT_EQ(events.front().length, pkg.size());
    EXPECT_EQ(events.back().kind, Progress::finished);
    std::uint64_t sum = 0;
    for (std::size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].kind, Progress::chunk);
      sum += events[i].length.value_or(0);
    }
    EXPECT_EQ(sum, pkg.size());

    // The program being replaced is running, as it is when the page installs an update.
    auto running = platform::Process::start(target_, {"sleep"});
    ASSERT_TRUE(running) << running.error();
    ASSERT_TRUE(u.install(*staged));
    EXPECT_TRUE(velkor::testing::read_text(target_) == pkg) << "the package was not installed";
    EXPECT_FALSE(fs::exists(*staged));
    EXPECT_TRUE(runs(target_)) << "the new program does not run";
    (*running)->kill();
    (*running)->wait();

    // The next start removes the program that was moved aside (Windows keeps it there
    // while it runs); nothing else is left beside the program.
    ASSERT_TRUE(platform::finish_pending_replace(target_));
    EXPECT_FALSE(fs::exists(platform::replaced_program_path(target_)));
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_.path())) (void)e, ++files;
    EXPECT_EQ(files, 1);
    fs::remove(target_);
    fs::copy_file(test_child_program(), target_);  // the next round starts from the old program
  }
}

// On Windows the package is the signed setup program, in the user's data folder (the
// program's own folder is not theirs to write); it stays held from its check to its start
// and is started in its silent update mode. The program's folder is never touched.
TEST_F(UpdaterTest, TheSetupProgramIsStartedInsteadOfReplacingTheProgram) {
  TestSigner key;
  const std::string pkg = new_build("setup");
  UpdateServer srv({"", pkg});
  srv.served().manifest = manifest("1.3.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "1.3.0"));
  TempDir data;
  Settings s = settings(srv, key);
  s.install_by_setup = true;
  s.downloads = data.path() / "updates";
  fs::create_directories(s.downloads);
  velkor::testing::write_text(s.downloads / "Velkor-Setup-1.2.9-1.exe", "an earlier package");
  struct Start {
    fs::path file;
    std::vector<std::string> args;
    std::string content;
    bool swapped = false;  // another process changed or moved the file before its start
  };
  std::optional<Start> seen;
  s.start_setup = [&](const fs::path& file, const std::vector<std::string>& args) -> Result<void> {
    Start st{file, args, velkor::testing::read_text(file)};
#ifdef _WIN32
    std::error_code ec;
    fs::rename(file, fs::path(file) += ".swapped", ec);
    st.swapped = !ec;
    std::ofstream out(file, std::ios::binary | std::ios::app);
    st.swapped = st.swapped || static_cast<bool>(out);
#endif
    seen = st;
    return {};
  };
  Updater u(s);
  auto found = u.check();
  ASSERT_TRUE(found && found->has_value());
  auto staged = u.download(**found, {});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_EQ(staged->file.parent_path(), s.downloads);
  EXPECT_FALSE(fs::exists(s.downloads / "Velkor-Setup-1.2.9-1.exe")) << "an earlier package was left";
  ASSERT_TRUE(u.install(*staged));
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->file, staged->file);
  EXPECT_EQ(seen->args, kSetupUpdateArgs);
  EXPECT_TRUE(seen->content == pkg);
  EXPECT_FALSE(seen->swapped) << "the checked package could be changed before its start";
  expect_untouched();
}

// A swapped package never starts; a start the user declines (the UAC prompt) or that
// fails leaves the installed version as it was and says so.
TEST_F(UpdaterTest, TheSetupProgramNeverStartsUnverifiedAndAFailedStartChangesNothing) {
  TestSigner key;
  const std::string pkg = new_build("setup");
  struct Case {
    const char* name;
    std::string served;
    Result<void> start;
    const char* says;  // in the failure text; the install step's when the download passed
  };
  const Case cases[] = {
      {"swapped package", pkg + "swapped", {}, "امضا"},
      {"prompt declined", pkg, fail(platform::kElevationDeclined), "لغو شد"},
      {"start failed", pkg, fail("not a valid application"), "اجرا نشد"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer srv({"", c.served});
    srv.served().manifest = manifest("1.3.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "1.3.0"));
    TempDir data;
    Settings s = settings(srv, key);
    s.install_by_setup = true;
    s.downloads = data.path() / "updates";
    int starts = 0;
    s.start_setup = [&](const fs::path&, const std::vector<std::string>&) {
      ++starts;
      return c.start;
    };
    Updater u(s);
    auto found = u.check();
    ASSERT_TRUE(found && found->has_value());
    auto staged = u.download(**found, {});
    std::string error = staged ? "" : staged.error();
    if (staged) {
      auto installed = u.install(*staged);
      ASSERT_FALSE(installed);
      error = installed.error();
      EXPECT_NE(error.find("نسخهٔ فعلی Velkor بدون تغییر"), std::string::npos) << error;
      EXPECT_EQ(starts, 1);
    } else {
      EXPECT_EQ(starts, 0);
    }
    EXPECT_NE(error.find(c.says), std::string::npos) << error;
    EXPECT_TRUE(fs::is_empty(s.downloads)) << "a package was left in the data folder";
    expect_untouched();
  }
}

TEST_F(UpdaterTest, NothingIsInstalledUnlessTheSignatureHolds) {
  TestSigner trusted, stranger;
  const std::string pkg = new_build("refused");
  auto tamper_comment = [&](std::string sig) {
    auto at = sig.find("\ntrusted comment: ");  // not the untrusted one, which nothing signs
    sig.insert(at + 18, "x");
    return sig;
  };
  struct Case {
    const char* name;
    std::string signature_field;
    bool truncate = false;
  };
  const Case cases[] = {
      {"signature over other bytes", release_sig(trusted, pkg + "!", "9.0.0")},
      {"missing signature", ""},
      {"signature field not a signature", base64_encode("hello")},
      {"signed with another key", release_sig(stranger, pkg, "9.0.0")},
      {"trusted comment changed",
       base64_encode(tamper_comment(trusted.sign(pkg, true, release_comment("9.0.0", kPlatform))))},
      {"truncated download", release_sig(trusted, pkg, "9.0.0"), true},
      {"an older version", release_sig(trusted, pkg, "1.0.0")},
      {"another platform's package", release_sig(trusted, pkg, "9.0.0", true, kOtherPlatform)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer srv({"", pkg, c.truncate});
    srv.served().manifest = manifest("9.0.0", srv.url("/pkg/velkor"), c.signature_field);
    Updater u(settings(srv, trusted));
    auto found = u.check();
    if (found && found->has_value()) {
      auto staged = u.download(**found, {});
      EXPECT_FALSE(staged);
      if (staged) (void)u.install(*staged);
    }
    expect_untouched();
  }
}

// The manifest is unsigned: whoever controls it could offer an old, vulnerable
// package as new, or another platform's. Only the signed comment decides.
TEST_F(UpdaterTest, APackageSignedForAnotherVersionOrPlatformIsRefusedUnfetched) {
  TestSigner key;
  const std::string pkg = new_build("bound");
  auto sig = [&](const std::string& comment) { return base64_encode(key.sign(pkg, true, comment)); };
  struct Case {
    const char* name;
    std::string signature_field;
    const char* message_part;
  };
  const Case cases[] = {
      {"old release offered as new", release_sig(key, pkg, "1.1.0"), "نسخهٔ دیگری"},
      {"the running version offered as new", release_sig(key, pkg, "1.2.1"), "نسخهٔ دیگری"},
      {"another platform's package", release_sig(key, pkg, "1.3.0", true, kOtherPlatform), "سیستم دیگری"},
      {"comment without a version or platform", sig("timestamp:1700000000\tfile:velkor"), "مشخص نمی‌کند"},
      {"version named twice", sig("version:1.1.0 version:1.3.0 platform:" + kPlatform), "مشخص نمی‌کند"},
      {"platform as a prefix", sig("version:1.3.0 platform:" + kPlatform + "-old"), "سیستم دیگری"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpdateServer srv({"", pkg});
    auto staged = Updater(settings(srv, key)).download({"1.3.0", "", "", srv.url("/pkg/velkor"), c.signature_field}, {});
    ASSERT_FALSE(staged);
    EXPECT_NE(staged.error().find(c.message_part), std::string::npos) << staged.error();
    EXPECT_EQ(srv.requests(), 0u) << "the package was fetched";
    expect_untouched();
  }
  // The same package signed for what is offered passes: the refusals above are the binding.
  UpdateServer srv({"", pkg});
  auto staged = Updater(settings(srv, key)).download({"v1.3.0", "", "", srv.url("/pkg/velkor"),
                                                      release_sig(key, pkg, "1.3.0")}, {});
  ASSERT_TRUE(staged) << staged.error();
  fs::remove(*staged);
}

// A package signed for exactly the version offered is still refused when that version
// is not newer than the running one (1.2.1), before a byte is fetched.
TEST_F(UpdaterTest, AReleaseNoNewerThanTheRunningOneIsRefusedUnfetched) {
  TestSigner key;
  const std::string pkg = "#!/bin/sh\necho some program\n";
  const std::string not_newer = "بستهٔ به‌روزرسانی از نسخهٔ فعلی برنامه جدیدتر نیست و نصب نمی‌شود";
  for (const std::string version : {"1.2.1", "v1.2.1+build.7", "1.2.1-rc.1", "1.2.0", "1.1.9", "0.9.0"}) {
    SCOPED_TRACE(version);
    UpdateServer srv({"", pkg});
    auto staged = Updater(settings(srv, key)).download({version, "", "", srv.url("/pkg/velkor"),
                                                        release_sig(key, pkg, version)}, {});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), not_newer);
    EXPECT_EQ(srv.requests(), 0u) << "the package was fetched";
    expect_untouched();
  }
}

TEST_F(UpdaterTest, OnlyANewerVersionForThisPlatformIsOffered) {
  TestSigner key;
  struct Case {
    std::string body;
    bool ok;
    bool offered;
  };
  auto entry = [](const std::string& v, const std::string& platform) {
    return json{{"version", v}, {"platforms", {{platform, {{"url", "https://x/p"}, {"signature", "s"}}}}}}.dump();
  };
  const Case cases[] = {
      {entry("1.3.0", kPlatform), true, true},
      {entry("v1.2.2", kPlatform), true, true},
      {entry("1.2.1", kPlatform), true, false},
      {entry("1.2.0", kPlatform), true, false},
      {entry("1.2.1-rc.1", kPlatform), true, false},
      {entry("2.0.0", kOtherPlatform), true, false},
      {entry("one", kPlatform), false, false},
      {"{\"version\":\"2.0.0\"}", false, false},
      {"not json", false, false},
      {json{{"version", "2.0.0"}, {"platforms", {{kPlatform, {{"url", ""}}}}}}.dump(), false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    UpdateServer srv({c.body, ""});
    Updater u(settings(srv, key));
    auto r = u.check();
    ASSERT_EQ(r.ok(), c.ok) << (r ? "" : r.error());
    if (r) {
      EXPECT_EQ(r->has_value(), c.offered);
    }
  }
}

// A package past the cap or a server that goes quiet ends the download with its own
// message, and nothing is left beside the program.
TEST_F(UpdaterTest, DownloadLimitsEndTheTransfer) {
  TestSigner key;
  // Bound to the offered version and platform, so only the download can fail.
  const std::string sig = base64_encode(key.sign("a package", true, "version:9.0.0 platform:" + kPlatform));
  const std::string too_large = "بستهٔ به‌روزرسانی از اندازهٔ مجاز بزرگ‌تر است؛ دریافت لغو شد.";
  const std::string stalled = "سرور به‌روزرسانی دیگر داده‌ای نمی‌فرستد؛ دریافت متوقف شد. دوباره تلاش کنید.";
  const std::uint64_t cap = 1 << 20;
  std::atomic<bool> released{false};
  auto hold = [&] {
    while (!released) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  const std::string piece(64 * 1024, 'x');
  struct Row {
    const char* name;
    velkor::testing::HttpHandler serve;
    std::string message;
  };
  const std::vector<Row> rows = {
      {"endless body",
       [&](const velkor::testing::HttpRequest&, velkor::testing::HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         while (c.send(piece)) {
         }
       },
       too_large},
      {"announced past the cap",
       [&](const velkor::testing::HttpRequest&, velkor::testing::HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n");
         hold();
       },
       too_large},
      {"silent server", [&](const velkor::testing::HttpRequest&, velkor::testing::HttpConn&) { hold(); }, stalled},
      {"silent mid-body",
       [&](const velkor::testing::HttpRequest&, velkor::testing::HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + piece.substr(0, 500));
         hold();
       },
       stalled},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    released = false;
    std::string base;
    LoopbackHttp http([&](const velkor::testing::HttpRequest& r, velkor::testing::HttpConn& c) {
      if (r.target == "/updates/latest.json") c.send(LoopbackHttp::response(200, "OK", manifest("9.0.0", base + "/pkg", sig)));
      else row.serve(r, c);
    });
    struct Release {
      std::atomic<bool>& flag;
      ~Release() { flag = true; }
    } release{released};
    base = http.url("");
    Settings s = settings(http.url("/updates/latest.json"), key);
    s.package_limits = {cap, std::chrono::milliseconds(1500)};
    Updater u(s);
    auto found = u.check();
    ASSERT_TRUE(found && found->has_value());
    auto staged = u.download(**found, {});
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error(), row.message);
    expect_untouched();
  }
}

// The package's stall limit bounds a silence, not the transfer: a package that arrives
// slowly but steadily is installed whole.
TEST_F(UpdaterTest, SlowButSteadyPackageIsNotAStall) {
  TestSigner key;
  const std::string pkg = "#!/bin/sh\necho new program\n" + std::string(14 * 1024, 'z');
  std::string base;
  LoopbackHttp http([&](const velkor::testing::HttpRequest& r, velkor::testing::HttpConn& c) {
    if (r.target == "/updates/latest.json")
      c.send(LoopbackHttp::response(200, "OK", manifest("9.0.0", base + "/pkg", release_sig(key, pkg, "9.0.0"))));
    else LoopbackHttp::send_slowly(c, pkg, 1024, std::chrono::milliseconds(300));
  });
  base = http.url("");
  Settings s = settings(http.url("/updates/latest.json"), key);
  s.package_limits = {1 << 20, std::chrono::milliseconds(1500)};
  Updater u(s);
  auto found = u.check();
  ASSERT_TRUE(found && found->has_value());
  const auto started = std::chrono::steady_clock::now();
  auto staged = u.download(**found, {});
  ASSERT_TRUE(staged) << staged.error();
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
  ASSERT_TRUE(u.install(*staged));
  EXPECT_TRUE(velkor::testing::read_text(target_) == pkg) << "the package was not installed whole";
}

// A disk that fills up mid-download ends it with the reason; the old program stays.
TEST_F(UpdaterTest, AFullDiskLeavesTheOldProgram) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no per-process file size limit to fill the disk with";
#else
  TestSigner key;
  const std::string pkg = new_build("large") + std::string(300'000, 'z');
  UpdateServer srv({"", pkg});
  srv.served().manifest = manifest("9.0.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "9.0.0"));
  const Settings s = settings(srv, key);
  // In a child whose files cannot grow past 64 KiB: the write fails with EFBIG.
  auto refused = velkor::testing::run_in_child([&] {
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit rl{64 * 1024, 64 * 1024};
    if (::setrlimit(RLIMIT_FSIZE, &rl) != 0) return 3;
    Updater u(s);
    auto found = u.check();
    if (!found || !found->has_value()) return 4;
    auto staged = u.download(**found, {});
    if (staged) return 5;
    return staged.error().rfind("نوشتن فایل به‌روزرسانی ممکن نشد", 0) == 0 ? 0 : 6;
  });
  EXPECT_EQ(refused, 0);
  expect_untouched();
#endif
}

// An install the system refuses ends with the reason and puts nothing in the old
// program's place; on Windows the program moved aside comes back.
TEST_F(UpdaterTest, ARefusedInstallLeavesTheOldProgram) {
  TestSigner key;
  const std::string pkg = new_build("refused install");
  struct Row {
    const char* name;
    std::function<void(const fs::path& staged)> spoil;
    bool windows_only = false;
  };
  const fs::path old_place = platform::replaced_program_path(target_);
  const Row rows[] = {
      {"the staged file is gone", [](const fs::path& staged) { fs::remove(staged); }},
      // A folder where the program is moved aside cannot be removed or replaced.
      {"the place for the old program is taken",
       [&](const fs::path&) {
         fs::create_directories(old_place);
         velkor::testing::write_text(old_place / "held", "x");
       },
       true},
  };
  for (const auto& row : rows) {
#ifndef _WIN32
    if (row.windows_only) continue;  // POSIX replaces in one rename, with nothing moved aside
#endif
    SCOPED_TRACE(row.name);
    UpdateServer srv({"", pkg});
    srv.served().manifest = manifest("9.0.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "9.0.0"));
    Updater u(settings(srv, key));
    auto found = u.check();
    ASSERT_TRUE(found && found->has_value());
    auto staged = u.download(**found, {});
    ASSERT_TRUE(staged) << staged.error();
    row.spoil(*staged);
    auto installed = u.install(*staged);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().rfind("نصب به‌روزرسانی ممکن نشد: ", 0), 0u) << installed.error();
    EXPECT_FALSE(fs::exists(*staged));
    fs::remove_all(old_place);
    expect_untouched();
  }
}

// Without an update address nothing is looked up: the check answers "no update" at once.
// In a network namespace of its own an address would fail to resolve, so an answer
// without error shows that none was asked for.
TEST(UpdateCheck, NoAddressMeansNoLookup) {
  Settings s;
  s.current_version = "1.2.1";
  s.platform = kPlatform;
  auto none = Updater(s).check();
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(none->has_value());
#ifndef _WIN32
  auto seen = velkor::testing::in_netns([] {
    Settings n;
    n.current_version = "1.2.1";
    n.platform = kPlatform;
    auto without = Updater(n).check();
    n.endpoint = "https://updates.velkor.example/updates/latest.json";
    auto with = Updater(n).check();
    return std::string(without && !without->has_value() ? "quiet" : "asked") + "," + (with ? "answered" : "failed");
  });
  if (!seen) GTEST_SKIP() << "no network namespace here";
  EXPECT_EQ(*seen, "quiet,failed");
#endif
}

// Outside test runs only https is used, for the manifest and for the package.
TEST_F(UpdaterTest, PlainHttpIsRefusedOutsideTests) {
  TestSigner key;
  const std::string pkg = new_build("plain");
  UpdateServer srv({"", pkg});
  srv.served().manifest = manifest("9.0.0", srv.url("/pkg/velkor"), release_sig(key, pkg, "9.0.0"));
  Settings s = settings(srv, key);
  s.allow_plain_http = false;
  auto found = Updater(s).check();
  EXPECT_FALSE(found);
  auto staged = Updater(s).download({"9.0.0", "", "", srv.url("/pkg/velkor"), release_sig(key, pkg, "9.0.0")}, {});
  EXPECT_FALSE(staged);
  EXPECT_EQ(srv.requests(), 0u) << "a plain http address was asked";
  expect_untouched();
}

TEST(UpdateVersions, SemanticOrder) {
  const char* ascending[] = {"0.9.9", "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1", "1.0.0", "1.2.1", "1.10.0", "10.0.0"};
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto a = parse_version(ascending[i]), b = parse_version(ascending[i + 1]);
    ASSERT_TRUE(a && b) << ascending[i];
    EXPECT_LT(compare_versions(*a, *b), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_versions(*b, *a), 0);
  }
  for (const char* bad : {"", "1", "1.2", "1.2.x", "1..2", "01.2.3", "1.2.3-", "-1.2.3"})
    EXPECT_FALSE(parse_version(bad)) << bad;
  EXPECT_EQ(compare_versions(*parse_version("1.2.1+build.5"), *parse_version("1.2.1")), 0);
}

TEST(UpdateKeys, MalformedKeysAndSignaturesAreRejected) {
  TestSigner key;
  EXPECT_TRUE(parse_public_key_base64(key.public_key_setting()));
  EXPECT_TRUE(parse_public_key(key.public_key_file()));
  for (const std::string& bad : std::vector<std::string>{"", "!!!", base64_encode("untrusted comment: x\nAAAA\n"),
                                                         base64_encode("a\nb\nc\n")})
    EXPECT_FALSE(parse_public_key_base64(bad)) << bad;
  std::string sig = key.sign("data");
  EXPECT_TRUE(parse_signature(sig));
  EXPECT_FALSE(parse_signature(sig.substr(0, sig.rfind("trusted comment"))));
  // A comment ending in blanks or a CR verifies as signed and parses trimmed; so does a
  // file whose line breaks became CR LF after signing.
  auto pub = parse_public_key(key.public_key_file());
  ASSERT_TRUE(pub);
  for (const std::string comment : {"version:1.2.3 platform:linux-x86_64 ", "version:1.2.3 platform:linux-x86_64\r",
                                    "version:1.2.3 platform:linux-x86_64 \t"}) {
    SCOPED_TRACE(comment);
    std::string signed_text = key.sign("data", true, comment);
    std::string crlf;
    for (char c : signed_text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const auto& text : {signed_text, crlf}) {
      auto parsed = parse_signature(text);
      ASSERT_TRUE(parsed);
      EXPECT_TRUE(verify_trusted_comment(*parsed, *pub));
      auto release = parse_signed_release(parsed->trusted_comment);
      ASSERT_TRUE(release);
      EXPECT_EQ(release->version, "1.2.3");
      EXPECT_EQ(release->platform, "linux-x86_64");
    }
  }
  std::string other_alg = sig;
  other_alg.replace(other_alg.find('\n') + 1, 2, "QQ");
  EXPECT_FALSE(parse_signature(other_alg));
}

TEST(UpdateSettings, TestOverridesNeedTheTestFlag) {
  using velkor::testing::set_env;
  set_env("VELKOR_TEST_UPDATE_ENDPOINT", "http://127.0.0.1:9/updates/latest.json");
  set_env("VELKOR_TEST_MODE", std::nullopt);
  auto s = default_settings();
  EXPECT_NE(s.endpoint, "http://127.0.0.1:9/updates/latest.json");
  EXPECT_FALSE(s.allow_plain_http);
  // The package keeps the engine download's bounds: 512 MiB, 30 s without a byte.
  EXPECT_EQ(s.package_limits.max_bytes, 512ull * 1024 * 1024);
  EXPECT_EQ(s.package_limits.stall, std::chrono::seconds(30));
  set_env("VELKOR_TEST_MODE", "1");
  s = default_settings();
  EXPECT_EQ(s.endpoint, "http://127.0.0.1:9/updates/latest.json");
  EXPECT_TRUE(s.allow_plain_http);
  set_env("VELKOR_TEST_MODE", std::nullopt);
  set_env("VELKOR_TEST_UPDATE_ENDPOINT", std::nullopt);
}

}  // namespace
