// Signs a package for the native-window update tests with a key pair made on the
// spot; the secret key never leaves this process.
// usage: velkor_test_sign OUT_DIR PACKAGE
//   OUT_DIR/pubkey.b64        the public key in the build setting's form
//   OUT_DIR/good.sig.b64      base64 of the package's .minisig
//   OUT_DIR/bad.sig.b64       a signature over other bytes
//   OUT_DIR/stranger.sig.b64  the package signed with another key
#include <fstream>
#include <iostream>
#include <iterator>

#include "../minisign_keys.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: velkor_test_sign OUT_DIR PACKAGE\n";
    return 2;
  }
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "cannot read " << argv[2] << "\n";
    return 1;
  }
  std::string pkg((std::istreambuf_iterator<char>(in)), {});
  velkor::testing::TestSigner key, stranger;
  std::string dir = argv[1];
  auto put = [&](const char* name, const std::string& text) {
    std::ofstream(dir + "/" + name, std::ios::binary) << text;
  };
  put("pubkey.b64", key.public_key_setting());
  put("good.sig.b64", velkor::base64_encode(key.sign(pkg)));
  put("bad.sig.b64", velkor::base64_encode(key.sign(pkg + "tampered")));
  put("stranger.sig.b64", velkor::base64_encode(stranger.sign(pkg)));
  return 0;
}
