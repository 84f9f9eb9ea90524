#pragma once
// Requests that the program's code makes to the window runner during a frame, carried out by
// the runner when the frame ends (or recorded by the headless harness), and the small
// services of the desktop: clipboard and browser.

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace lum::platform {

// Opens a file or web address in the default browser at the end of the frame.
void request_open_url(std::string url);
std::vector<std::string> take_open_url_requests();

// Asks the runner to close the main window, as its own close button does.
void request_close();
bool close_requested();
void clear_close_request();

// Asks for another frame within `seconds` even without input.
void request_repaint_after(double seconds);
// The shortest delay asked for since the last call, or a negative value when none was asked.
double take_repaint_delay();

// The interface zoom factor (points to pixels), 1.0 by default.
float zoom_factor();
void set_zoom_factor(float zoom);

void set_clipboard_text(std::string_view text);
std::string clipboard_text();

// Starts the desktop's opener ("xdg-open") on the address, without a shell. When it cannot
// start, or ends with a failure (no browser), the address is kept for `take_failed_opens` and
// the frame loop is woken.
Status open_in_browser(const std::string& url);
// The addresses that no browser opened since the last call, oldest first.
std::vector<std::string> take_failed_opens();

}  // namespace lum::platform
