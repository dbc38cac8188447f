#pragma once
// Which build of the program this is, as release manifests and signatures name it.
#include <string>

namespace velkor::platform {

// "<system>-<machine>": "linux-x86_64", "windows-x86_64", "linux-aarch64", ...
std::string release_platform();

}  // namespace velkor::platform
