#pragma once
// Where the test programs find the build's other programs and the stand-in tools. Defined
// in one object generated per build (tests/CMakeLists.txt), so no other test object holds
// a path of its checkout.
namespace velkor::testing::paths {
extern const char kHeadlessBin[];  // velkor-headless
extern const char kSimDir[];       // the stand-in engine and system tools
}  // namespace velkor::testing::paths

#define VELKOR_HEADLESS_BIN ::velkor::testing::paths::kHeadlessBin
#define VELKOR_SIM_DIR ::velkor::testing::paths::kSimDir
