#pragma once
// The operating system's handle of the window, for dialogs that belong to it.
#include <optional>

struct GLFWwindow;

namespace ui::gui {

/// The X11 window id of `window`; none without a window or when it is not an X11 window.
std::optional<unsigned long> native_window_id(GLFWwindow* window);

/// Whether `show_back_buffer_area` can work for `window`.
bool can_show_back_buffer_area(GLFWwindow* window);
/// Copies the rectangle at `x`, `y` (pixels from the top left corner) of `width` by `height`
/// from the back buffer of `window` to the screen, leaving the rest of the window as it is
/// (instead of swapping the buffers). Does nothing when `can_show_back_buffer_area` is false.
/// Call with the window's OpenGL context current.
void show_back_buffer_area(GLFWwindow* window, int x, int y, int width, int height);

}  // namespace ui::gui
