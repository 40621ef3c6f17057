// Kept apart: the native header brings in Xlib and its macros.
#include "ui/gui/native_window.hpp"

#include <GLFW/glfw3.h>
#if defined(__linux__)
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>
#endif

namespace ui::gui {

std::optional<unsigned long> native_window_id(GLFWwindow* window) {
#if defined(__linux__)
    if (!window) return std::nullopt;
    const Window id = glfwGetX11Window(window);
    if (id == 0) return std::nullopt;
    return static_cast<unsigned long>(id);
#else
    (void)window;
    return std::nullopt;
#endif
}

}  // namespace ui::gui
