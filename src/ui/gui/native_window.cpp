// Kept apart: the native header brings in Xlib and its macros.
#include "ui/gui/native_window.hpp"

#include <GLFW/glfw3.h>
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

namespace ui::gui {

std::optional<unsigned long> native_window_id(GLFWwindow* window) {
    if (!window) return std::nullopt;
    const Window id = glfwGetX11Window(window);
    if (id == 0) return std::nullopt;
    return static_cast<unsigned long>(id);
}

}  // namespace ui::gui
