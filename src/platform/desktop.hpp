#pragma once
// What the desktop does for the installer: the web browser and the clipboard.
#include <string>

namespace platform {

/// Asks the desktop to open `url` in the user's default web browser (xdg-open) and waits for
/// the opener to finish (blocks the calling thread). Returns false when it could not be started
/// or reported a failure.
bool open_url(const std::string& url);

/// Puts `text` on the system clipboard through the desktop's clipboard program (wl-copy when
/// WAYLAND_DISPLAY is set, else xclip), which keeps holding it in the background; throws
/// `errors::InstallerError` when the program cannot be started or reports a failure.
void set_clipboard(const std::string& text);

}  // namespace platform
