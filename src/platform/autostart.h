#pragma once
// Starting a program when the user logs in. Linux: an XDG autostart entry,
// "{user config folder}/autostart/{name}.desktop". Windows: a value {name} under the
// user's HKCU\Software\Microsoft\Windows\CurrentVersion\Run key.
//
// The program and its arguments are quoted by each system's rules, so whatever the
// path holds (blanks, quotes, "$", "%") the entry starts exactly that program with
// exactly those arguments. A path or argument with a control character cannot be
// written that way and is refused.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace velkor::platform {

// The command line an entry for the program and arguments holds: the Exec value of
// the desktop entry, the Run value's text.
Result<std::string> autostart_command(const std::filesystem::path& program, const std::vector<std::string>& args);

// Writes the entry, replacing one of the same name.
Result<void> set_autostart(std::string_view name, const std::filesystem::path& program,
                           const std::vector<std::string>& args);
// The command line the entry of that name holds; nothing when there is none.
std::optional<std::string> read_autostart(std::string_view name);
// Removes the entry; none there is no failure.
Result<void> remove_autostart(std::string_view name);

}  // namespace velkor::platform
