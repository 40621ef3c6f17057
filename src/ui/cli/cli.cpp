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
    if (auto* exit = std::get_if<ParseExit>(&outcome)) {
        std::fwrite(exit->out.data(), 1, exit->out.size(), stdout);
        std::fflush(stdout);
        std::fwrite(exit->err.data(), 1, exit->err.size(), stderr);
        std::fflush(stderr);
        return exit->status;
    }
    try {
        parse(std::get<Matches>(std::move(outcome)));
    } catch (const errors::InstallerError& e) {
        std::printf("Error while running Valdrun Installer CLI: %s\n", e.what());
        std::fflush(stdout);
    }
    return 0;
}

InstallationResult parse(Matches) { throw errors::InstallerError("not available yet"); }

}  // namespace ui::cli
