#include "startup.hpp"

#include "i18n.hpp"
#include "logging.hpp"
#include "platform/process.hpp"
#include "ui/cli/cli.hpp"
#include "ui/gui/gui.hpp"
#include "version.hpp"

namespace startup {
int start_installer() {
    i18n::set_language("en");
    if (platform::arguments().size() >= 2) return ui::cli::run();

    logging::info(logging::TARGET, "Valdrun Installer v{}", VERSION);
    try {
        // A start that ended before the window opened is a failure, whatever its dialogs said.
        return ui::gui::create_window() ? 0 : 1;
    } catch (const errors::InstallerError&) {
        // The window has logged and shown its failure; the command line prints its help.
        return ui::cli::run();
    }
}

}  // namespace startup
