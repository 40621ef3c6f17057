#pragma once
// The graphical front end.

namespace ui::gui {

/// Adopts the operating system's locale, loads the version lists and runs the window on this
/// thread until the user closes it, then returns true. Returns false when loading failed or a
/// list was empty (logged, its dialogs then on screen, the window never opened). Throws
/// `errors::InstallerError` when the window loop cannot start (already logged and shown in a
/// dialog).
[[nodiscard]] bool create_window();

struct App;

/// Opens the window over `app` and runs its loop on this thread until the user closes it.
/// Throws `errors::InstallerError` when the window cannot be opened (not logged or shown).
void run_window(App app);

}  // namespace ui::gui
