#pragma once
// The process's start: language and front-end choice.

namespace startup {

/// Runs the front end chosen by the argument count and returns the exit status.
int start_installer();

}  // namespace startup
