#pragma once
// Valve's KeyValues text ("VDF"): the format of Steam's libraryfolders.vdf and its
// appmanifest_*.acf files. Not JSON: quoted or bare tokens, a key followed by either a
// string or a { } block, no separators, "//" comments, optional [$CONDITION] tags.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::library {

struct VdfNode {
  std::string key;
  std::string value;              // for a string entry
  std::vector<VdfNode> children;  // for a block
  bool block = false;

  // The first child with this key (Steam writes keys in varying case: "AppState", "appstate").
  const VdfNode* find(std::string_view key) const;
  // The string of that child; empty when it is missing or a block.
  std::string text(std::string_view key) const;
};

// The whole text as a block without a key of its own. Fails with the line of the fault
// on an unterminated string or block, a stray "}", a key without a value or nesting
// deeper than 64; bytes are kept as they are (UTF-8 in practice, never interpreted).
Result<VdfNode> parse_vdf(std::string_view text);

}  // namespace velkor::library
