#pragma once
// The map-service key between the running program and the user's protected storage: the
// stored key is asked for at start-up and arrives in a later frame, edits of the key dialog
// and keys read from layouts are stored after a pause in typing, and whatever is pending is
// stored before the program ends. All calls are made on the interface thread.

#include <functional>
#include <memory>
#include <string>

#include "platform/secret_store.h"
#include "shell/state.h"

namespace lum {

// Starts keeping the key in `store` (the system store in the program) and asks for the stored
// key; replaces an earlier keeper. Layouts that carry a key hand it here from now on.
void start_map_key(std::shared_ptr<platform::SecretStore> store, double debounce_s = 1.0, double timeout_s = 2.0);
// Stores a pending edit at once, waits for the store and stops keeping the key.
void stop_map_key();

// Per frame: the stored key replaces `maptiler_key` when it arrives (an edit made before it
// arrived wins), and a write whose pause is over is handed to the store.
void poll_map_key(AppState& app);
// The key dialog or a layout changed the key.
void map_key_edited(const std::string& key);
// False when the key lasts for this session only: no store, or a store that did not answer.
bool map_key_remembered();
// Waits until the store has done what it was handed (tests).
void drain_map_key();

// The clock of the pauses and timeouts, in seconds; tests replace it (an empty function
// restores the steady clock).
void set_map_key_clock(std::function<double()> clock);

}  // namespace lum
