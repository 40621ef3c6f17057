#pragma once

namespace ui::cli {

/// Runs the command line over the process arguments and returns the exit status
/// (0 after any listing or installation, 2 for usage errors).
int run();

}  // namespace ui::cli
