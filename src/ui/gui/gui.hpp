#pragma once

namespace ui::gui {

/// Opens the window and runs its loop on this thread until it closes. Throws
/// `errors::InstallerError` when the window loop cannot start (already logged and shown).
void create_window();

}  // namespace ui::gui
