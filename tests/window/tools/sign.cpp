// Signs a package for the native-window update tests with a key pair made on the
// spot; the secret key never leaves this process.
// usage: velkor_test_sign OUT_DIR PACKAGE VERSION [PLATFORM]
//   OUT_DIR/pubkey.b64          the public key in the build setting's form
//   OUT_DIR/good.sig.b64        base64 of the package's .minisig, bound to VERSION and PLATFORM
//   OUT_DIR/bad.sig.b64         a signature over other bytes
//   OUT_DIR/stranger.sig.b64    the package signed with another key
//   OUT_DIR/old.sig.b64         the package signed as version 1.0.0 (a roll-back)
//   OUT_DIR/foreign.sig.b64     the package signed for another platform
#include <fstream>
#include <iostream>
#include <iterator>

#include "update/minisign_keys.h"
#include "shell/update/minisign.h"

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::cerr << "usage: velkor_test_sign OUT_DIR PACKAGE VERSION [PLATFORM]\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string pkg((std::istreambuf_iterator<char>(in)), {});
  const std::string version = argv[3];
  const std::string platform = argc == 5 ? argv[4] : "linux-x86_64";
  const std::string foreign = platform.rfind("windows-", 0) == 0 ? "linux-x86_64" : "windows-x86_64";
  using velkor::shell::update::release_comment;
  velkor::testing::TestSigner key, stranger;
  std::string dir = argv[1];
  auto put = [&](const char* name, const velkor::testing::TestSigner& by, const std::string& data,
                 const std::string& comment) {
    std::ofstream(dir + "/" + name, std::ios::binary) << velkor::base64_encode(by.sign(data, true, comment));
  };
  std::ofstream(dir + "/pubkey.b64", std::ios::binary) << key.public_key_setting();
  put("good.sig.b64", key, pkg, release_comment(version, platform));
  put("bad.sig.b64", key, pkg + "tampered", release_comment(version, platform));
  put("stranger.sig.b64", stranger, pkg, release_comment(version, platform));
  put("old.sig.b64", key, pkg, release_comment("1.0.0", platform));
  put("foreign.sig.b64", key, pkg, release_comment(version, foreign));
  return 0;
}
