#pragma once
// The process's start: language and front-end choice.

namespace startup {

/// Runs the front end chosen by the argument count and returns the exit status. Without
/// arguments: 0 once the window has closed, 1 when start-up ended before the window opened (a
/// version list failed to load or was empty), and the command line's status when the window
/// could not start.
int start_installer();

}  // namespace startup
