#pragma once
// A scripted HTTP server on 127.0.0.1 for download tests: each request is answered
// by a handler that writes raw bytes, so tests can send odd pieces, drop the
// connection mid-body or leave the length out.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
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

struct HttpSocket;  // one accepted connection

class HttpConn {
 public:
  explicit HttpConn(HttpSocket& socket) : socket_(socket) {}
  // Writes all bytes; false once the peer is gone.
  bool send(const std::string& bytes);
  bool send(const char* data, std::size_t n);

 private:
  HttpSocket& socket_;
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
  // Sends body with its length announced, one piece after each pause: a slow server that
  // is never quiet for longer than one pause.
  static void send_slowly(HttpConn& conn, const std::string& body, std::size_t piece, std::chrono::milliseconds pause);

 private:
  struct Impl;
  void serve(std::shared_ptr<HttpSocket> socket);
  HttpHandler handler_;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::thread acceptor_;
  std::mutex m_;
  std::vector<std::thread> workers_;
  std::vector<std::shared_ptr<HttpSocket>> open_;
  std::vector<HttpRequest> requests_;
};

}  // namespace velkor::testing
