#pragma once
// ImGui frames without a window or GPU: a context with a display size and a built font atlas,
// driven frame by frame with a simulated mouse.
#include <imgui.h>

#include <functional>
#include <vector>

namespace test_support {

class HeadlessImGui {
public:
    /// A fresh context of `display` pixels with ImGui's built-in font, or with the fonts
    /// `build_fonts` adds (it must build the atlas).
    explicit HeadlessImGui(ImVec2 display = ImVec2(945, 705),
                           const std::function<void(ImFontAtlas&)>& build_fonts = {});
    ~HeadlessImGui();
    HeadlessImGui(const HeadlessImGui&) = delete;
    HeadlessImGui& operator=(const HeadlessImGui&) = delete;

    /// One frame: NewFrame, `draw`, Render.
    void frame(const std::function<void()>& draw);
    /// Clicks at `pos` over three frames (hover, press, release), each drawn by `draw`.
    void click(ImVec2 pos, const std::function<void()>& draw);
    /// Presses in one frame and releases in the next, without a frame that only moves the
    /// mouse there first: the click lands in the very next frame drawn.
    void press_release(ImVec2 pos, const std::function<void()>& draw);
    /// Moves the mouse away from every widget (for the following frames).
    void move_away();
    /// Turns ImGui's keyboard navigation on and gives every ImGui key an index of its own in
    /// `io.KeysDown` (the headless context maps none).
    void use_keyboard();
    /// Presses `key` (with Shift when `shift`) in one frame and releases it in the next, each
    /// drawn by `draw`; needs use_keyboard.
    void tap(ImGuiKey key, const std::function<void()>& draw, bool shift = false);
    /// Presses `keys` one after the other, each down in a frame of its own and let go in the
    /// frame in which the next goes down, as quick typing reaches a busy window; needs
    /// use_keyboard.
    void taps(const std::vector<ImGuiKey>& keys, const std::function<void()>& draw);
    ImGuiContext* context() const { return context_; }

private:
    ImGuiContext* context_;
};

}  // namespace test_support
