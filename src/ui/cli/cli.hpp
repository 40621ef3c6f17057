#pragma once
// The command-line front end as a whole: build the command tree, parse the process
// arguments, answer a listing or run one installation, print the outcome.
#include <string>
#include <vector>

#include "ui/cli/command.hpp"

namespace ui::cli {

/// The outcome of a successful run.
enum class InstallationResult {
    Installed,         ///< an installation was carried out
    NothingInstalled,  ///< a listing ran, or a server run found its install current
};

/// The exit status of a listing or installation that failed (after its error line).
inline constexpr int FAILURE_STATUS = 1;

/// Runs the command line over the process arguments with the default directories computed
/// now, and returns the exit status: the parser's for help, version output and usage errors;
/// `FAILURE_STATUS` when the listing or installation failed (the error is printed on standard
/// output); else 0.
int run();

/// `run` over given arguments (the program's path first) and default directories.
int run_with(const std::vector<std::string>& args, const DefaultDirs& dirs);

/// Does what the matches ask: a listing (printed on standard output) or one installation.
/// Throws `errors::InstallerError` on any failure.
InstallationResult parse(Matches matches);

}  // namespace ui::cli
