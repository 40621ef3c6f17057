#pragma once
// The operating system's handle of the window, for dialogs that belong to it.
#include <optional>

struct GLFWwindow;

namespace ui::gui {

/// The X11 window id of `window`; none without a window or when it is not an X11 window.
std::optional<unsigned long> native_window_id(GLFWwindow* window);

}  // namespace ui::gui
