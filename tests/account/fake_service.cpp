#include "account/fake_service.h"

#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>

#include <cstring>
#include <stdexcept>

namespace velkor::testing {

using asio::ip::tcp;

struct FakeService::Net {
  asio::io_context io;
  tcp::acceptor acceptor{io};
};

namespace {
using clock = std::chrono::steady_clock;

// Replies are written blocking; only the reading of the request polls.
bool send_all(tcp::socket& s, const std::string& bytes) {
  asio::error_code ec;
  s.non_blocking(false, ec);
  if (!ec) asio::write(s, asio::buffer(bytes), ec);
  return !ec;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

std::optional<std::string> Received::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (lower(k) == lower(name)) return v;
  return std::nullopt;
}

int closed_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

FakeService::FakeService() : net_(std::make_unique<Net>()) {
  asio::error_code ec;
  tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
  net_->acceptor.open(at.protocol(), ec);
  if (!ec) net_->acceptor.bind(at, ec);
  if (!ec) net_->acceptor.listen(16, ec);
  // Waits poll the stop flag: neither accepting nor reading blocks.
  if (!ec) net_->acceptor.non_blocking(true, ec);
  if (ec) throw std::runtime_error("bind/listen on loopback: " + ec.message());
  port_ = net_->acceptor.local_endpoint().port();
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
}

void FakeService::on(const std::string& method, const std::string& path, Canned reply) {
  std::lock_guard g(m_);
  routes_[method + " " + path] = std::move(reply);
}

std::vector<Received> FakeService::received() {
  std::lock_guard g(m_);
  return received_;
}

void FakeService::clear() {
  std::lock_guard g(m_);
  received_.clear();
  routes_.clear();
}

void FakeService::accept_loop() {
  while (!stop_) {
    asio::error_code ec;
    auto sock = std::make_shared<tcp::socket>(net_->acceptor.accept(ec));
    if (ec) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      continue;
    }
    sock->non_blocking(true, ec);
    std::lock_guard g(m_);
    workers_.emplace_back([this, sock] {
      serve(*sock);
      asio::error_code ignored;
      sock->shutdown(tcp::socket::shutdown_both, ignored);
      sock->close(ignored);
    });
  }
}

void FakeService::serve(tcp::socket& fd) {
  // Read the head, then as many body bytes as Content-Length names.
  std::string data;
  size_t head_end = std::string::npos;
  size_t want = 0;
  auto deadline = clock::now() + std::chrono::seconds(10);
  while (!stop_ && clock::now() < deadline) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
    char buf[4096];
    asio::error_code ec;
    std::size_t n = fd.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    if (ec || n == 0) return;
    data.append(buf, n);
    if (head_end == std::string::npos && (head_end = data.find("\r\n\r\n")) != std::string::npos) {
      auto cl = lower(data.substr(0, head_end)).find("\r\ncontent-length:");
      if (cl != std::string::npos) want = std::stoul(data.substr(cl + 17));
    }
  }
  if (head_end == std::string::npos) return;

  Received r;
  std::string head = data.substr(0, head_end);
  size_t line_end = head.find("\r\n");
  std::string start = head.substr(0, line_end);
  size_t sp1 = start.find(' '), sp2 = start.rfind(' ');
  r.method = start.substr(0, sp1);
  r.path = start.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
  while (pos < head.size()) {
    size_t e = head.find("\r\n", pos);
    if (e == std::string::npos) e = head.size();
    std::string line = head.substr(pos, e - pos);
    auto colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      if (!value.empty() && value[0] == ' ') value.erase(0, 1);
      r.headers.emplace_back(line.substr(0, colon), value);
    }
    pos = e + 2;
  }
  r.body = data.substr(head_end + 4, want);

  Canned reply;
  reply.status = 404;
  {
    std::lock_guard g(m_);
    received_.push_back(r);
    if (auto it = routes_.find(r.method + " " + r.path); it != routes_.end()) reply = it->second;
  }

  if (reply.mode == Canned::Mode::silent) {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return;
  }
  std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " Canned\r\n";
  for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
  if (reply.status != 204 && reply.status != 304)
    out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  if (reply.mode == Canned::Mode::whole) {
    send_all(fd, out + reply.body);
    return;
  }
  if (!send_all(fd, out)) return;
  for (char c : reply.body) {
    for (auto until = clock::now() + reply.gap; clock::now() < until && !stop_;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (stop_ || !send_all(fd, std::string(1, c))) return;
  }
}

}  // namespace velkor::testing
