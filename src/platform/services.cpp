/*
 * Holds what the program asks for during a frame until the runner collects it, and runs the
 * desktop's clipboard and browser services. The take functions hand over what has gathered and
 * leave the slot empty, so a request is seen once, while the close flag stays set until it is
 * cleared. Only the list of failed addresses has a lock, because reaper threads add to it; the
 * other variables have none and must stay on one thread.
 */
#include "platform/services.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <mutex>

#include <imgui.h>

#include "base/files.h"
#include "base/threads.h"
#include "platform/frame_loop.h"

extern char** environ;

namespace lum::platform {

namespace {

std::vector<std::string> g_urls;
bool g_close = false;
// Negative means no delay was asked for. Requests are raised to at least 0, so none can look like
// this.
double g_repaint = -1.0;
float g_zoom = 1.0f;

// Filled by the openers' reaper threads.
std::mutex g_failed_mutex;
std::vector<std::string> g_failed_opens;

void open_failed(const std::string& url) {
    {
        std::lock_guard lock(g_failed_mutex);
        g_failed_opens.push_back(url);
    }
    // Called after the lock is released, so a loop that wakes at once does not block on it.
    wake_frame_loop();
}

}  // namespace

void request_open_url(std::string url) { g_urls.push_back(std::move(url)); }

std::vector<std::string> take_open_url_requests() {
    std::vector<std::string> out;
    out.swap(g_urls);
    return out;
}

void request_close() { g_close = true; }
bool close_requested() { return g_close; }
void clear_close_request() { g_close = false; }

void request_repaint_after(double seconds) {
    seconds = std::max(0.0, seconds);
    // The shortest delay wins: requests of 0.5, 0.2 and 3.0 leave 0.2.
    g_repaint = g_repaint < 0.0 ? seconds : std::min(g_repaint, seconds);
}

double take_repaint_delay() {
    double d = g_repaint;
    g_repaint = -1.0;
    return d;
}

float zoom_factor() { return g_zoom; }
void set_zoom_factor(float zoom) { g_zoom = zoom; }

void set_clipboard_text(std::string_view text) { ImGui::SetClipboardText(std::string(text).c_str()); }

std::string clipboard_text() {
    const char* t = ImGui::GetClipboardText();
    return t != nullptr ? std::string(t) : std::string();
}

Status open_in_browser(const std::string& url) {
    std::string prog = "xdg-open";
    char* argv[] = {prog.data(), const_cast<char*>(url.c_str()), nullptr};
    pid_t pid = 0;
    // The error comes back as the return value, not through errno, hence `rc` in the message
    // below.
    int rc = posix_spawnp(&pid, prog.c_str(), nullptr, nullptr, argv, environ);
    if (rc != 0) {
        open_failed(url);
        return fail(system_error_text(rc));
    }
    // Reap the opener in the background so it leaves no zombie; its failure (no method to open
    // the address, no browser) only shows in its exit status. Without a thread the opener still
    // runs; only its failure goes unseen.
    (void)start_thread("lum-opener", kWaiterStack, [pid, url] {
        int status = 0;
        pid_t got = -1;
        while ((got = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        // An exit status of 3 or a death by signal counts as a failure; if the wait itself failed,
        // `status` says nothing and no failure is recorded.
        if (got == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) open_failed(url);
    }, log_thread_failure("browser opener"));
    return {};
}

std::vector<std::string> take_failed_opens() {
    std::lock_guard lock(g_failed_mutex);
    std::vector<std::string> out;
    out.swap(g_failed_opens);
    return out;
}

}  // namespace lum::platform
