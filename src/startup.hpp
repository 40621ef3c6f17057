#pragma once
// The process's start: language, front-end choice, and the dialogs it must outlive.
#include "platform/platform.hpp"

namespace startup {

/// Runs the front end chosen by the argument count and returns the exit status.
int start_installer();

/// Keeps the process alive until `dialog` has finished (a start-up dialog on screen).
void track_dialog(platform::Task<void> dialog);

/// Waits until every tracked start-up dialog has been dismissed.
void wait_for_dialogs();

}  // namespace startup
