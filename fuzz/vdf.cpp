// Steam's library records (libraryfolders.vdf, appmanifest_*.acf) and the Xbox app's
// .GamingRoot: files on the player's disks, any of which may be damaged.
#include "harness.h"
#include "library/installed.h"
#include "library/vdf.h"

using namespace velkor;

namespace {

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Writes a tree back in the form Steam writes.
void write(const library::VdfNode& n, std::string& out) {
  for (const auto& c : n.children) {
    out += quote(c.key);
    if (c.block) {
      out += "\n{\n";
      write(c, out);
      out += "}\n";
    } else {
      out += "\t" + quote(c.value) + "\n";
    }
  }
}

bool same(const library::VdfNode& a, const library::VdfNode& b) {
  if (a.key != b.key || a.value != b.value || a.block != b.block || a.children.size() != b.children.size()) return false;
  for (std::size_t i = 0; i < a.children.size(); ++i)
    if (!same(a.children[i], b.children[i])) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  // Whatever parses, written back, parses to the same tree.
  if (auto tree = library::parse_vdf(input)) {
    std::string again;
    write(*tree, again);
    auto back = library::parse_vdf(again);
    fuzz::require(back && same(*back, *tree));
  }
  if (auto folders = library::parse_gaming_root(input)) {
    fuzz::require(!folders->empty());
    for (const auto& f : *folders) fuzz::require(!f.empty() && f.find("..") == std::string::npos);
  }
  return 0;
}
