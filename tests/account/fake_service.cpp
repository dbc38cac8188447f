#include "account/fake_service.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace velkor::testing {

namespace {
using clock = std::chrono::steady_clock;

int bind_loopback(int& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket");
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("bind");
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

bool send_all(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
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
  int port = 0;
  int fd = bind_loopback(port);
  close(fd);
  return port;
}

FakeService::FakeService() {
  listen_fd_ = bind_loopback(port_);
  if (listen(listen_fd_, 16) != 0) throw std::runtime_error("listen");
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeService::~FakeService() {
  stop_ = true;
  acceptor_.join();
  for (auto& w : workers_) w.join();
  close(listen_fd_);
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
    pollfd p{listen_fd_, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard g(m_);
    workers_.emplace_back([this, fd] {
      serve(fd);
      close(fd);
    });
  }
}

void FakeService::serve(int fd) {
  // Read the head, then as many body bytes as Content-Length names.
  std::string data;
  size_t head_end = std::string::npos;
  size_t want = 0;
  auto deadline = clock::now() + std::chrono::seconds(10);
  while (!stop_ && clock::now() < deadline) {
    if (head_end != std::string::npos && data.size() >= head_end + 4 + want) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 50) <= 0) continue;
    char buf[4096];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    data.append(buf, static_cast<size_t>(n));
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
