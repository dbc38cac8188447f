#include "library/vdf.h"

#include "common/text.h"

namespace velkor::library {

namespace {

constexpr int kMaxDepth = 64;

class Reader {
 public:
  explicit Reader(std::string_view t) : t_(t) {}

  enum class Kind { string, open, close, end };
  struct Token {
    Kind kind = Kind::end;
    std::string text;
  };

  Result<Token> next() {
    skip_space_and_comments();
    if (i_ >= t_.size()) return Token{Kind::end, {}};
    char c = t_[i_];
    if (c == '{') {
      ++i_;
      return Token{Kind::open, {}};
    }
    if (c == '}') {
      ++i_;
      return Token{Kind::close, {}};
    }
    if (c == '"') return quoted();
    return bare();
  }

  // A [$WIN32]-style tag after a value: the entry counts on every system.
  void skip_condition() {
    std::size_t j = i_;
    while (j < t_.size() && (t_[j] == ' ' || t_[j] == '\t')) ++j;
    if (j < t_.size() && t_[j] == '[') {
      auto close = t_.find(']', j);
      auto eol = t_.find('\n', j);
      if (close != std::string_view::npos && (eol == std::string_view::npos || close < eol)) i_ = close + 1;
    }
  }

  int line() const { return line_at(i_); }

 private:
  // Counted only for a failure's text.
  int line_at(std::size_t at) const {
    int n = 1;
    for (std::size_t k = 0; k < at && k < t_.size(); ++k)
      if (t_[k] == '\n') ++n;
    return n;
  }


  void skip_space_and_comments() {
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
        ++i_;
      } else if (c == '/' && i_ + 1 < t_.size() && t_[i_ + 1] == '/') {
        auto eol = t_.find('\n', i_);
        i_ = eol == std::string_view::npos ? t_.size() : eol + 1;
      } else if (i_ == 0 && t_.substr(0, 3) == "\xEF\xBB\xBF") {
        i_ = 3;  // a byte order mark some editors add
      } else {
        break;
      }
    }
  }

  // Steam writes paths with doubled backslashes ("D:\\Games"); \" \n \t are the other escapes.
  Result<Token> quoted() {
    const std::size_t start = i_;
    ++i_;
    std::string out;
    while (i_ < t_.size()) {
      char c = t_[i_++];
      if (c == '"') return Token{Kind::string, std::move(out)};
      if (c == '\\' && i_ < t_.size()) {
        char e = t_[i_++];
        switch (e) {
          case 'n': out += '\n'; break;
          case 't': out += '\t'; break;
          case '\\': out += '\\'; break;
          case '"': out += '"'; break;
          default:
            // Not an escape: the backslash is kept (an unescaped Windows path).
            out += '\\';
            out += e;
        }
        continue;
      }
      out += c;
    }
    return fail("unterminated string from line " + std::to_string(line_at(start)));
  }

  Result<Token> bare() {
    std::string out;
    while (i_ < t_.size()) {
      char c = t_[i_];
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '{' || c == '}' || c == '"') break;
      out += c;
      ++i_;
    }
    return Token{Kind::string, std::move(out)};
  }

  std::string_view t_;
  std::size_t i_ = 0;
};

// Entries until the block's "}" (or the end, for the top level).
Result<void> read_block(Reader& r, VdfNode& into, int depth, bool top) {
  if (depth > kMaxDepth) return fail("nesting deeper than " + std::to_string(kMaxDepth) + " at line " + std::to_string(r.line()));
  while (true) {
    auto key = r.next();
    if (!key) return fail(key.error());
    if (key->kind == Reader::Kind::end) {
      if (top) return {};
      return fail("unterminated block at the end");
    }
    if (key->kind == Reader::Kind::close) {
      if (top) return fail("unexpected \"}\" at line " + std::to_string(r.line()));
      return {};
    }
    if (key->kind == Reader::Kind::open) return fail("a block without a key at line " + std::to_string(r.line()));
    r.skip_condition();
    auto value = r.next();
    if (!value) return fail(value.error());
    VdfNode node;
    node.key = std::move(key->text);
    if (value->kind == Reader::Kind::string) {
      node.value = std::move(value->text);
      r.skip_condition();
    } else if (value->kind == Reader::Kind::open) {
      node.block = true;
      if (auto inner = read_block(r, node, depth + 1, false); !inner) return inner;
    } else {
      return fail("key \"" + text::utf8_lossy(node.key) + "\" without a value at line " + std::to_string(r.line()));
    }
    into.children.push_back(std::move(node));
  }
}

}  // namespace

const VdfNode* VdfNode::find(std::string_view k) const {
  for (const auto& c : children)
    if (text::iequals_ascii(c.key, k)) return &c;
  return nullptr;
}

std::string VdfNode::text(std::string_view k) const {
  const VdfNode* c = find(k);
  return c && !c->block ? c->value : std::string();
}

Result<VdfNode> parse_vdf(std::string_view t) {
  Reader r(t);
  VdfNode root;
  root.block = true;
  if (auto done = read_block(r, root, 0, true); !done) return fail(done.error());
  return root;
}

}  // namespace velkor::library
