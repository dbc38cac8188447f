#pragma once
#include <string>

#include "common/json.h"
#include "common/result.h"

namespace velkor::app {

// A command's answer: its JSON result, or one text for the user.
struct Reply {
  bool ok = false;
  json value;
  std::string error = "خطای داخلی برنامه رخ داد";

  static Reply success(json v) { return Reply{true, std::move(v), {}}; }
  static Reply failure(std::string message) { return Reply{false, nullptr, std::move(message)}; }
  template <class T>
  static Reply from(const Result<T>& r, json v) {
    return r ? success(std::move(v)) : failure(r.error());
  }
};

}  // namespace velkor::app
