#include "ui/cli/cli.hpp"

#include <cstdio>

namespace ui::cli {

int run() {
    std::fputs(
        "Valdrun Installer 0.5.1\n\n"
        "Usage: valdrun-installer <COMMAND>\n\n"
        "The installing subcommands are not available in this build yet.\n",
        stderr);
    return 2;
}

}  // namespace ui::cli
