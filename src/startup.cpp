#include "startup.hpp"

#include <mutex>
#include <vector>

#include "i18n.hpp"
#include "logging.hpp"
#include "ui/cli/cli.hpp"
#include "ui/gui/gui.hpp"
#include "version.hpp"

namespace startup {
namespace {
std::mutex dialogs_mutex;
std::vector<platform::Task<void>> dialogs;
}  // namespace

void track_dialog(platform::Task<void> dialog) {
    std::lock_guard lock(dialogs_mutex);
    dialogs.push_back(std::move(dialog));
}

void wait_for_dialogs() {
    for (;;) {
        std::vector<platform::Task<void>> pending;
        {
            std::lock_guard lock(dialogs_mutex);
            pending.swap(dialogs);
        }
        if (pending.empty()) return;
        for (auto& d : pending) d.wait();
    }
}

int start_installer() {
    i18n::set_language("en");
    if (platform::arguments().size() >= 2) return ui::cli::run();

    logging::info(logging::TARGET, "Valdrun Installer v{}", VERSION);
    try {
        ui::gui::create_window();
        return 0;
    } catch (const errors::InstallerError&) {
        // The window has logged and shown its failure; the command line prints its help.
        return ui::cli::run();
    }
}

}  // namespace startup
