// Single instance on POSIX: flock() on a file in the user's private runtime folder
// decides who is first; a Unix socket beside it carries the "show" notice.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixsocketaddress.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "shell/instance.h"

namespace velkor::shell {
namespace {

// $XDG_RUNTIME_DIR/velkor (0700, ours) or, without a runtime folder, one under /tmp.
bool private_folder(std::string& dir, std::string& error) {
  const char* rt = g_getenv("XDG_RUNTIME_DIR");
  dir = rt && *rt ? std::string(rt) + "/velkor" : "/tmp/velkor-" + std::to_string(getuid());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = dir + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 077) != 0) {
    error = dir + " is not a private folder of this user";
    return false;
  }
  return true;
}

class PosixInstance final : public SingleInstance {
 public:
  PosixInstance(Role role, int lock_fd, std::string socket_path)
      : role_(role), lock_fd_(lock_fd), socket_path_(std::move(socket_path)) {}
  ~PosixInstance() override { release(); }

  Role role() const override { return role_; }

  bool listen(std::string& error) {
    unlink(socket_path_.c_str());  // left by a copy that did not end cleanly; we hold the lock
    service_ = g_socket_service_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path_.c_str());
    GError* err = nullptr;
    bool ok = g_socket_listener_add_address(G_SOCKET_LISTENER(service_), addr, G_SOCKET_TYPE_STREAM,
                                            G_SOCKET_PROTOCOL_DEFAULT, nullptr, nullptr, &err);
    g_object_unref(addr);
    if (!ok) {
      error = err ? err->message : "socket";
      if (err) g_error_free(err);
      return false;
    }
    chmod(socket_path_.c_str(), 0600);
    g_signal_connect(service_, "incoming",
                     G_CALLBACK(+[](GSocketService*, GSocketConnection* conn, GObject*, gpointer self) -> gboolean {
                       auto* me = static_cast<PosixInstance*>(self);
                       GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
                       g_output_stream_write_all(out, "ok\n", 3, nullptr, nullptr, nullptr);
                       if (me->handler_) me->handler_();
                       return FALSE;
                     }),
                     this);
    g_socket_service_start(service_);
    return true;
  }

  void on_second_start(std::function<void()> h) override { handler_ = std::move(h); }

  void release() override {
    if (service_) {
      g_socket_service_stop(service_);
      g_socket_listener_close(G_SOCKET_LISTENER(service_));
      g_object_unref(service_);
      service_ = nullptr;
      unlink(socket_path_.c_str());
    }
    if (lock_fd_ >= 0) {
      close(lock_fd_);  // drops the flock
      lock_fd_ = -1;
    }
  }

 private:
  Role role_;
  int lock_fd_;
  std::string socket_path_;
  GSocketService* service_ = nullptr;
  std::function<void()> handler_;
};

// Tells the running copy; it may still be starting, so try for a few seconds.
void notify_primary(const std::string& socket_path) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    GSocketClient* client = g_socket_client_new();
    GSocketAddress* addr = g_unix_socket_address_new(socket_path.c_str());
    GSocketConnection* conn = g_socket_client_connect(client, G_SOCKET_CONNECTABLE(addr), nullptr, nullptr);
    g_object_unref(addr);
    g_object_unref(client);
    if (conn) {
      GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(conn));
      g_output_stream_write_all(out, "show\n", 5, nullptr, nullptr, nullptr);
      char buf[8];
      g_input_stream_read(g_io_stream_get_input_stream(G_IO_STREAM(conn)), buf, sizeof buf, nullptr, nullptr);
      g_object_unref(conn);
      return;
    }
    g_usleep(100 * 1000);
  }
}

}  // namespace

Result<std::unique_ptr<SingleInstance>> claim_single_instance() {
  std::string error;
  std::string dir;
  if (!private_folder(dir, error)) return fail(error);
  std::string lock_path = dir + "/velkor.lock";
  std::string socket_path = dir + "/velkor.sock";
  int fd = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(lock_path + ": " + std::strerror(errno));
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int e = errno;  // close() may overwrite it
    close(fd);
    if (e != EWOULDBLOCK) return fail(lock_path + ": " + std::strerror(e));
    notify_primary(socket_path);
    return std::unique_ptr<SingleInstance>(
        std::make_unique<PosixInstance>(SingleInstance::Role::secondary, -1, socket_path));
  }
  auto inst = std::make_unique<PosixInstance>(SingleInstance::Role::primary, fd, socket_path);
  if (!inst->listen(error)) return fail(error);
  return std::unique_ptr<SingleInstance>(std::move(inst));
}

}  // namespace velkor::shell
