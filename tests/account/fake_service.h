#pragma once
// A small HTTP/1.1 server on 127.0.0.1 (ephemeral port) that answers with canned
// replies and keeps every request it received, byte for byte.
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/ip/tcp.hpp>

namespace velkor::testing {

struct Canned {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  enum class Mode {
    whole,    // status, headers and body at once
    silent,   // accept, read the request, never answer
    trickle,  // status and headers at once, then the body one byte per gap
  } mode = Mode::whole;
  std::chrono::milliseconds gap{200};
};

struct Received {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;  // as sent, value after ": " untrimmed
  std::string body;
  // Value of the first header with this name (case-insensitive).
  std::optional<std::string> header(const std::string& name) const;
};

class FakeService {
 public:
  FakeService();
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Reply for "METHOD /path"; anything else gets a 404 with an empty body.
  void on(const std::string& method, const std::string& path, Canned reply);
  std::vector<Received> received();
  void clear();

 private:
  void accept_loop();
  struct Net;
  void serve(asio::ip::tcp::socket& socket);
  std::unique_ptr<Net> net_;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::map<std::string, Canned> routes_;
  std::vector<Received> received_;
  std::vector<std::thread> workers_;
  std::thread acceptor_;
};

// A loopback port that was free a moment ago: nothing listens there.
int closed_port();

}  // namespace velkor::testing
