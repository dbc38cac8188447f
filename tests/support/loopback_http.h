#pragma once
// A scripted HTTP server on 127.0.0.1 for download tests: each request is answered
// by a handler that writes raw bytes, so tests can send odd pieces, drop the
// connection mid-body or leave the length out.
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace velkor::testing {

struct HttpRequest {
  std::string method;
  std::string target;                         // path and query as sent
  std::map<std::string, std::string> headers;  // names lower-cased
};

class HttpConn {
 public:
  explicit HttpConn(int fd) : fd_(fd) {}
  // Writes all bytes; false once the peer is gone.
  bool send(const std::string& bytes);
  bool send(const char* data, std::size_t n);

 private:
  int fd_;
};

using HttpHandler = std::function<void(const HttpRequest&, HttpConn&)>;

class LoopbackHttp {
 public:
  explicit LoopbackHttp(HttpHandler handler);
  ~LoopbackHttp();
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" followed by path.
  std::string url(const std::string& path = "/") const;
  std::vector<HttpRequest> requests();

  // A whole response: status line, the headers given, Content-Length unless left out, body.
  static std::string response(int status, const std::string& reason, const std::string& body,
                              bool with_length = true, const std::string& extra_headers = "");
  // Streams a file from disk in pieces, with its length announced.
  static void send_file(HttpConn& conn, const std::filesystem::path& file);

 private:
  void accept_loop();
  void serve(int fd);
  HttpHandler handler_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<HttpRequest> requests_;
};

}  // namespace velkor::testing
