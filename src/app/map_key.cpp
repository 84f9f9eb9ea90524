/*
 * Keeps one KeyKeeper and gives it the time from now_s, so its pauses and timeouts follow the
 * replaceable clock. poll_map_key has to run in every frame for a stored key to reach the state.
 * Without a keeper, polling, edits, draining and stopping do nothing.
 */
#include "app/map_key.h"

#include <chrono>
#include <optional>

#include "shell/layout_apply.h"
#include "platform/services.h"

namespace lum {
namespace {

std::unique_ptr<platform::KeyKeeper> g_keeper;
std::function<double()> g_clock;

double now_s() {
    if (g_clock) return g_clock();
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// How soon to look again while an answer or a pending write is due: no input may come.
constexpr double kPollDelay = 0.25;

}  // namespace

void start_map_key(std::shared_ptr<platform::SecretStore> store, double debounce_s, double timeout_s) {
    stop_map_key();
    g_keeper = std::make_unique<platform::KeyKeeper>(std::move(store), debounce_s, timeout_s);
    g_keeper->request_load(now_s());
    g_store_map_key = &map_key_edited;
}

void stop_map_key() {
    if (!g_keeper) return;
    g_store_map_key = nullptr;
    // The order matters: flush hands over an edit still in its pause, drain waits for the store,
    // and then the keeper can go.
    g_keeper->flush(now_s());
    g_keeper->drain();
    g_keeper.reset();
}

void poll_map_key(AppState& app) {
    if (!g_keeper) return;
    // An empty answer is ignored, so it does not wipe a key already in use.
    if (std::optional<std::string> stored = g_keeper->poll(now_s()); stored && !stored->empty())
        app.maptiler_key = std::move(*stored);
    if (g_keeper->waiting()) platform::request_repaint_after(kPollDelay);
}

void map_key_edited(const std::string& key) {
    if (!g_keeper) return;
    g_keeper->changed(key, now_s());
    platform::request_repaint_after(kPollDelay);
}

bool map_key_remembered() { return g_keeper && g_keeper->remembered(); }

void drain_map_key() {
    if (g_keeper) g_keeper->drain();
}

void set_map_key_clock(std::function<double()> clock) { g_clock = std::move(clock); }

}  // namespace lum
