// The native window: GLFW with ImGui's GLFW and OpenGL 3 backends, and the loop that draws
// a frame only when something happened.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "assets.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/font_loader.hpp"
#include "ui/gui/gui.hpp"
#include "ui/gui/look.hpp"
#include "version.hpp"

namespace ui::gui {
namespace {

constexpr float WINDOW_WIDTH_POINTS = 630.0f;
constexpr float WINDOW_HEIGHT_POINTS = 470.0f;
// After any input or wake-up a few frames are drawn, so hover states, opening popups and
// self-sizing areas settle; then the loop sleeps until the next event.
constexpr int SETTLE_FRAMES = 3;
constexpr double MIN_FRAME_SECONDS = 1.0 / 60.0;
// While something animates (a progress bar, a fading backdrop) frames come at this pace.
constexpr double ANIMATION_FRAME_SECONDS = 1.0 / 30.0;

std::string last_glfw_error;
std::atomic<bool> input_seen{false};

void record_glfw_error(int code, const char* description) {
    last_glfw_error = description ? description : "GLFW error " + std::to_string(code);
}

errors::InstallerError toolkit_error(const std::string& fallback) {
    return errors::InstallerError::from(
        errors::WindowToolkitError{last_glfw_error.empty() ? fallback : last_glfw_error});
}

// GLFW callbacks that only note that something happened. ImGui's backend chains to the ones
// it replaces.
void note_input() { input_seen.store(true); }
void on_window(GLFWwindow*) { note_input(); }
void on_size(GLFWwindow*, int, int) { note_input(); }
void on_focus(GLFWwindow*, int) { note_input(); }
void on_cursor(GLFWwindow*, double, double) { note_input(); }
void on_button(GLFWwindow*, int, int, int) { note_input(); }
void on_key(GLFWwindow*, int, int, int, int) { note_input(); }
void on_char(GLFWwindow*, unsigned int) { note_input(); }
void on_scale(GLFWwindow*, float, float) { note_input(); }

void install_input_notes(GLFWwindow* window) {
    glfwSetWindowRefreshCallback(window, on_window);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_focus);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetMouseButtonCallback(window, on_button);
    glfwSetScrollCallback(window, on_cursor);
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetWindowContentScaleCallback(window, on_scale);
}

struct Icon {
    int width = 0, height = 0;
    std::unique_ptr<unsigned char, decltype(&stbi_image_free)> pixels{nullptr, stbi_image_free};
};

Icon decode_icon() {
    Icon icon;
    int channels = 0;
    icon.pixels.reset(stbi_load_from_memory(ICON_PNG.data(), static_cast<int>(ICON_PNG.size()), &icon.width,
                                            &icon.height, &channels, 4));
    if (!icon.pixels) {
        // The icon is compiled in; a broken one is a broken build.
        std::fputs("The Valdrun Icon is a valid PNG file\n", stderr);
        std::abort();
    }
    return icon;
}

// Owners of the toolkit's pieces, released in reverse order of creation.
struct GlfwLibrary {
    ~GlfwLibrary() { glfwTerminate(); }
};
struct GlfwWindow {
    GLFWwindow* handle;
    ~GlfwWindow() { glfwDestroyWindow(handle); }
};
struct ImGuiSession {
    ImGuiSession() { ImGui::CreateContext(); }
    ~ImGuiSession() { ImGui::DestroyContext(); }
};
struct GlfwBackend {
    ~GlfwBackend() { ImGui_ImplGlfw_Shutdown(); }
};
struct OpenGlBackend {
    ~OpenGlBackend() { ImGui_ImplOpenGL3_Shutdown(); }
};
struct LookReset {
    ~LookReset() { look() = Look{}; }
};
struct WakerAttachment {
    std::shared_ptr<Waker> waker;
    ~WakerAttachment() { waker->detach(); }
};

// True when no fit was asked for or the window has the size last asked for.
bool window_took_size(GLFWwindow* window, const std::optional<std::pair<int, int>>& sent_size) {
    if (!sent_size) return true;
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    return std::pair{width, height} == *sent_size;
}

void run_loop(GLFWwindow* window, App& app) {
    int settle = SETTLE_FRAMES;
    bool animate = false;
    bool announced_idle = false;
    double last_frame = -1.0;
    std::optional<std::pair<int, int>> sent_size;
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];

    while (!glfwWindowShouldClose(window)) {
        if (settle > 0 || animate) {
            double due = last_frame + (settle > 0 ? MIN_FRAME_SECONDS : ANIMATION_FRAME_SECONDS);
            double now = glfwGetTime();
            if (due > now)
                glfwWaitEventsTimeout(due - now);
            else
                glfwPollEvents();
        } else {
            if (!announced_idle && window_took_size(window, sent_size)) {
                // Tests and benchmarks wait for this line to know the window is up and laid out.
                logging::log(logging::Level::Debug, logging::GUI_TARGET, "Window drawn and idle");
                announced_idle = true;
            }
            glfwWaitEvents();
        }
        if (glfwWindowShouldClose(window)) break;
        // Both flags are taken every time, so neither carries over to a later pass.
        const bool had_input = input_seen.exchange(false);
        const bool woken = app.waker->take();
        if (had_input || woken) settle = SETTLE_FRAMES;
        const double now = glfwGetTime();
        const bool frame_due =
            settle > 0 ? now >= last_frame + MIN_FRAME_SECONDS : animate && now >= last_frame + ANIMATION_FRAME_SECONDS;
        if (!frame_due) continue;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        ImGui::NewFrame();
        FrameContext frame;
        frame.window = window;
        app.ui(frame);
        ImGui::Render();
        int fb_width, fb_height;
        glfwGetFramebufferSize(window, &fb_width, &fb_height);
        glViewport(0, 0, fb_width, fb_height);
        glClearColor(background.x, background.y, background.z, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
        glfwSwapBuffers(window);
        if (last_frame < 0) logging::log(logging::Level::Debug, logging::GUI_TARGET, "First frame drawn");
        last_frame = now;
        animate = frame.animate;
        if (settle > 0) --settle;

        if (frame.fit_size) {
            std::pair<int, int> size{static_cast<int>(std::ceil(frame.fit_size->x)),
                                     static_cast<int>(std::ceil(frame.fit_size->y))};
            if (size != sent_size) {
                glfwSetWindowSize(window, size.first, size.second);
                sent_size = size;
            }
        }
    }
}

}  // namespace

void run_window(App app) {
    glfwSetErrorCallback(record_glfw_error);
    if (!glfwInit()) throw toolkit_error("the windowing system could not be initialised");
    GlfwLibrary library;

    // Window sizes and ImGui's coordinates are screen coordinates: pixels on X11 and Windows,
    // so the screen's content scale goes into them; macOS scales screen coordinates itself.
    float scale_x = 1.0f, scale_y = 1.0f;
#if !defined(__APPLE__)
    if (GLFWmonitor* monitor = glfwGetPrimaryMonitor()) glfwGetMonitorContentScale(monitor, &scale_x, &scale_y);
#endif
    const float pixels_per_point = ZOOM * std::max(scale_x, 0.5f);

    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
#if defined(__APPLE__)
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 2);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    const char* glsl_version = "#version 150";
#else
    const char* glsl_version = "#version 130";
#endif
    const std::string title = std::string("Valdrun Installer ") + std::string(VERSION);
    GLFWwindow* handle = glfwCreateWindow(static_cast<int>(std::lround(WINDOW_WIDTH_POINTS * pixels_per_point)),
                                          static_cast<int>(std::lround(WINDOW_HEIGHT_POINTS * pixels_per_point)),
                                          title.c_str(), nullptr, nullptr);
    if (!handle) throw toolkit_error("the window could not be created");
    GlfwWindow window{handle};

    Icon icon = decode_icon();
    GLFWimage image{icon.width, icon.height, icon.pixels.get()};
    glfwSetWindowIcon(handle, 1, &image);
    glfwMakeContextCurrent(handle);
    glfwSwapInterval(1);

    ImGuiSession session;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is remembered between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would keep the loop awake
    ImGui::StyleColorsLight();
    ImGui::GetStyle().ScaleAllSizes(pixels_per_point);
    // The form area fills the window exactly; ImGui would keep it off the edges.
    ImGui::GetStyle().DisplaySafeAreaPadding = ImVec2(0, 0);

    auto fonts = font_loader::load_system_font(*io.Fonts, pixels_per_point);
    LookReset look_reset;
    look() = Look{pixels_per_point, fonts.body, fonts.heading, fonts.monospace};
    io.FontDefault = fonts.body;

    install_input_notes(handle);
    if (!ImGui_ImplGlfw_InitForOpenGL(handle, true)) throw toolkit_error("the window's input could not be set up");
    GlfwBackend glfw_backend;
    if (!ImGui_ImplOpenGL3_Init(glsl_version)) throw toolkit_error("OpenGL could not be set up");
    OpenGlBackend gl_backend;

    app.waker->attach([] { glfwPostEmptyEvent(); });
    WakerAttachment attachment{app.waker};
    run_loop(handle, app);
}

void create_window() {
    logging::info(logging::GUI_TARGET, "Starting GUI installer...");
    if (auto locale = i18n::os_locale()) {
        i18n::set_language(*locale);
        logging::info(logging::GUI_TARGET, "Trying to adjust language to user locale: {}", *locale);
    }

    std::optional<App> app;
    try {
        app.emplace(App::create());
    } catch (const errors::InstallerError& e) {
        logging::error(logging::GUI_TARGET, "{}", e.message());
        display_dialog(i18n::translate("gui.error.generic"), e.message());
        return;
    }

    try {
        run_window(std::move(*app));
    } catch (const errors::InstallerError& e) {
        logging::error(logging::GUI_TARGET, "{}", e.message());
        display_dialog(i18n::translate("gui.error.generic"), e.message());
        throw;
    }
}

}  // namespace ui::gui
