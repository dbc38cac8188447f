// A second program for the Windows window tests: it starts the way velkor.exe does.
//   second-start  claims the single instance: exit 0 when another copy runs (and was told), 3 when first
//   no-runtime    loads WebView2Loader.dll from beside itself: exit 5 when a runtime is there;
//                 without one the program's own path shows the message and exits 2
//   startup-failure [background]  a start-up failure as the program reports it: exit 1
//   record-open FILE ARG  writes ARG to FILE: a stand-in for the program a web address opens in
#include <cstring>
#include <fstream>
#include <string>

#include "shell/instance.h"
#include "shell/webview.h"

int main(int argc, char** argv) {
  using namespace velkor::shell;
  if (argc < 2) return 64;
  if (std::strcmp(argv[1], "second-start") == 0) {
    auto inst = claim_single_instance();
    if (!inst) return 4;
    return (*inst)->role() == SingleInstance::Role::secondary ? 0 : 3;
  }
  if (std::strcmp(argv[1], "no-runtime") == 0) return init_platform(argc, argv) ? 5 : 6;
  if (std::strcmp(argv[1], "startup-failure") == 0) {
    show_startup_failure("the data folder C:\\Users\\u\\AppData\\Roaming\\Velkor is in use by another process",
                         argc > 2 && std::strcmp(argv[2], "background") == 0);
    return 1;
  }
  if (std::strcmp(argv[1], "record-open") == 0 && argc == 4) {
    std::ofstream(argv[2], std::ios::binary) << argv[3];
    return 0;
  }
  return 64;
}
