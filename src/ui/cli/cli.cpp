/*
 * Runs one command-line invocation. `run` gathers the process arguments and the default
 * directories, and `run_with` builds the tree and parses against it. When the parser chose an
 * exit, its text is written out and its status returned; otherwise `parse` answers a listing or
 * hands the matches to `install`. An `errors::InstallerError` becomes one printed line and
 * `FAILURE_STATUS`, while any other exception leaves `run_with` unhandled.
 */
#include "ui/cli/cli.hpp"

#include <cstdio>
#include <variant>

#include "errors.hpp"
#include "platform/platform.hpp"
#include "ui/cli/arguments.hpp"
#include "ui/cli/install.hpp"
#include "ui/cli/listings.hpp"
#include "ui/cli/output.hpp"
#include "ui/links.hpp"
#include "ui/locations.hpp"

namespace ui::cli {

int run() {
    DefaultDirs dirs{ui::dot_minecraft_location(), ui::current_location(), ui::server_location()};
    return run_with(platform::arguments(), dirs);
}

int run_with(const std::vector<std::string>& args, const DefaultDirs& dirs) {
    Command tree = build_command_tree(dirs);
    ParseOutcome outcome = parse_arguments(tree, args);
    // Standard output is written and flushed before standard error, so the two keep their order
    // when both reach one terminal; an empty string writes nothing.
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
        std::fflush(stderr);
        return exit->status;
    }
    try {
        // Only `Installed` prints the closing lines; `NothingInstalled` (a listing, or a server
        // found current) still returns 0 silently.
        if (parse(std::get<Matches>(std::move(outcome))) == InstallationResult::Installed) {
            print_line("Installation complete!");
            print_line("Valdrun has been successfully installed.");
            print_line(
                "Most mods require that you also download the Valdrun Standard Libraries mod and place it in your "
                "mods folder.");
            print_line("You can find it at " + ui::standard_libraries_url());
        }
    } catch (const errors::InstallerError& e) {
        // `print_line` is the same output used for success, so the error goes to standard output
        // as the header states.
        print_line("Error while running Valdrun Installer CLI: " + e.message());
        // A script or a container build must be able to tell a failed install from a done one.
        return FAILURE_STATUS;
    }
    return 0;
}

// `subcommand_matches` answers only for the one subcommand recorded, so at most one branch fires;
// client, prism and server all fall through to `install`, which takes the matches by move.
InstallationResult parse(Matches matches) {
    if (matches.subcommand_matches("intermediary-generations") != nullptr) {
        list_intermediary_generations();
        return InstallationResult::NothingInstalled;
    }
    if (const Matches* listing = matches.subcommand_matches("loader-versions")) {
        list_loader_versions(*listing);
        return InstallationResult::NothingInstalled;
    }
    if (const Matches* listing = matches.subcommand_matches("game-versions")) {
        list_game_versions(*listing);
        return InstallationResult::NothingInstalled;
    }
    return install(std::move(matches));
}

}  // namespace ui::cli
