// The update manifest, versions, keys and signature files as the updater reads them.
// Input: one text, also cut at its first NUL into two versions to compare.
#include "harness.h"
#include "shell/update/minisign.h"
#include "shell/update/updater.h"

using namespace velkor;
using namespace velkor::shell::update;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto offer = read_manifest(input, "1.2.1", "linux-x86_64");
  if (offer && *offer) {
    auto v = parse_version((*offer)->version);
    fuzz::require(v && compare_versions(*v, *parse_version("1.2.1")) > 0);
  }

  auto two = fuzz::pieces(data, size, 2);
  auto a = parse_version(two[0]), b = parse_version(two[1]);
  if (a) fuzz::require(compare_versions(*a, *a) == 0);
  if (a && b) fuzz::require(compare_versions(*a, *b) == -compare_versions(*b, *a));

  (void)parse_public_key(input);
  (void)parse_public_key_base64(input);
  if (auto sig = parse_signature(input)) (void)parse_signed_release(sig->trusted_comment);
  (void)parse_signed_release(input);
  return 0;
}
