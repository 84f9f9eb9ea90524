/*
 * Strings live in a two-level map, first by toolkit context and then by identity, and the public
 * functions go through current_texts, which makes a context's inner map on first use.
 */
#include "platform/context_texts.h"

#include <unordered_map>

#include <imgui_internal.h>

namespace lum::ui {

namespace {

using Texts = std::unordered_map<ImGuiID, std::string>;

// Only the contexts alive: each one's texts go when it shuts down.
std::unordered_map<const ImGuiContext*, Texts>& by_context() {
    static std::unordered_map<const ImGuiContext*, Texts> m;
    return m;
}

void forget_context(ImGuiContext* ctx, ImGuiContextHook*) { by_context().erase(ctx); }

Texts& current_texts() {
    ImGuiContext* ctx = ImGui::GetCurrentContext();
    auto [it, fresh] = by_context().try_emplace(ctx);
    // The hook goes in only with a fresh entry, so further texts in the same context add no more
    // hooks.
    if (fresh) {
        ImGuiContextHook hook;
        hook.Type = ImGuiContextHookType_Shutdown;
        hook.Callback = forget_context;
        ImGui::AddContextHook(ctx, &hook);
    }
    return it->second;
}

}  // namespace

std::string& context_text(ImGuiID id) { return current_texts()[id]; }

void forget_context_text(ImGuiID id) { current_texts().erase(id); }

bool has_context_text(ImGuiID id) { return current_texts().contains(id); }

}  // namespace lum::ui
