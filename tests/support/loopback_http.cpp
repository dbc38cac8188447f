#include "support/loopback_http.h"

#include <asio/ip/tcp.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velkor::testing {

using asio::ip::tcp;

struct HttpSocket {
  explicit HttpSocket(tcp::socket s) : socket(std::move(s)) {}
  tcp::socket socket;
};

struct LoopbackHttp::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

bool HttpConn::send(const char* data, std::size_t n) {
  asio::error_code ec;
  asio::write(socket_.socket, asio::buffer(data, n), ec);
  return !ec;
}

bool HttpConn::send(const std::string& bytes) { return send(bytes.data(), bytes.size()); }

LoopbackHttp::LoopbackHttp(HttpHandler handler) : handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {
  asio::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  impl_->acceptor.open(at.protocol(), ec);
  if (!ec) impl_->acceptor.bind(at, ec);
  if (!ec) impl_->acceptor.listen(64, ec);
  if (ec) throw std::runtime_error("bind/listen on loopback: " + ec.message());
  port_ = impl_->acceptor.local_endpoint().port();
  // Accepting is asynchronous so that closing the acceptor ends it on every system;
  // each connection is then served by a thread of its own with plain blocking calls.
  acceptor_ = std::thread([this] {
    std::function<void()> next = [this, &next] {
      impl_->acceptor.async_accept([this, &next](asio::error_code e, tcp::socket s) {
        if (e) return;
        asio::error_code ignored;
        // Small writes leave at once, so a test's one-byte pieces arrive as pieces.
        s.set_option(tcp::no_delay(true), ignored);
        auto sock = std::make_shared<HttpSocket>(std::move(s));
        {
          std::lock_guard g(m_);
          open_.push_back(sock);
          workers_.emplace_back([this, sock] { serve(sock); });
        }
        next();
      });
    };
    next();
    impl_->io.run();
  });
}

LoopbackHttp::~LoopbackHttp() {
  asio::post(impl_->io, [this] {
    asio::error_code ignored;
    impl_->acceptor.close(ignored);
  });
  acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard g(m_);
    // A client that never finished its request must not hold the server up.
    for (auto& s : open_) {
      asio::error_code ignored;
      s->socket.shutdown(tcp::socket::shutdown_both, ignored);
    }
    workers.swap(workers_);
  }
  for (auto& w : workers) w.join();
}

std::string LoopbackHttp::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> LoopbackHttp::requests() {
  std::lock_guard g(m_);
  return requests_;
}

void LoopbackHttp::serve(std::shared_ptr<HttpSocket> sock) {
  // Reads one request head; bodies are not expected (GET only).
  std::string buf;
  char chunk[4096];
  while (buf.find("\r\n\r\n") == std::string::npos && buf.size() < 65536) {
    asio::error_code ec;
    std::size_t n = sock->socket.read_some(asio::buffer(chunk), ec);
    if (ec || n == 0) break;
    buf.append(chunk, n);
  }
  auto end = buf.find("\r\n\r\n");
  if (end != std::string::npos) {
    HttpRequest req;
    std::size_t pos = 0;
    bool first = true;
    while (pos < end) {
      auto nl = buf.find("\r\n", pos);
      std::string line = buf.substr(pos, nl - pos);
      pos = nl + 2;
      if (first) {
        first = false;
        auto sp1 = line.find(' ');
        auto sp2 = line.find(' ', sp1 + 1);
        req.method = line.substr(0, sp1);
        req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
        continue;
      }
      auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      req.headers[name] = value;
    }
    {
      std::lock_guard g(m_);
      requests_.push_back(req);
    }
    HttpConn conn(*sock);
    handler_(req, conn);
  }
  asio::error_code ignored;
  sock->socket.shutdown(tcp::socket::shutdown_both, ignored);
}

std::string LoopbackHttp::response(int status, const std::string& reason, const std::string& body, bool with_length,
                                   const std::string& extra_headers) {
  std::string r = "HTTP/1.1 " + std::to_string(status) + " " + reason + "\r\n";
  r += extra_headers;
  if (with_length) r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  r += "Connection: close\r\n\r\n";
  r += body;
  return r;
}

void LoopbackHttp::send_file(HttpConn& conn, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    conn.send(response(404, "Not Found", ""));
    return;
  }
  auto size = std::filesystem::file_size(file);
  conn.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(size) +
            "\r\nConnection: close\r\n\r\n");
  std::vector<char> buf(256 * 1024);
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    if (n == 0 || !conn.send(buf.data(), n)) break;
  }
}

void LoopbackHttp::send_slowly(HttpConn& conn, const std::string& body, std::size_t piece,
                               std::chrono::milliseconds pause) {
  if (!conn.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n")) return;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    std::this_thread::sleep_for(pause);
    if (!conn.send(body.data() + at, std::min(piece, body.size() - at))) return;
  }
}

}  // namespace velkor::testing
