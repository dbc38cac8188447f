// The watch of a connected tunnel through velkor-headless with the stand-in engine:
// the engine's tunnel is taken down behind the program's back (its "tunnel.up" goes),
// and the program notices, reports and brings it back or gives it up.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <iostream>
#include <optional>

#include "connect/rig.h"

namespace velkor {
namespace {
namespace fs = std::filesystem;
using namespace velkor::testing;
using namespace std::chrono_literals;

// get_preferences with every other preference at its default.
std::string prefs_json(bool auto_reconnect) {
  return std::string(R"({"autoReconnect":)") + (auto_reconnect ? "true" : "false") +
         R"(,"ipv6ThroughTunnel":true,"failover":false,"startAtLogin":false,"connectOnStart":false,"killSwitch":false,"notifications":true})";
}

const std::string kInterval = "VELKOR_TEST_WATCH_INTERVAL_MS=200";

std::vector<std::string> watch_env(const std::string& backoff, std::vector<std::string> more) {
  more.push_back(kInterval);
  more.push_back("VELKOR_TEST_RECONNECT_BACKOFF_MS=" + backoff);
  return more;
}

struct WatchRig : Rig {
  explicit WatchRig(const std::string& backoff = "50,50,50,50,50,50", std::vector<std::string> env = {})
      : Rig(/*engine_installed=*/true, watch_env(backoff, std::move(env)), /*serve=*/false) {}
  void connect_up() { ASSERT_EQ(connect(server_id).value("ok", json()), "connected"); }
  std::size_t count(const std::string& event) {
    auto e = tunnel_events();
    return std::count(e.begin(), e.end(), event);
  }
  // Waits until pred holds on what the core printed so far.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds timeout = 30s) {
    return eventually([&] {
      pump();
      return pred();
    }, timeout);
  }
  bool wait_events(const std::vector<std::string>& want) {
    return until([&] { return tunnel_events() == want; });
  }
  // The tray's line follows the event it goes with: wait for it as well.
  bool wait_tooltips(const std::vector<std::string>& want) {
    return until([&] { return tooltips() == want; });
  }
  std::vector<int> reconnect_attempts() {
    std::vector<int> out;
    for (auto& n : core->notices())
      if (n.value("event", "") == "tunnel-reconnect") {
        EXPECT_EQ(n["payload"]["max"], 6);
        out.push_back(n["payload"]["attempt"]);
      }
    return out;
  }
  // What the core said when it gave the tunnel up ("tunnel-lost" payloads).
  std::vector<json> losses() {
    std::vector<json> out;
    for (auto& n : core->notices())
      if (n.value("event", "") == "tunnel-lost") out.push_back(n["payload"]);
    return out;
  }
  std::size_t engine_calls(const std::string& what) { return machine.calls_of("wiresock-connect-cli.exe", what).size(); }
  void drop() { machine.remove_knob("tunnel.up"); }
};

TEST(Watch, DropIsSeenAndRepairedThroughTheSameConnect) {
  WatchRig rig;
  rig.connect_up();
  rig.drop();
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "connected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.reconnect_attempts(), std::vector<int>{1});
  EXPECT_TRUE(rig.wait_tooltips(std::vector<std::string>{"Velkor — متصل", "Velkor — در حال اتصال مجدد…", "Velkor — متصل"})) << dump_compact(json(rig.tooltips()));
  // The profile was derived and imported again, and deleted again.
  EXPECT_EQ(rig.engine_calls("import"), 2u);
  EXPECT_EQ(rig.engine_calls("connect"), 2u);
  EXPECT_NE(testing::read_text(rig.machine.state() / "profiles" / "velkor").find("AllowedApps = game.exe"),
            std::string::npos);
  const std::string id = std::to_string(rig.server_id);
  EXPECT_EQ(rig.log({"tunnel.watch", "tunnel.reconnect"}),
            (std::vector<std::string>{"WARN tunnel.watch.drop state=Disconnected server_id=" + id,
                                      "INFO tunnel.reconnect.attempt attempt=1 server_id=" + id,
                                      "INFO tunnel.reconnect.success attempt=1 server_id=" + id}));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["state"], "connected");

  // The watch goes on after the repair.
  rig.drop();
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "connected", "connecting", "connected"}));
  EXPECT_EQ(rig.reconnect_attempts(), (std::vector<int>{1, 1}));
  rig.expect_clean();
}

// With reconnect off a drop is one reset and "disconnected". Two "error" answers in a
// row are a drop too; "connecting" is not.
TEST(Watch, WithoutReconnectADropResetsOnce) {
  struct Row {
    const char* name;
    std::string knob, content, seen;
  } rows[] = {
      {"engine says disconnected", "", "", "Disconnected"},
      {"engine fails twice", "status.code", "1", "Error"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WatchRig rig;
    EXPECT_EQ(dump_compact(rig.core->call("get_preferences")["ok"]), prefs_json(true));
    EXPECT_EQ(dump_compact(rig.core->call("set_preferences", {{"autoReconnect", false}})["ok"]),
              prefs_json(false));
    rig.connect_up();
    // Answers "connecting" for several intervals are no drop.
    rig.machine.knob("status.out", "Status: Connecting\n");
    rig.pump(1s);
    rig.machine.remove_knob("status.out");
    EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"connected"});

    if (row.knob.empty()) rig.drop();
    else rig.machine.knob(row.knob, row.content);
    ASSERT_TRUE(rig.wait_events({"connected", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
    EXPECT_TRUE(rig.wait_tooltips(std::vector<std::string>{"Velkor — متصل", "Velkor — قطع"})) << dump_compact(json(rig.tooltips()));
    EXPECT_TRUE(contains(rig.log({"tunnel.watch"}),
                         "WARN tunnel.watch.drop state=" + row.seen + " server_id=" + std::to_string(rig.server_id)));
    EXPECT_TRUE(rig.log({"tunnel.reconnect"}).empty());
    auto losses = rig.losses();
    ASSERT_EQ(losses.size(), 1u);
    EXPECT_EQ(losses[0]["attempts"], 0);
    EXPECT_NE(losses[0]["message"].get<std::string>().find("اتصال مجدد خودکار خاموش است"), std::string::npos);
    EXPECT_EQ(rig.engine_calls("disconnect"), 2u);  // the connect's own, then the one reset
    EXPECT_EQ(rig.engine_calls("import"), 1u);
    EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], nullptr);
    // The reset ended the watch: no more status calls.
    auto asked = rig.engine_calls("status");
    std::this_thread::sleep_for(800ms);
    EXPECT_EQ(rig.engine_calls("status"), asked);
    rig.expect_clean();
  }
}

// The drop rule over a run of answers, one per status call: an error between good
// answers is forgiven, two in a row are a drop; "connecting" counts from its first
// answer in a row, so short spells of it add up to nothing.
TEST(Watch, DropRuleOverARunOfAnswers) {
  const std::string ok = "Status: Connected", error = "Status: Unknown", connecting = "Status: Connecting";
  // Short spells of "connecting" that together last longer than a connect may take (3 s).
  std::vector<std::string> spells;
  for (int i = 0; i < 8; ++i) spells.insert(spells.end(), {connecting, connecting, ok});
  struct Row {
    const char* name;
    std::vector<std::string> answers;
    std::string drop;  // the state the drop is logged with, "" for none
  } rows[] = {
      {"error, ok, error, ok", {error, ok, error, ok}, ""},
      {"error, error", {error, error}, "Error"},
      {"ok, error, ok, error, error", {ok, error, ok, error, error}, "Error"},
      {"connecting, connecting, ok, eight times", spells, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WatchRig rig("50,50,50,50,50,50", {"VELKOR_TEST_CONNECT_WAIT_MS=3000"});
    ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
    rig.connect_up();
    std::string seq;
    for (const auto& a : row.answers) seq += a + "\n";
    rig.machine.knob("status.seq", seq);
    const fs::path left = rig.machine.state() / "status.seq";
    // Every answer given, or a drop came first.
    ASSERT_TRUE(rig.until([&] {
      std::error_code ec;  // the stand-in may be rewriting it
      return fs::file_size(left, ec) == 0 || !rig.log({"tunnel.watch"}).empty();
    }));
    const std::string drop_line = "WARN tunnel.watch.drop state=" + row.drop + " server_id=" + std::to_string(rig.server_id);
    if (row.drop.empty()) {
      rig.pump(1s);  // a few more answers, all good
      EXPECT_EQ(rig.tunnel_events(), std::vector<std::string>{"connected"});
      EXPECT_TRUE(rig.log({"tunnel.watch"}).empty());
      // Still watched: a status call may be running. Disconnect, and let the last one end.
      EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
      EXPECT_TRUE(eventually([&] { return stray_processes(rig.machine.state(), rig.core->pid()).empty(); }, 10s));
    } else {
      ASSERT_TRUE(rig.wait_events({"connected", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
      EXPECT_EQ(rig.log({"tunnel.watch"}), std::vector<std::string>{drop_line});
    }
    rig.expect_clean();
  }
}

// A stop during the wait before a try ends the reconnecting: no try follows.
TEST(Watch, StopDuringTheBackOffEndsAllTries) {
  for (const std::string how : {"disconnect", "logout", "tray"}) {
    SCOPED_TRACE(how);
    WatchRig rig("1500,50,50,50,50,50");
    rig.connect_up();
    rig.drop();
    ASSERT_TRUE(rig.until([&] { return rig.reconnect_attempts() == std::vector<int>{1}; }));
    if (how == "tray") rig.core->tray("disconnect");
    else ASSERT_TRUE(rig.core->call(how).contains("ok"));
    rig.pump(2500ms);  // past the wait
    EXPECT_TRUE(rig.log({"tunnel.reconnect"}).empty());
    EXPECT_EQ(rig.engine_calls("import"), 1u);
    EXPECT_EQ(rig.reconnect_attempts(), std::vector<int>{1});
    EXPECT_TRUE(rig.losses().empty());  // a stop is no loss
    std::vector<std::string> want{"connected", "connecting"};
    if (how != "logout") want.push_back("disconnected");  // sign-out sends no event
    EXPECT_EQ(rig.tunnel_events(), want);
    rig.expect_clean();
  }
}

TEST(Watch, SixFailedTriesGiveUpCleanly) {
  WatchRig rig("20,20,20,20,20,20");
  rig.connect_up();
  rig.machine.knob("connect.code", "1");
  rig.machine.knob("connect.err", "failed to connect: handshake did not complete\n");
  rig.drop();
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.reconnect_attempts(), (std::vector<int>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(rig.engine_calls("connect"), 7u);
  auto lines = rig.log({"tunnel.reconnect"});
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[5], "INFO tunnel.reconnect.attempt attempt=6 server_id=" + std::to_string(rig.server_id));
  EXPECT_EQ(lines[6], "WARN tunnel.reconnect.gave_up reason=tries attempts=6 server_id=" + std::to_string(rig.server_id));
  EXPECT_TRUE(rig.wait_tooltips(std::vector<std::string>{"Velkor — متصل", "Velkor — در حال اتصال مجدد…", "Velkor — قطع"})) << dump_compact(json(rig.tooltips()));
  // Why, with the last try's own failure, for the page to keep.
  auto losses = rig.losses();
  ASSERT_EQ(losses.size(), 1u);
  const std::string why = "اتصال مجدد پس از ۶ تلاش برقرار نشد: برقراری اتصال ناموفق بود: ";
  EXPECT_EQ(losses[0]["message"].get<std::string>().substr(0, why.size()), why) << losses[0]["message"];
  EXPECT_EQ(losses[0]["attempts"], 6);
  EXPECT_GT(losses[0]["at"].get<std::uint64_t>(), 1'700'000'000'000u);
  EXPECT_EQ(dump_compact(rig.core->call("session_info")["ok"]),
            R"({"state":"disconnected","since":null,"server_id":null,"endpoint_host":null})");
  rig.expect_clean();
}

TEST(Watch, DeletedConfigurationGivesUpAtOnce) {
  WatchRig rig("20,1500,50,50,50,50");
  rig.connect_up();
  rig.machine.knob("connect.code", "1");
  rig.drop();
  ASSERT_TRUE(rig.until([&] { return rig.reconnect_attempts() == std::vector<int>{1, 2}; }));
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", rig.server_id}}).contains("ok"));
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.engine_calls("connect"), 2u);  // the first connect and try 1 only
  EXPECT_TRUE(contains(rig.log({"tunnel.reconnect"}),
                       "WARN tunnel.reconnect.gave_up reason=config_gone server_id=" + std::to_string(rig.server_id)));
  auto losses = rig.losses();
  ASSERT_EQ(losses.size(), 1u);
  EXPECT_NE(losses[0]["message"].get<std::string>().find("حذف شده"), std::string::npos);
  rig.expect_clean();
}

// A server deleted while a reconnect try imports its profile stays gone: the try
// brings nothing up, and its id never goes to the next server saved.
TEST(Watch, ServerDeletedDuringAReconnectTryStaysGone) {
  WatchRig rig;
  rig.connect_up();
  rig.machine.knob("import.delay", "1.5");
  rig.drop();
  // The try's reset has cleared the record and its import is under way.
  ASSERT_TRUE(rig.until([&] { return rig.engine_calls("import") == 2; }));
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", rig.server_id}}).contains("ok"));
  const std::int64_t next = rig.save("Paris", testing::kStandInConf);
  EXPECT_NE(next, rig.server_id);
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], nullptr);
  EXPECT_FALSE(fs::exists(rig.machine.state() / "tunnel.up"));
  rig.expect_clean();
  // After a restart the freed id is still not given out again.
  ASSERT_TRUE(rig.core->call("dev_delete_config", {{"id", next}}).contains("ok"));
  EXPECT_EQ(rig.core->close_and_wait(), 0);
  Headless again(rig.machine.options("http://127.0.0.1:9/"));
  auto r = again.call("dev_save_config", {{"id", nullptr}, {"name", "Oslo"}, {"country", "NO"}, {"conf", testing::kStandInConf}});
  EXPECT_EQ(r["ok"]["id"], next + 1);
  EXPECT_EQ(again.close_and_wait(), 0);
}

// A connect to another server that fails before it touches the tunnel leaves the live
// tunnel as it was, still watched: a later drop is seen and repaired.
TEST(Watch, FailedConnectElsewhereKeepsTheWatch) {
  WatchRig rig;
  rig.connect_up();
  EXPECT_EQ(rig.connect(rig.server_id + 100).value("err", ""), "این کانفیگ دیگر وجود ندارد");
  EXPECT_EQ(rig.log({"tunnel.watch.kept"}),
            std::vector<std::string>{"INFO tunnel.watch.kept server_id=" + std::to_string(rig.server_id)});
  rig.drop();
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "connected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.engine_calls("import"), 2u);
  EXPECT_EQ(rig.core->call("session_info")["ok"]["server_id"], rig.server_id);
  // Still watched: a status call may be running. Disconnect, and let the last one end.
  EXPECT_EQ(rig.core->call("disconnect").value("ok", json()), "disconnected");
  EXPECT_TRUE(eventually([&] { return stray_processes(rig.machine.state(), rig.core->pid()).empty(); }, 10s));
  rig.expect_clean();
}

#ifndef _WIN32
// A folder that takes no new entry while this lives: mode bits for an ordinary user, the
// immutable flag as well under root, whose powers pass over mode bits.
class SealedFolder {
 public:
  explicit SealedFolder(fs::path dir) : dir_(std::move(dir)) {
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec);
    if (::geteuid() == 0) immutable_ = set_immutable(true);
  }
  ~SealedFolder() {
    if (immutable_) set_immutable(false);
    fs::permissions(dir_, fs::perms::owner_all);
  }
  // False where neither way holds here (a file system without the flag under root).
  bool sealed() const {
    const fs::path probe = dir_ / "probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) return true;
    ::close(fd);
    ::unlink(probe.c_str());
    return false;
  }

 private:
  bool set_immutable(bool on) const {
    int fd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ok && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return ok;
  }
  fs::path dir_;
  bool immutable_ = false;
};
#endif

// A preference whose save fails is not taken: the command says so, the old value is
// still the one read back, and the watch still follows it.
TEST(Watch, PreferenceThatCannotBeSavedChangesNothing) {
  struct Row {
    const char* name;
    bool stored;  // the value in memory and on disk before the failing save
  };
  std::vector<Row> rows = {{"a folder at the file's path", true}};
#ifndef _WIN32  // Windows folders have no bit that refuses new files to their owner
  rows.push_back({"a read-only data folder", false});
#endif
  const std::string failed = "ذخیرهٔ تنظیمات ناموفق بود: ";
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    WatchRig rig;
    const fs::path file = rig.machine.data() / "preferences.json";
    if (!row.stored) {
      ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
    }
    const std::string on_disk = row.stored ? "" : testing::read_text(file);
    {
#ifndef _WIN32
      std::optional<SealedFolder> seal;
#endif
      if (row.stored) {
        fs::create_directory(file);
      } else {
#ifndef _WIN32
        seal.emplace(rig.machine.data());
        if (!seal->sealed()) {
          std::cout << "skipped: this file system cannot refuse root a new file\n";
          continue;
        }
#endif
      }
      auto r = rig.core->call("set_preferences", {{"autoReconnect", !row.stored}});
      EXPECT_EQ(r.value("err", "").rfind(failed, 0), 0u) << r.dump();
      EXPECT_EQ(rig.core->call("get_preferences")["ok"]["autoReconnect"], row.stored);
    }
    if (!row.stored) {
      EXPECT_EQ(testing::read_text(file), on_disk);
    }

    // Connected and dropped: the old value decides between a reconnect and a give-up.
    rig.connect_up();
    rig.drop();
    const std::vector<std::string> want = row.stored ? std::vector<std::string>{"connected", "connecting", "connected"}
                                                     : std::vector<std::string>{"connected", "disconnected"};
    EXPECT_TRUE(rig.wait_events(want)) << dump_compact(json(rig.tunnel_events()));
    EXPECT_EQ(rig.log({"tunnel.reconnect"}).empty(), !row.stored);
    rig.expect_clean();
  }
}

// Reconnect turned off during the wait before a try: no try runs, the tunnel is given up.
TEST(Watch, ReconnectTurnedOffDuringTheBackOffRunsNoTry) {
  WatchRig rig("1500,50,50,50,50,50");
  rig.connect_up();
  rig.drop();
  ASSERT_TRUE(rig.until([&] { return rig.reconnect_attempts() == std::vector<int>{1}; }));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
  ASSERT_TRUE(rig.wait_events({"connected", "connecting", "disconnected"})) << dump_compact(json(rig.tunnel_events()));
  EXPECT_EQ(rig.engine_calls("import"), 1u);
  EXPECT_TRUE(rig.log({"tunnel.reconnect.attempt"}).empty());
  rig.expect_clean();
}

// "Connecting" for longer than a connect may take counts as a drop, not as health.
TEST(Watch, ConnectingLongerThanAConnectMayTakeIsADrop) {
  Rig rig(/*engine_installed=*/true, {kInterval, "VELKOR_TEST_CONNECT_WAIT_MS=3000"}, /*serve=*/false);
  ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
  ASSERT_EQ(rig.connect(rig.server_id).value("ok", json()), "connected");
  rig.machine.knob("status.out", "Status: Connecting\n");
  ASSERT_TRUE(eventually([&] {
    rig.pump();
    return rig.tunnel_events() == std::vector<std::string>{"connected", "disconnected"};
  })) << dump_compact(json(rig.tunnel_events()));
  EXPECT_TRUE(contains(rig.log({"tunnel.watch"}),
                       "WARN tunnel.watch.drop state=Connecting server_id=" + std::to_string(rig.server_id)));
  rig.expect_clean();
}

// The preference: stored user-only, read at the next start, a damaged file kept aside.
TEST(Watch, PreferenceIsStoredAndCheckedLikeTheOtherDataFiles) {
  WatchRig rig;
  const std::string unknown = "آرگومان «volume» برای دستور «set_preferences» شناخته نشده است.";
  EXPECT_EQ(rig.core->call("set_preferences", {{"autoReconnect", false}, {"volume", 3}}).value("err", ""), unknown);
  EXPECT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", "no"}}).contains("err"));
  EXPECT_TRUE(rig.core->call("set_preferences", json::object()).contains("err"));
  EXPECT_FALSE(fs::exists(rig.machine.data() / "preferences.json"));
  ASSERT_TRUE(rig.core->call("set_preferences", {{"autoReconnect", false}}).contains("ok"));
  auto file = rig.machine.data() / "preferences.json";
  EXPECT_EQ(testing::read_text(file), "{\n  \"autoReconnect\": false,\n  \"ipv6ThroughTunnel\": true,\n  \"failover\": false,\n"
                                      "  \"startAtLogin\": false,\n  \"connectOnStart\": false,\n  \"killSwitch\": false,\n  \"notifications\": true\n}");
#ifndef _WIN32  // mode bits; Windows access lists are the platform suite's to check
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
  EXPECT_EQ(rig.core->close_and_wait(), 0);

  Headless again(rig.machine.options("http://127.0.0.1:9/"));
  EXPECT_EQ(dump_compact(again.call("get_preferences")["ok"]), prefs_json(false));
  EXPECT_EQ(again.close_and_wait(), 0);

  testing::write_text(file, "{\"autoReconnect\": 1}");
  Headless third(rig.machine.options("http://127.0.0.1:9/"));
  EXPECT_EQ(dump_compact(third.call("get_preferences")["ok"]), prefs_json(true));
  EXPECT_FALSE(fs::exists(file));
  bool kept = false;
  for (auto& e : fs::directory_iterator(rig.machine.data()))
    kept |= e.path().filename().string().rfind("preferences.json.corrupt-", 0) == 0;
  EXPECT_TRUE(kept);
}

}  // namespace
}  // namespace velkor
