#pragma once
// Parsing the process arguments against the command tree. The parser never ends the process:
// help, version output and usage errors come back as an exit to print.
#include <string>
#include <variant>
#include <vector>

#include "ui/cli/command.hpp"

namespace ui::cli {

/// How a run ends inside the parser: the status and what goes to standard output and error.
struct ParseExit {
    int status = 0;
    std::string out;
    std::string err;
    bool operator==(const ParseExit&) const = default;
};

/// The matches of a successful parse, or the exit the parser chose.
using ParseOutcome = std::variant<Matches, ParseExit>;

/// Parses `args` (the program's path first) with `root`. Help (-h, --help, `help`): the page on
/// standard output, status 0; -V/--version: "<name> <version>" on standard output, status 0;
/// no argument at all: the root help on standard error, status 2; a usage error: "error: "
/// with the parser's message, the usage line and a hint on standard error, status 2. An
/// option whose detached value is an option of the same command or of one of its subcommands
/// ("-d --exclude-zelk", "server -d --java run"), a short option given "=value" ("-d=/x",
/// which names "-d /x" and "--dir=/x") and a flag given "=value" are usage errors that name
/// the option.
ParseOutcome parse_arguments(const Command& root, const std::vector<std::string>& args);

}  // namespace ui::cli
