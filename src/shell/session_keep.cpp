#include "shell/session_keep.h"

namespace lum {

namespace {

// `from` into `to`, leaving it empty when the action replaces it anyway, else copied.
template <class T>
void set_aside(T& to, T& from, bool move) {
    if (move)
        to = std::exchange(from, T{});
    else
        to = from;
}

}  // namespace

SessionKeep::SessionKeep(AppState& app, Take take) : take_(take) {
    const bool recording = take == Take::Recording;
#define LUM_KEEP_DATA(f) set_aside(f##_, app.f, recording);
#define LUM_KEEP_MOVED(f) f##_ = std::exchange(app.f, decltype(AppState::f){});
#define LUM_KEEP_COPIED(f) f##_ = app.f;
    LUM_SESSION_KEEP_DATA(LUM_KEEP_DATA)
    if (recording) {
        LUM_SESSION_KEEP_RECORDING(LUM_KEEP_MOVED)
    }
    LUM_SESSION_KEEP_REBUILT(LUM_KEEP_MOVED)
    LUM_SESSION_KEEP_SETTINGS(LUM_KEEP_COPIED)
#undef LUM_KEEP_DATA
#undef LUM_KEEP_MOVED
#undef LUM_KEEP_COPIED
}

void SessionKeep::put_back(AppState& app) {
#define LUM_PUT_BACK(f) app.f = std::move(f##_);
    LUM_SESSION_KEEP_DATA(LUM_PUT_BACK)
    if (take_ == Take::Recording) {
        LUM_SESSION_KEEP_RECORDING(LUM_PUT_BACK)
    }
    LUM_SESSION_KEEP_REBUILT(LUM_PUT_BACK)
    LUM_SESSION_KEEP_SETTINGS(LUM_PUT_BACK)
#undef LUM_PUT_BACK
}

}  // namespace lum
