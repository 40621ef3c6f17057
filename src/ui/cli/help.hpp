#pragma once
// The help pages and usage lines of the command tree.
#include <string>
#include <string_view>

#include "ui/cli/command.hpp"

namespace ui::cli {

/// The about text of the `help` subcommand the parser adds to commands with subcommands.
inline constexpr std::string_view HELP_SUBCOMMAND_ABOUT = "Print this message or the help of the given subcommand(s)";

/// The `help` subcommand as the parser adds it (for its own help page).
Command help_subcommand();

/// "Usage: " + `path` (the program's file name followed by the subcommand names) and the
/// command's options, required options and subcommand slot; no line end.
std::string render_usage(const Command& command, std::string_view path);

/// The whole help page of `command`: about text, usage, subcommands (hidden names left out,
/// `help` last when there are subcommands), options with value names, defaults, allowed
/// values and visible aliases, the help and version flags, and the text after the options.
std::string render_help(const Command& command, std::string_view path);

}  // namespace ui::cli
