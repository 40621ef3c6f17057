/*
 * Gives create_window a body that never opens a window: it logs an InstallerError, then throws it.
 */
#include "ui/gui/gui.hpp"

#include "errors.hpp"
#include "logging.hpp"

namespace ui::gui {

void create_window() {
    errors::InstallerError error("the window is not available in this build");
    logging::error(logging::GUI_TARGET, "{}", error.message());
    // Logged before the throw, so callers need not log it again.
    throw error;
}

}  // namespace ui::gui
