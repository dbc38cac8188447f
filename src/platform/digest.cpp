// The held file's ownership of its handle; opening, reading and closing are the system's.
#include "platform/digest.h"

namespace velkor::platform {

HeldFile::HeldFile(HeldFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = other.handle_;
    other.handle_ = -1;
  }
  return *this;
}

HeldFile::~HeldFile() { close(); }

}  // namespace velkor::platform
