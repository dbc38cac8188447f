// The autostart entry: the program quoted by the system's rules, replaced, removed.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <thread>

#include "platform/autostart.h"
#include "platform/files.h"
#include "support/env.h"
#include "support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/windows/win.h"
#endif

namespace velkor::testing {
namespace {
namespace fs = std::filesystem;

struct Case {
  std::string program;
  std::string command;  // what the entry holds
};

#ifdef _WIN32
const Case kCases[] = {
    {"C:\\Program Files\\Velkor\\velkor.exe", "\"C:\\Program Files\\Velkor\\velkor.exe\" --background"},
    {"C:\\Users\\علی\\Velkor\\velkor.exe", "\"C:\\Users\\علی\\Velkor\\velkor.exe\" --background"},
    {"D:\\100% & more\\velkor.exe", "\"D:\\100% & more\\velkor.exe\" --background"},
};
#else
const Case kCases[] = {
    {"/opt/velkor/velkor", "/opt/velkor/velkor --background"},
    {"/opt/Velkor Games/velkor", "\"/opt/Velkor Games/velkor\" --background"},
    {"/home/علی/velkor", "/home/علی/velkor --background"},
    {"/tmp/100%/velkor", "/usr/bin/env /tmp/100%%/velkor --background"},
    // Escaped inside the quotes, then every backslash doubled for the entry's string value.
    {"/tmp/a\"b$c\\d`e/velkor", "\"/tmp/a\\\\\"b\\\\$c\\\\\\\\d\\\\`e/velkor\" --background"},
};
#endif

TEST(PlatformAutostart, WrittenReplacedAndRemoved) {
  TempDir tmp;
#ifndef _WIN32
  auto old_config = platform::environment_variable("XDG_CONFIG_HOME");
  set_env("XDG_CONFIG_HOME", platform::path_utf8(tmp / "config"));
#endif
  // A name of this run's own: under Wine the user's Run key is the prefix's, shared by runs.
  const std::string name = "VelkorTest-" + tmp.path().filename().string();
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.program);
    auto program = platform::path_from_utf8(c.program);
    EXPECT_EQ(platform::autostart_command(program, {"--background"}).value(), c.command);
    ASSERT_TRUE(platform::set_autostart(name, program, {"--background"}));
    EXPECT_EQ(platform::read_autostart(name), c.command);
  }
#ifdef _WIN32
  // A string value under the user's Run key, as the system's logon reads it.
  DWORD type = 0;
  EXPECT_EQ(::RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                           platform::win::wide(name).c_str(), RRF_RT_ANY, &type, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
#else
  auto entry = platform::read_file(tmp / "config" / "autostart" / (name + ".desktop"));
  ASSERT_TRUE(entry);
  EXPECT_EQ(*entry, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" + std::prev(std::end(kCases))->command +
                        "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
#endif
  // A line break would end the entry's line and start another.
  EXPECT_FALSE(platform::set_autostart(name, platform::path_from_utf8("/tmp/a\nExec=evil"), {"--background"}));
  EXPECT_FALSE(platform::set_autostart(name, kCases[0].program, {"a\nb"}));
  EXPECT_EQ(platform::read_autostart(name), std::prev(std::end(kCases))->command);

  ASSERT_TRUE(platform::remove_autostart(name));
  EXPECT_FALSE(platform::read_autostart(name));
  EXPECT_TRUE(platform::remove_autostart(name));  // none there is no failure
#ifndef _WIN32
  set_env("XDG_CONFIG_HOME", old_config);
#endif
}

#ifndef _WIN32
// The entry as a launcher reads it: GLib's own (`gio launch`) starts exactly the program
// with exactly its argument, whatever the program's folder is called.
TEST(PlatformAutostart, TheEntryLaunches) {
  if (std::system("command -v gio >/dev/null 2>&1") != 0) GTEST_SKIP() << "gio is not installed";
  TempDir tmp;
  auto old_config = platform::environment_variable("XDG_CONFIG_HOME");
  set_env("XDG_CONFIG_HOME", platform::path_utf8(tmp / "config"));
  int n = 0;
  for (const std::string folder : {"plain", "100%", "100% & more", "a\"b$c%d", "50%%"}) {
    SCOPED_TRACE(folder);
    auto dir = tmp / folder;
    fs::create_directories(dir);
    const auto out = tmp / ("out" + std::to_string(++n));
    const auto program = dir / "velkor";
    ASSERT_TRUE(platform::write_file_atomic(program, "#!/bin/sh\nprintf '%s|' \"$0\" \"$@\" > '" +
                                                         platform::path_utf8(out) + "'\n"));
    fs::permissions(program, fs::perms::owner_all);
    const std::string name = "VelkorLaunch" + std::to_string(n);
    ASSERT_TRUE(platform::set_autostart(name, program, {"--background"}));
    const auto entry = tmp / "config" / "autostart" / (name + ".desktop");
    ASSERT_EQ(std::system(("gio launch '" + platform::path_utf8(entry) + "' >/dev/null 2>&1").c_str()), 0);
    std::optional<std::string> said;
    for (int i = 0; i < 400; ++i) {
      said = platform::read_file(out, 4096);
      if (said && !said->empty()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(said && !said->empty()) << "the entry started nothing";
    EXPECT_EQ(*said, platform::path_utf8(program) + "|--background|");
  }
  set_env("XDG_CONFIG_HOME", old_config);
}
#endif

}  // namespace
}  // namespace velkor::testing
