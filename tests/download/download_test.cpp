// Streaming download and file digest against a scripted loopback server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/digest.h"
#include "platform/download.h"
#include "support/loopback_http.h"
#include "support/temp_dir.h"
#include "support/wine.h"

#ifdef _WIN32
#include "platform/windows/win.h"
#endif

namespace velkor {
namespace {
namespace fs = std::filesystem;
using platform::DownloadFault;
using testing::HttpConn;
using testing::HttpRequest;
using testing::LoopbackHttp;
using testing::TempDir;

const std::string kAgent = "Velkor-Desktop/1.2.1";

// The system's own text for a file error: strerror on POSIX, FormatMessage on Windows.
#ifdef _WIN32
const std::string kNoSuchFile = platform::win::error_text(ERROR_FILE_NOT_FOUND);
const std::string kNoSuchFolder = platform::win::error_text(ERROR_PATH_NOT_FOUND);
const std::string kIsAFolder = platform::win::error_text(ERROR_ACCESS_DENIED);
#else
const std::string kNoSuchFile = "No such file or directory";
const std::string kNoSuchFolder = kNoSuchFile;
const std::string kIsAFolder = "Is a directory";
#endif

std::string payload(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 251);
  return s;
}

struct Case {
  const char* name;
  std::function<void(const HttpRequest&, HttpConn&)> serve;
  DownloadFault fault;
  long status;            // final status seen, 0 when none
  std::uint64_t length;   // announced length
  std::string body;       // file contents when the download succeeds
  bool replaced;          // the old file was taken away (a failed download then leaves none)
};

const std::string kBody = payload(200);

std::vector<Case> cases() {
  auto plain = [](int status, const char* reason, std::string body, bool with_length) {
    return [=](const HttpRequest&, HttpConn& c) { c.send(LoopbackHttp::response(status, reason, body, with_length)); };
  };
  return {
      {"length_announced", plain(200, "OK", kBody, true), DownloadFault::none, 200, 200, kBody, true},
      {"no_length_close_delimited", plain(200, "OK", kBody, false), DownloadFault::none, 200, 0, kBody, true},
      {"chunked",
       [](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
         c.send("64\r\n" + kBody.substr(0, 100) + "\r\n64\r\n" + kBody.substr(100) + "\r\n0\r\n\r\n");
       },
       DownloadFault::none, 200, 0, kBody, true},
      {"empty_body", plain(200, "OK", "", true), DownloadFault::none, 200, 0, "", true},
      {"not_found_with_body", plain(404, "Not Found", "<html>gone</html>", true), DownloadFault::stopped, 404, 17, "",
       false},
      {"server_error_empty", plain(500, "Internal Server Error", "", true), DownloadFault::stopped, 500, 0, "", false},
      {"redirect_followed",
       [](const HttpRequest& r, HttpConn& c) {
         if (r.target == "/file") c.send(LoopbackHttp::response(200, "OK", kBody, true));
         else c.send(LoopbackHttp::response(302, "Found", "moved elsewhere", true, "Location: /file\r\n"));
       },
       DownloadFault::none, 200, 200, kBody, true},
      {"redirect_to_missing",
       [](const HttpRequest& r, HttpConn& c) {
         if (r.target == "/file") c.send(LoopbackHttp::response(404, "Not Found", "", true));
         else c.send(LoopbackHttp::response(301, "Moved Permanently", "", true, "Location: /file\r\n"));
       },
       DownloadFault::stopped, 404, 0, "", false},
      {"dropped_mid_body",
       [](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
         c.send(kBody.substr(0, 120));
       },
       DownloadFault::body, 200, 1000, "", true},
      {"dropped_before_body",
       [](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n");
       },
       DownloadFault::body, 200, 1000, "", true},
      {"chunked_cut_off",
       [](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n");
         c.send("64\r\n" + kBody.substr(0, 100) + "\r\n64\r\n" + kBody.substr(100, 10));
       },
       DownloadFault::body, 200, 0, "", true},
      {"garbage_instead_of_http", [](const HttpRequest&, HttpConn& c) { c.send("hello there\r\n\r\n"); },
       DownloadFault::network, 0, 0, "", false},
  };
}

TEST(Download, ServerBehaviours) {
  for (const auto& tc : cases()) {
    SCOPED_TRACE(tc.name);
    // Wine's WinHTTP ends a cut-off chunked body as if it were whole.
    if (std::string(tc.name) == "chunked_cut_off" && testing::under_wine()) {
      std::cout << "skipped under Wine: " << tc.name << "\n";
      continue;
    }
    TempDir dir;
    LoopbackHttp server(tc.serve);
    fs::path dest = dir / "wiresock-setup.exe";
    testing::write_text(dest, "old installer");  // replaced, never appended to

    std::vector<platform::DownloadHead> heads;
    std::vector<std::uint64_t> pieces;
    platform::DownloadEvents ev;
    ev.on_head = [&](const platform::DownloadHead& h) {
      heads.push_back(h);
      // The caller inspects the file's absence while deciding.
      return h.status < 400;
    };
    ev.on_piece = [&](std::uint64_t n) { pieces.push_back(n); };
    auto r = platform::download_to_file(server.url("/setup"), dest, kAgent, ev);

    EXPECT_EQ(r.fault, tc.fault) << r.error;
    EXPECT_EQ(r.head.status, tc.status);
    if (tc.status != 0) {
      ASSERT_EQ(heads.size(), 1u);
      EXPECT_EQ(heads[0].length, tc.length);
    } else {
      EXPECT_TRUE(heads.empty());
    }
    if (!r.ok()) {
      EXPECT_FALSE(r.error.empty());
    }
    for (std::size_t i = 1; i < pieces.size(); ++i) EXPECT_GT(pieces[i], pieces[i - 1]);
    if (!pieces.empty()) {
      EXPECT_EQ(pieces.back(), r.written);
    }
    if (tc.fault == DownloadFault::none) {
      EXPECT_EQ(testing::read_text(dest), tc.body);
      EXPECT_EQ(r.written, tc.body.size());
    }
    if (!tc.replaced) {
      // Declined before the file was made: the old one is untouched.
      EXPECT_EQ(testing::read_text(dest), "old installer");
    } else if (!r.ok()) {
      EXPECT_FALSE(fs::exists(dest));  // no partial file stays
    }
    for (const auto& req : server.requests()) {
      EXPECT_EQ(req.method, "GET");
      EXPECT_EQ(req.headers.at("user-agent"), kAgent);
    }
  }
}

TEST(Download, StatusTextsNameCodeAndReason) {
  platform::DownloadHead h{404, "Not Found", 0};
  EXPECT_EQ(h.status_text(), "404 Not Found");
  EXPECT_EQ(h.status_error(), "HTTP status client error (404 Not Found)");
  h = {503, "", 0};
  EXPECT_EQ(h.status_text(), "503");
  EXPECT_EQ(h.status_error(), "HTTP status server error (503)");
}

TEST(Download, OneBytePiecesReportEveryPiece) {
  TempDir dir;
  LoopbackHttp server([](const HttpRequest&, HttpConn& c) {
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 200\r\nConnection: close\r\n\r\n");
    for (char ch : kBody) {
      c.send(&ch, 1);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  });
  std::vector<std::uint64_t> pieces;
  platform::DownloadEvents ev;
  ev.on_piece = [&](std::uint64_t n) { pieces.push_back(n); };
  auto r = platform::download_to_file(server.url("/"), dir / "f", kAgent, ev);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(testing::read_text(dir / "f"), kBody);
  EXPECT_GT(pieces.size(), 20u);  // arrived in many pieces, each reported
  EXPECT_EQ(pieces.back(), 200u);
}

TEST(Download, RequestFailuresMakeNoFile) {
  TempDir dir;
  int closed_port;
  {
    LoopbackHttp gone([](const HttpRequest&, HttpConn&) {});
    closed_port = gone.port();
  }
  const std::vector<std::pair<const char*, std::string>> urls = {
      {"nothing listening", "http://127.0.0.1:" + std::to_string(closed_port) + "/"},
      {"empty address", ""},
      {"not an address", "::not a url::"},
      {"local file scheme", "file:///etc/hostname"},
      {"unsupported scheme", "ftp://127.0.0.1/x"},
  };
  for (const auto& [name, url] : urls) {
    SCOPED_TRACE(name);
    bool head_seen = false;
    platform::DownloadEvents ev;
    ev.on_head = [&](const platform::DownloadHead&) { return head_seen = true; };
    auto r = platform::download_to_file(url, dir / "f", kAgent, ev);
    EXPECT_EQ(r.fault, DownloadFault::network);
    EXPECT_FALSE(r.error.empty());
    EXPECT_FALSE(head_seen);
    EXPECT_FALSE(fs::exists(dir / "f"));
  }
}

TEST(Download, UnwritableDestinationIsAFileFault) {
  TempDir dir;
  LoopbackHttp server([](const HttpRequest&, HttpConn& c) { c.send(LoopbackHttp::response(200, "OK", kBody)); });
  auto r = platform::download_to_file(server.url("/"), dir / "missing-folder" / "f", kAgent);
  EXPECT_EQ(r.fault, DownloadFault::file);
  EXPECT_EQ(r.error, kNoSuchFolder);
}

// Ends the handlers of a silent server before the server joins them.
struct Release {
  std::atomic<bool>& flag;
  ~Release() { flag = true; }
};

void wait_released(const std::atomic<bool>& flag) {
  while (!flag) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// Bounded downloads: a body past the cap, a server that goes quiet. None leaves a file.
TEST(Download, LimitsEndTheTransfer) {
  std::atomic<bool> released{false};
  struct Row {
    const char* name;
    testing::HttpHandler serve;
    DownloadFault fault;
    bool old_file_kept;  // ended before the file was made
  };
  const std::uint64_t cap = 1 << 20;
  const std::string piece(64 * 1024, 'x');
  const std::vector<Row> rows = {
      {"endless body",
       [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
         while (c.send(piece)) {
         }
       },
       DownloadFault::too_large, false},
      {"endless chunked body",
       [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
         while (c.send("10000\r\n" + piece + "\r\n")) {
         }
       },
       DownloadFault::too_large, false},
      {"announced past the cap",
       [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(cap + 1) + "\r\n\r\n");
         wait_released(released);
       },
       DownloadFault::too_large, true},
      {"silent server", [&](const HttpRequest&, HttpConn&) { wait_released(released); }, DownloadFault::stalled, true},
      {"silent after the head",
       [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n");
         wait_released(released);
       },
       DownloadFault::stalled, false},
      {"silent mid-body",
       [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n" + kBody);
         wait_released(released);
       },
       DownloadFault::stalled, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    released = false;
    TempDir dir;
    LoopbackHttp server(row.serve);
    Release release{released};
    const fs::path dest = dir / "wiresock-setup.exe";
    testing::write_text(dest, "old installer");
    const auto started = std::chrono::steady_clock::now();
    auto r = platform::download_to_file(server.url("/"), dest, kAgent, {}, {cap, std::chrono::milliseconds(1500)});
    EXPECT_EQ(r.fault, row.fault) << r.error;
    EXPECT_FALSE(r.error.empty());
    EXPECT_LE(r.written, cap);
    // Ends at the limit, not at some later network time-out (generous under load).
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    if (row.old_file_kept) {
      EXPECT_EQ(testing::read_text(dest), "old installer");
    } else {
      EXPECT_FALSE(fs::exists(dest));
    }
  }
}

// The stall limit bounds a silence, not the transfer: a body that takes longer than the
// limit as a whole, but never pauses that long, arrives whole.
TEST(Download, SlowButSteadyBodyIsNotAStall) {
  TempDir dir;
  const std::string body = payload(14 * 1024);
  LoopbackHttp server([&](const HttpRequest&, HttpConn& c) {
    LoopbackHttp::send_slowly(c, body, 1024, std::chrono::milliseconds(300));
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = platform::download_to_file(server.url("/"), dir / "f", kAgent, {}, {1 << 20, std::chrono::milliseconds(1500)});
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(r.written, body.size());
  EXPECT_TRUE(testing::read_text(dir / "f") == body) << "the file is not the body";
  // Slower in all than the stall limit, else the row proves nothing.
  EXPECT_GT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(3000));
}

// A cancel ends the transfer whether bytes are flowing or the server went quiet, and the
// half-written file goes with it. The stall limit is long: only the cancel can end these.
TEST(Download, CancelEndsTheTransferAndRemovesThePartialFile) {
  std::atomic<bool> released{false};
  const std::string body = payload(64 * 1024);
  struct Row {
    const char* name;
    testing::HttpHandler serve;
  };
  const Row rows[] = {
      {"flowing", [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size() * 100) + "\r\n\r\n");
         for (int i = 0; i < 100 && !released; ++i) {
           if (!c.send(body)) return;
           std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }
       }},
      {"quiet mid-body", [&](const HttpRequest&, HttpConn& c) {
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + kBody);
         wait_released(released);
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    released = false;
    TempDir dir;
    LoopbackHttp server(row.serve);
    Release release{released};
    const fs::path dest = dir / "wiresock-setup.exe";
    std::atomic<bool> stop{false};
    platform::DownloadEvents ev;
    ev.cancelled = [&] { return stop.load(); };
    std::thread canceller([&] {
      for (int i = 0; i < 400 && !fs::exists(dest); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(25));
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      stop = true;
    });
#ifdef _WIN32
    // WinHTTP's wait for the next byte is not interrupted: the cancel is seen when it ends.
    const std::chrono::milliseconds stall(3000);
#else
    const std::chrono::milliseconds stall(60000);
#endif
    auto r = platform::download_to_file(server.url("/"), dest, kAgent, ev, {1 << 30, stall});
    canceller.join();
    EXPECT_EQ(r.fault, DownloadFault::cancelled) << r.error;
    EXPECT_GT(r.written, 0u);
    EXPECT_FALSE(fs::exists(dest));
  }
}

// The old file is replaced by a new one, never rewritten: a reader holding it keeps its
// bytes, and a link in its place is not followed.
TEST(Download, ReplacesTheFileInsteadOfRewritingIt) {
  TempDir dir;
  LoopbackHttp server([](const HttpRequest&, HttpConn& c) { c.send(LoopbackHttp::response(200, "OK", kBody)); });
  const fs::path dest = dir / "wiresock-setup.exe";
  testing::write_text(dest, "checked bytes");
#ifndef _WIN32  // Windows refuses to replace a file another program holds open
  std::FILE* held = std::fopen(dest.c_str(), "rb");
  ASSERT_NE(held, nullptr);
#endif
  auto r = platform::download_to_file(server.url("/"), dest, kAgent);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(testing::read_text(dest), kBody);
#ifndef _WIN32
  char buf[64] = {0};
  std::size_t n = std::fread(buf, 1, sizeof buf, held);
  std::fclose(held);
  EXPECT_EQ(std::string(buf, n), "checked bytes");
#endif

  const fs::path elsewhere = dir / "elsewhere";
  testing::write_text(elsewhere, "not to be touched");
  fs::remove(dest);
  if (!testing::symlinks_work()) GTEST_SKIP() << "no symbolic links can be made here";
  fs::create_symlink(elsewhere, dest);
  r = platform::download_to_file(server.url("/"), dest, kAgent);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(testing::read_text(elsewhere), "not to be touched");
  EXPECT_FALSE(fs::is_symlink(dest));
  EXPECT_EQ(testing::read_text(dest), kBody);
}

// The digest comes from the held handle, which keeps the checked file's bytes.
TEST(Digest, HeldFileKeepsTheCheckedBytes) {
  TempDir dir;
  const fs::path p = dir / "wiresock-setup.exe";
  testing::write_text(p, "abc");
  auto held = platform::HeldFile::open(p);
  ASSERT_TRUE(held) << held.error();
  EXPECT_TRUE(held->named_by(p));
#ifdef _WIN32
  // Windows keeps a held file in place: it can be neither removed nor replaced.
  std::error_code ec;
  EXPECT_FALSE(fs::remove(p, ec));
  EXPECT_TRUE(held->named_by(p));
#else
  fs::remove(p);
  testing::write_text(p, "other bytes");
  EXPECT_FALSE(held->named_by(p));
#endif
  auto d = held->sha256_hex();
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(*d, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  // Only a regular file, never through a link.
  std::vector<fs::path> bad_ones = {dir.path(), dir / "absent"};
  if (testing::symlinks_work()) {
    fs::create_symlink(p, dir / "link");
    bad_ones.push_back(dir / "link");
  }
  for (const fs::path& bad : bad_ones) {
    SCOPED_TRACE(bad.string());
    EXPECT_FALSE(platform::HeldFile::open(bad));
  }
}

TEST(Digest, MatchesKnownValuesAndSha256sum) {
  TempDir dir;
  struct D {
    const char* name;
    std::string content;
    std::string hex;
  };
  const std::vector<D> table = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      // As sha256sum prints it.
      {"larger than one read", payload(3 * 1024 * 1024 + 17),
       "f6a125f04a683320f96247e6f89cab4016911684cd9224f4399b8f9b2b5ec524"},
  };
  for (const auto& d : table) {
    SCOPED_TRACE(d.name);
    fs::path p = dir / d.name;
    testing::write_text(p, d.content);
    auto r = platform::sha256_file_hex(p);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, d.hex);
  }
}

TEST(Digest, UnreadableFileGivesSystemText) {
  TempDir dir;
  auto r = platform::sha256_file_hex(dir / "absent");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kNoSuchFile);
  auto d = platform::sha256_file_hex(dir.path());
  ASSERT_FALSE(d);
  EXPECT_EQ(d.error(), kIsAFolder);
}

}  // namespace
}  // namespace velkor
