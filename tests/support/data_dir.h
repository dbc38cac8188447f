#pragma once
// Points the data folder and the user's key folder at a fresh temporary folder.
#include <stdlib.h>

#include "log/log.h"
#include "platform/files.h"
#include "store/data_folder.h"
#include "support/temp_dir.h"

namespace velkor::testing {

class ScopedDataDir {
 public:
  ScopedDataDir() {
    platform::create_private_folders(tmp_.path() / "data");
    store::set_data_folder_override(tmp_.path() / "data");
    logging::set_log_folder(tmp_.path() / "data");
#ifndef _WIN32
    setenv("XDG_CONFIG_HOME", (tmp_.path() / "config").c_str(), 1);  // the protection key's folder
#endif
  }
  std::filesystem::path data() const { return tmp_.path() / "data"; }
  std::filesystem::path root() const { return tmp_.path(); }

 private:
  TempDir tmp_;
};

}  // namespace velkor::testing
