#pragma once
// Installation from the command line: the install task that resolves the options and runs
// one installer, and the loop that moves its progress onto the terminal bar.
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.hpp"
#include "platform/platform.hpp"
#include "ui/cli/cli.hpp"
#include "ui/cli/command.hpp"
#include "ui/cli/progress_bar.hpp"

namespace ui::cli {

/// The --args text of `server run` as Java arguments: split at every single space (two spaces
/// in a row give an empty item, so does a space at either end; "" gives one empty item).
std::vector<std::string> split_java_args(std::string_view text);

/// Sends (0.0, "Not installing Zelk.") on `sender`; a queue without receiver is ignored.
void print_note_excluding_zelk(const actions::ProgressSender& sender);

/// The body of the install task: finds `client`, `server` or `prism` in the root `matches`,
/// resolves game version, loader family and release, sends the notes at 0.0 and runs that
/// installer with `sender`. Returns `Installed` (or `NothingInstalled` for a server run
/// whose install was current, or when no installation subcommand was chosen). Throws the
/// first failing step's `errors::InstallerError`.
InstallationResult do_install(Matches matches, actions::ProgressSender sender);

/// Applies every pair of `receiver` to `bar` in the order sent (non-empty messages printed
/// above it, control characters removed, those `always_shown` also by a hidden bar; the
/// position from the fraction) until `task` has
/// finished and the queue is empty. Waits for the next pair or the task's end, never spins.
void show_progress(actions::ProgressReceiver& receiver, const platform::Task<InstallationResult>& task,
                   ProgressBar& bar);

/// The installation path of `parse`: opens the progress queue, spawns `do_install`, shows the
/// bar on standard error (when it is a terminal and TERM is not "dumb") until the task is done,
/// clears it and returns the task's result. Throws the task's `errors::InstallerError`.
InstallationResult install(Matches matches);

}  // namespace ui::cli
