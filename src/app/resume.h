#pragma once
// The tunnel an update's restart brings back: noted by the page's request just before the
// update installs (the install ends this copy and its tunnel), taken by the next start.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "app/context.h"
#include "common/result.h"
#include "tunnel/state.h"

namespace velkor::app {

// An update that takes longer than this, or was declined and left the note behind, does
// not bring a tunnel back at some later, unrelated start.
inline constexpr std::chrono::minutes kResumeNoteLife{15};

// "resume.json" in the data folder.
std::filesystem::path resume_note_path();

// Notes the tunnel that is up: its server, and the stored selection it carries (picks made
// while connected are stored only when applied). False, and no note, when none is up.
Result<bool> note_resume(Context& ctx);
void drop_resume_note();

// The noted connect, removed as it is read; nothing when there is none, it is malformed,
// or it is older than kResumeNoteLife (or dated in the future) at now_ms.
std::optional<tunnel::ConnectRequest> take_resume_note(std::uint64_t now_ms);

}  // namespace velkor::app
