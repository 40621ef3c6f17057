/*
 * Drives ImGui with no window or renderer for tests. The constructor creates and configures a
 * context. Every input helper sets io fields and then runs whole frames through frame(). Press and
 * release are put in separate frames because ImGui detects clicks and key presses by comparing
 * with the previous frame. Keys go through the legacy KeyMap/KeysDown arrays, so use_keyboard must
 * run before tap or taps.
 */
#include "support/headless_imgui.hpp"

namespace test_support {
namespace {

// Past the indices a test gives keys by hand.
constexpr int KEY_INDEX_BASE = 400;

}  // namespace

HeadlessImGui::HeadlessImGui(ImVec2 display, const std::function<void(ImFontAtlas&)>& build_fonts)
    : context_(ImGui::CreateContext()) {
    ImGuiIO& io = ImGui::GetIO();
    // Null names keep ImGui from writing an ini or log file.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = display;
    io.DeltaTime = 1.0f / 60.0f;
    if (build_fonts) {
        build_fonts(*io.Fonts);
    } else {
        io.Fonts->AddFontDefault();
        io.Fonts->Build();
    }
    unsigned char* pixels;
    int width, height;
    // Asking for the atlas pixels builds the atlas when it is not built yet; the pixels themselves
    // are unused.
    io.Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    ImGui::StyleColorsLight();
    // Starting off-screen keeps the first frames from hovering any widget.
    move_away();
}

HeadlessImGui::~HeadlessImGui() { ImGui::DestroyContext(context_); }

void HeadlessImGui::frame(const std::function<void()>& draw) {
    // Frames always go to this context, even if another one was made current meanwhile.
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    draw();
    ImGui::Render();
}

void HeadlessImGui::click(ImVec2 pos, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    // A frame with the mouse up comes first, so the item is hovered before the press lands.
    io.MouseDown[0] = false;
    frame(draw);
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
}

void HeadlessImGui::press_release(ImVec2 pos, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    io.MousePos = pos;
    io.MouseDown[0] = true;
    frame(draw);
    io.MouseDown[0] = false;
    frame(draw);
}

void HeadlessImGui::use_keyboard() {
    ImGuiIO& io = ImGui::GetIO();
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    // Every ImGui key gets its own slot at 400 + its enum value, out of the range tests fill by
    // hand: key 0 uses io.KeysDown[400].
    for (int key = 0; key < ImGuiKey_COUNT; ++key) io.KeyMap[key] = KEY_INDEX_BASE + key;
}

void HeadlessImGui::tap(ImGuiKey key, const std::function<void()>& draw, bool shift) {
    ImGuiIO& io = ImGui::GetIO();
    io.KeyShift = shift;
    io.KeysDown[KEY_INDEX_BASE + key] = true;
    frame(draw);
    io.KeysDown[KEY_INDEX_BASE + key] = false;
    // Shift is let go together with the key.
    io.KeyShift = false;
    frame(draw);
}

void HeadlessImGui::taps(const std::vector<ImGuiKey>& keys, const std::function<void()>& draw) {
    ImGuiIO& io = ImGui::GetIO();
    for (const ImGuiKey key : keys) {
        io.KeysDown[KEY_INDEX_BASE + key] = true;
        frame(draw);
        io.KeysDown[KEY_INDEX_BASE + key] = false;
    }
    // The last key's release only shows up in this extra frame.
    frame(draw);
}

void HeadlessImGui::move_away() { ImGui::GetIO().MousePos = ImVec2(-10000, -10000); }

}  // namespace test_support
