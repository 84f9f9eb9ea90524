#pragma once
// Texts kept under an identity of the current toolkit context, as the toolkit's own per-identity
// storage keeps numbers: empty at first, and gone with the context, so that a later context that
// happens to take the same address starts without them.

#include <string>

#include <imgui.h>

namespace lum::ui {

// The text kept under `id` in the current context.
std::string& context_text(ImGuiID id);
// Drops it; nothing when none is kept.
void forget_context_text(ImGuiID id);
// Whether one is kept.
bool has_context_text(ImGuiID id);

}  // namespace lum::ui
