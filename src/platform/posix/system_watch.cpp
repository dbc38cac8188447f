#include "platform/system_watch.h"

#include <dbus/dbus.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

namespace velkor::platform {

namespace {

std::string errno_text(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// True for a message that changes where traffic goes: any address, a link going up or
// down, and a default route (prefix length 0) in any table.
bool changes_network(const nlmsghdr* h) {
  switch (h->nlmsg_type) {
    case RTM_NEWADDR:
    case RTM_DELADDR:
    case RTM_NEWLINK:
    case RTM_DELLINK:
      return true;
    case RTM_NEWROUTE:
    case RTM_DELROUTE: {
      const auto* rt = static_cast<const rtmsg*>(NLMSG_DATA(h));
      return h->nlmsg_len >= NLMSG_LENGTH(sizeof(rtmsg)) && rt->rtm_dst_len == 0;
    }
    default:
      return false;
  }
}

DBusConnection* open_bus(std::string& why) {
  DBusError err;
  dbus_error_init(&err);
  // A private connection: the shared one belongs to whoever else in the process uses it.
  DBusConnection* c = dbus_bus_get_private(DBUS_BUS_SYSTEM, &err);
  if (!c) {
    why = std::string("system bus: ") + (err.message ? err.message : "unavailable");
    dbus_error_free(&err);
    return nullptr;
  }
  dbus_connection_set_exit_on_disconnect(c, FALSE);
  dbus_bus_add_match(c, "type='signal',interface='org.freedesktop.login1.Manager',member='PrepareForSleep'", &err);
  if (dbus_error_is_set(&err)) {
    why = std::string("system bus match: ") + (err.message ? err.message : "refused");
    dbus_error_free(&err);
    dbus_connection_close(c);
    dbus_connection_unref(c);
    return nullptr;
  }
  return c;
}

class LinuxWatch final : public SystemWatch {
 public:
  LinuxWatch(std::function<void(SystemChange)> on, std::function<void(const std::string&)> note, int netlink, int stop)
      : on_(std::move(on)), note_(std::move(note)), netlink_(netlink), stop_(stop) {
    thread_ = std::thread([this] { run(); });
  }
  ~LinuxWatch() override {
    std::uint64_t one = 1;
    ssize_t w = ::write(stop_, &one, sizeof one);
    (void)w;
    thread_.join();
    if (netlink_ >= 0) ::close(netlink_);
    ::close(stop_);
    if (bus_) {
      dbus_connection_close(bus_);
      dbus_connection_unref(bus_);
    }
  }
  LinuxWatch(const LinuxWatch&) = delete;
  LinuxWatch& operator=(const LinuxWatch&) = delete;

 private:
  void run() {
    std::string why;
    bus_ = open_bus(why);
    if (!bus_) note_(why);
    int bus_fd = -1;
    if (bus_ && !dbus_connection_get_unix_fd(bus_, &bus_fd)) bus_fd = -1;
    while (true) {
      pollfd fds[3] = {{stop_, POLLIN, 0}, {netlink_, POLLIN, 0}, {bus_fd, POLLIN, 0}};
      if (::poll(fds, 3, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) return;
      if (fds[1].revents & POLLIN) read_netlink();
      if (fds[2].revents & POLLIN) read_bus();
      if ((fds[1].revents & (POLLERR | POLLHUP)) != 0) netlink_fd_gone();
      if ((fds[2].revents & (POLLERR | POLLHUP)) != 0) bus_fd = -1;
    }
  }

  void netlink_fd_gone() {
    ::close(netlink_);
    netlink_ = -1;
  }

  // One report per batch read: a burst of messages is one change to the reader anyway.
  void read_netlink() {
    alignas(nlmsghdr) char buf[16384];
    bool changed = false;
    while (true) {
      ssize_t n = ::recv(netlink_, buf, sizeof buf, MSG_DONTWAIT);
      if (n < 0) {
        // Overrun: messages were lost, so something changed.
        if (errno == ENOBUFS) changed = true;
        if (errno == EINTR || errno == ENOBUFS) continue;
        break;
      }
      if (n == 0) break;
      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len))
        if (changes_network(h)) changed = true;
    }
    if (changed) on_(SystemChange::network);
  }

  void read_bus() {
    dbus_connection_read_write(bus_, 0);
    while (DBusMessage* m = dbus_connection_pop_message(bus_)) {
      if (dbus_message_is_signal(m, "org.freedesktop.login1.Manager", "PrepareForSleep")) {
        dbus_bool_t start = FALSE;
        if (dbus_message_get_args(m, nullptr, DBUS_TYPE_BOOLEAN, &start, DBUS_TYPE_INVALID))
          on_(start ? SystemChange::suspending : SystemChange::resumed);
      }
      dbus_message_unref(m);
    }
  }

  std::function<void(SystemChange)> on_;
  std::function<void(const std::string&)> note_;
  int netlink_;
  int stop_;
  DBusConnection* bus_ = nullptr;
  std::thread thread_;
};

int open_netlink(std::string& why) {
  int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
  if (fd < 0) {
    why = errno_text("netlink socket");
    return -1;
  }
  sockaddr_nl addr{};
  addr.nl_family = AF_NETLINK;
  addr.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR | RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    why = errno_text("netlink bind");
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Result<std::unique_ptr<SystemWatch>> watch_system(std::function<void(SystemChange)> on,
                                                  std::function<void(const std::string&)> note) {
  std::string why;
  int netlink = open_netlink(why);
  if (netlink < 0) note(why);
  int stop = ::eventfd(0, EFD_CLOEXEC);
  if (stop < 0) {
    why = errno_text("eventfd");
    if (netlink >= 0) ::close(netlink);
    return fail(why);
  }
  return std::unique_ptr<SystemWatch>(std::make_unique<LinuxWatch>(std::move(on), std::move(note), netlink, stop));
}

}  // namespace velkor::platform
