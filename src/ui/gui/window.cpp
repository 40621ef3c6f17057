// The native window: GLFW with ImGui's GLFW and OpenGL 3 backends, and the loop that draws
// a frame only when something happened.
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "assets.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "platform/platform.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/font_loader.hpp"
#include "ui/gui/gui.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/native_window.hpp"
#include "version.hpp"

namespace ui::gui {
namespace {

constexpr float WINDOW_WIDTH_POINTS = 630.0f;
constexpr float WINDOW_HEIGHT_POINTS = 470.0f;
// After any input or wake-up a few frames are drawn, so hover states, opening popups and
// self-sizing areas settle; then the loop sleeps until the next event.
constexpr int SETTLE_FRAMES = 3;
constexpr double MIN_FRAME_SECONDS = 1.0 / 60.0;
// While something moves across the window (a fading backdrop) frames come at this pace.
constexpr double ANIMATION_FRAME_SECONDS = 1.0 / 30.0;
// A turning spinner (the progress bar's) steps at this pace: alive, at little cost.
constexpr double SPINNER_STEP_SECONDS = 1.0 / 8.0;

std::string last_glfw_error;
std::atomic<bool> input_seen{false};

void record_glfw_error(int code, const char* description) {
    last_glfw_error = description ? description : "GLFW error " + std::to_string(code);
}

errors::InstallerError toolkit_error(const std::string& fallback) {
    return errors::InstallerError::from(
        errors::WindowToolkitError{last_glfw_error.empty() ? fallback : last_glfw_error});
}

void note_input() { input_seen.store(true); }
void on_window(GLFWwindow*) { note_input(); }
void on_size(GLFWwindow*, int, int) { note_input(); }
void on_focus(GLFWwindow*, int) { note_input(); }
void on_scroll(GLFWwindow*, double, double) { note_input(); }
void on_scale(GLFWwindow*, float, float) { note_input(); }

// Where the pointer was at the last event that moved it: a button press waiting in the queue is
// seen where it happened, not where the pointer is when its frame comes.
std::optional<ImVec2> pointer;

void on_cursor(GLFWwindow*, double x, double y) {
    note_input();
    pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
}

keyboard::InputQueue input_queue;

void on_key(GLFWwindow*, int key, int, int action, int mods) {
    note_input();
    input_queue.key(key, action, mods);
}

void on_char(GLFWwindow*, unsigned int codepoint) {
    note_input();
    input_queue.character(codepoint);
}

void on_button(GLFWwindow* window, int button, int action, int) {
    note_input();
    if (!pointer) {
        double x = 0, y = 0;
        glfwGetCursorPos(window, &x, &y);
        pointer = ImVec2(static_cast<float>(x), static_cast<float>(y));
    }
    input_queue.mouse_button(button, action, *pointer);
}

// Callbacks that only note that something happened; ImGui's backend, installed after them,
// chains to them and feeds ImGui itself.
void install_input_notes(GLFWwindow* window) {
    glfwSetWindowRefreshCallback(window, on_window);
    glfwSetWindowSizeCallback(window, on_size);
    glfwSetFramebufferSizeCallback(window, on_size);
    glfwSetWindowFocusCallback(window, on_focus);
    glfwSetCursorEnterCallback(window, on_focus);
    glfwSetCursorPosCallback(window, on_cursor);
    glfwSetScrollCallback(window, on_scroll);
    glfwSetWindowContentScaleCallback(window, on_scale);
}

// Keys, typed characters and mouse buttons go through the window's own queue instead of the
// backend's callbacks, which would hand them to ImGui at once (the backend of this ImGui calls an
// earlier callback before its own, so chaining could not hold one back). Installed after the
// backend's, replacing them.
void install_input_queue(GLFWwindow* window) {
    glfwSetKeyCallback(window, on_key);
    glfwSetCharCallback(window, on_char);
    glfwSetMouseButtonCallback(window, on_button);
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
    explicit ImGuiSession(ImFontAtlas* fonts) { ImGui::CreateContext(fonts); }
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

// The window's fonts, made apart from any ImGui context.
struct FontAtlas {
    std::shared_ptr<ImFontAtlas> atlas;
    font_loader::LoadedFonts fonts;
};

FontAtlas make_font_atlas(float pixels_per_point) {
    FontAtlas made{std::make_shared<ImFontAtlas>(), {}};
    made.fonts = font_loader::load_system_font(*made.atlas, pixels_per_point);
    // The texture's pixels as the renderer asks for them in the first frame.
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    made.atlas->GetTexDataAsRGBA32(&pixels, &width, &height);
    return made;
}

using Size = std::pair<int, int>;

Size window_size(GLFWwindow* window) {
    int width = 0, height = 0;
    glfwGetWindowSize(window, &width, &height);
    return {width, height};
}

// The window's size as the form asks for it. A size the window was given from outside (a
// window manager, a tool) is answered by asking for the form's size again, once per such size:
// a window manager that keeps its own size is not fought over it.
struct WindowFit {
    static constexpr Size NONE{-1, -1};
    Size sent = NONE;      // the size last asked for
    Size answered = NONE;  // the outside size last answered

    // The size to ask for now, if any, given the form's size `fit` and the window's `current`.
    std::optional<Size> request(const std::optional<Size>& fit, const Size& current) {
        if (!fit) return std::nullopt;
        if (*fit != sent) {
            answered = NONE;
        } else if (current == sent || current == answered) {
            return std::nullopt;
        } else {
            answered = current;
        }
        sent = *fit;
        return fit;
    }

    // True when the window has settled on its size: the one asked for, or an outside one that
    // was answered already; or no size was asked for.
    bool settled(const Size& current) const { return sent == NONE || current == sent || current == answered; }
};

// What the loop knows between frames.
struct LoopState {
    int settle = SETTLE_FRAMES;
    bool input_waiting = false;     // input events wait for the next frame
    bool animate = false;           // the last frame asked for smooth frames
    std::optional<ImVec4> ticking;  // the last frame's turning spinner
    WindowFit fit;
    // The size the last frame was laid out for. The window's own size can be newer: the X server
    // answers with a size whose change event is still queued, and whose frame is still to come.
    Size drawn = WindowFit::NONE;
    double last_frame = -1.0;

    // The time between the last frame and the next one; none while nothing is due.
    std::optional<double> interval() const {
        if (input_waiting) return 0.0;
        if (settle > 0) return MIN_FRAME_SECONDS;
        if (animate) return ANIMATION_FRAME_SECONDS;
        if (ticking) return SPINNER_STEP_SECONDS;
        return std::nullopt;
    }
};

bool same_area(const std::optional<ImVec4>& a, const std::optional<ImVec4>& b) {
    if (!a || !b) return !a && !b;
    return a->x == b->x && a->y == b->y && a->z == b->z && a->w == b->w;
}

// A rectangle of whole pixels in the framebuffer, from the top left corner.
struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

PixelRect framebuffer_rect(const ImDrawData& data, const ImVec4& area, int fb_width, int fb_height) {
    const ImVec2 scale = data.FramebufferScale;
    const int x0 = std::clamp(static_cast<int>(std::floor((area.x - data.DisplayPos.x) * scale.x)), 0, fb_width);
    const int y0 = std::clamp(static_cast<int>(std::floor((area.y - data.DisplayPos.y) * scale.y)), 0, fb_height);
    const int x1 = std::clamp(static_cast<int>(std::ceil((area.z - data.DisplayPos.x) * scale.x)), x0, fb_width);
    const int y1 = std::clamp(static_cast<int>(std::ceil((area.w - data.DisplayPos.y) * scale.y)), y0, fb_height);
    return {x0, y0, x1 - x0, y1 - y0};
}

// Leaves out of the draw data everything outside `area`: the renderer skips a command whose
// clip rectangle is empty.
void clip_draw_data(ImDrawData& data, const ImVec4& area) {
    for (int i = 0; i < data.CmdListsCount; ++i) {
        for (ImDrawCmd& cmd : data.CmdLists[i]->CmdBuffer) {
            cmd.ClipRect = ImVec4(std::max(cmd.ClipRect.x, area.x), std::max(cmd.ClipRect.y, area.y),
                                  std::min(cmd.ClipRect.z, area.z), std::min(cmd.ClipRect.w, area.w));
        }
    }
}

// Draws the frame's draw data: all of it, then swaps the buffers; or, with `area`, only what
// lies in it, shown without touching the rest of the window.
void render(GLFWwindow* window, const ImVec4& background, const std::optional<ImVec4>& area) {
    ImDrawData& data = *ImGui::GetDrawData();
    int fb_width = 0, fb_height = 0;
    glfwGetFramebufferSize(window, &fb_width, &fb_height);
    glViewport(0, 0, fb_width, fb_height);
    glClearColor(background.x, background.y, background.z, 1.0f);
    if (!area) {
        glClear(GL_COLOR_BUFFER_BIT);
        ImGui_ImplOpenGL3_RenderDrawData(&data);
        glfwSwapBuffers(window);
        return;
    }
    const PixelRect rect = framebuffer_rect(data, *area, fb_width, fb_height);
    glEnable(GL_SCISSOR_TEST);
    glScissor(rect.x, fb_height - rect.y - rect.height, rect.width, rect.height);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    // The same whole pixels as the cleared ones: a clip rectangle with fractions would leave a
    // cleared edge undrawn.
    const ImVec2 scale = data.FramebufferScale;
    clip_draw_data(data, ImVec4(data.DisplayPos.x + static_cast<float>(rect.x) / scale.x,
                                data.DisplayPos.y + static_cast<float>(rect.y) / scale.y,
                                data.DisplayPos.x + static_cast<float>(rect.x + rect.width) / scale.x,
                                data.DisplayPos.y + static_cast<float>(rect.y + rect.height) / scale.y));
    ImGui_ImplOpenGL3_RenderDrawData(&data);
    show_back_buffer_area(window, rect.x, rect.y, rect.width, rect.height);
}

void run_loop(GLFWwindow* window, App& app) {
    LoopState loop;
    bool announced_idle = false;
    const ImVec4 background = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    const bool can_draw_areas = can_show_back_buffer_area(window);

    while (!glfwWindowShouldClose(window)) {
        if (auto interval = loop.interval()) {
            double due = loop.last_frame + *interval;
            double now = glfwGetTime();
            if (due > now)
                glfwWaitEventsTimeout(due - now);
            else
                glfwPollEvents();
        } else {
            if (!announced_idle && !app.waker->pending() && loop.drawn == window_size(window) &&
                loop.fit.settled(loop.drawn)) {
                // Tests and benchmarks wait for this line to know the window is up and laid out,
                // and again after each change has settled.
                logging::log(logging::Level::Debug, logging::GUI_TARGET, "Window drawn and idle");
                announced_idle = true;
            }
            glfwWaitEvents();
        }
        if (glfwWindowShouldClose(window)) break;
        // Both flags are taken, whichever is set.
        const bool input = input_seen.exchange(false);
        const bool woken = app.waker->take() || input;
        if (woken) loop.settle = SETTLE_FRAMES;
        const double now = glfwGetTime();
        const auto interval = loop.interval();
        if (!interval || now < loop.last_frame + *interval) continue;
        // Nothing but the spinner's step asked for this frame.
        const bool step_only = loop.settle == 0 && !loop.animate;

        ImGui_ImplOpenGL3_NewFrame();
        ImGui_ImplGlfw_NewFrame();
        const ImVec2 display = ImGui::GetIO().DisplaySize;
        loop.drawn = {static_cast<int>(display.x), static_cast<int>(display.y)};
        // An event given to this frame is input as much as one that just came: the frames that
        // follow let its effect settle.
        if (input_queue.feed(ImGui::GetIO(), keyboard::settling())) loop.settle = SETTLE_FRAMES;
        ImGui::NewFrame();
        FrameContext frame;
        frame.window = window;
        app.ui(frame);
        ImGui::Render();
        // Events still waiting for their frame are given one at once: a queue of typed-ahead
        // keys drains in a few frames.
        loop.input_waiting = input_queue.waiting();
        if (loop.input_waiting) loop.settle = std::max(loop.settle, 1);

        std::optional<Size> fit;
        if (frame.fit_size)
            fit = {static_cast<int>(std::ceil(frame.fit_size->x)), static_cast<int>(std::ceil(frame.fit_size->y))};
        // A step of the spinner alone redraws only the spinner: with software OpenGL a whole
        // frame costs milliseconds of CPU, which a failure popup over a turning bar would
        // spend until it is answered. Whatever else happened since (input, a wake-up, a new
        // size) makes it a whole frame.
        const bool only_spinner = can_draw_areas && step_only && frame.ticking &&
                                  same_area(frame.ticking, loop.ticking) && !frame.animate &&
                                  (!fit || *fit == loop.fit.sent) && !input_seen.load() && !app.waker->pending();
        render(window, background, only_spinner ? frame.ticking : std::nullopt);
        if (loop.last_frame < 0) logging::log(logging::Level::Debug, logging::GUI_TARGET, "First frame drawn");
        loop.last_frame = now;
        announced_idle = false;
        loop.animate = frame.animate;
        loop.ticking = frame.ticking;
        if (loop.settle > 0) --loop.settle;

        if (auto size = loop.fit.request(fit, window_size(window))) {
            logging::log(logging::Level::Debug, logging::GUI_TARGET,
                         fmt::format("Window size asked for: {}x{}", size->first, size->second));
            glfwSetWindowSize(window, size->first, size->second);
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
    // The fonts are made while the window and its OpenGL context are created, which takes a
    // good share of the start: the atlas needs neither.
    const platform::Task<FontAtlas> fonts_made =
        platform::spawn([pixels_per_point] { return make_font_atlas(pixels_per_point); });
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

    const FontAtlas fonts = fonts_made.get();  // outlives the context, which only borrows it
    ImGuiSession session(fonts.atlas.get());
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;  // nothing of the window is remembered between runs
    io.LogFilename = nullptr;
    io.ConfigInputTextCursorBlink = false;  // a blinking cursor would keep the loop awake
    // Arrows move between controls, Space presses; Tab, Enter and Escape are the window's own
    // (keyboard.hpp).
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    ImGui::StyleColorsLight();
    ImGui::GetStyle().ScaleAllSizes(pixels_per_point);
    // The form area fills the window exactly; ImGui would keep it off the edges.
    ImGui::GetStyle().DisplaySafeAreaPadding = ImVec2(0, 0);

    LookReset look_reset;
    look() = Look{pixels_per_point, fonts.fonts.body, fonts.fonts.heading, fonts.fonts.monospace};
    io.FontDefault = fonts.fonts.body;

    install_input_notes(handle);
    if (!ImGui_ImplGlfw_InitForOpenGL(handle, true)) throw toolkit_error("the window's input could not be set up");
    GlfwBackend glfw_backend;
    install_input_queue(handle);
    keyboard::take_keys();
    if (!ImGui_ImplOpenGL3_Init(glsl_version)) throw toolkit_error("OpenGL could not be set up");
    OpenGlBackend gl_backend;

    app.waker->attach([] { glfwPostEmptyEvent(); });
    WakerAttachment attachment{app.waker};
    run_loop(handle, app);
}

bool create_window() {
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
        return false;
    }

    try {
        run_window(std::move(*app));
        return true;
    } catch (const errors::InstallerError& e) {
        logging::error(logging::GUI_TARGET, "{}", e.message());
        display_dialog(i18n::translate("gui.error.generic"), e.message());
        throw;
    }
}

}  // namespace ui::gui
