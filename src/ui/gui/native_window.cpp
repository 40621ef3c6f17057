// Kept apart: the native header brings in Xlib and its macros.
#include "ui/gui/native_window.hpp"

#include <GLFW/glfw3.h>
#if defined(__linux__)
#define GLFW_EXPOSE_NATIVE_X11
#define GLFW_EXPOSE_NATIVE_GLX
#include <GLFW/glfw3native.h>

#include <cstring>
#endif

namespace ui::gui {

std::optional<unsigned long> native_window_id(GLFWwindow* window) {
#if defined(__linux__)
    if (!window) return std::nullopt;
    // GLFW gives 0 when the window has no X11 handle; that case is reported as no id.
    const Window id = glfwGetX11Window(window);
    if (id == 0) return std::nullopt;
    return static_cast<unsigned long>(id);
#else
    (void)window;
    return std::nullopt;
#endif
}

#if defined(__linux__)
namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

// The server's copy of part of the back buffer (GLX_MESA_copy_sub_buffer); null without it.
CopySubBuffer copy_sub_buffer(Display* display) {
    // Looked up once per process with the first caller's display; later calls get the same pointer
    // whatever display they pass.
    static const CopySubBuffer copy = [display]() -> CopySubBuffer {
        const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
        // A plain substring search: the name found anywhere in the extension list counts as
        // supported.
        if (!extensions || std::strstr(extensions, "GLX_MESA_copy_sub_buffer") == nullptr) return nullptr;
        return reinterpret_cast<CopySubBuffer>(
            glXGetProcAddress(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
    }();
    return copy;
}

}  // namespace
#endif

bool can_show_back_buffer_area(GLFWwindow* window) {
#if defined(__linux__)
    Display* display = glfwGetX11Display();
    // Every check must pass: an X11 display, a GLX drawable for this window, and the copy
    // function.
    return window && display && glfwGetGLXWindow(window) && copy_sub_buffer(display);
#else
    (void)window;
    return false;
#endif
}

void show_back_buffer_area(GLFWwindow* window, int x, int y, int width, int height) {
#if defined(__linux__)
    if (!can_show_back_buffer_area(window)) return;
    int window_width = 0, window_height = 0;
    // The framebuffer height turns a top-down y into GLX's bottom-up one, e.g. height 700, y 100
    // and area height 50 give 700 - 100 - 50 = 550.
    glfwGetFramebufferSize(window, &window_width, &window_height);
    // GLX counts from the bottom left corner.
    copy_sub_buffer(glfwGetX11Display())(glfwGetX11Display(), glfwGetGLXWindow(window), x, window_height - y - height,
                                         width, height);
#else
    (void)window, (void)x, (void)y, (void)width, (void)height;
#endif
}

}  // namespace ui::gui
