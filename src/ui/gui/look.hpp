#pragma once
// Sizes and fonts of the window. Sizes are given in points; a point is `pixels_per_point`
// pixels: the window's zoom times the screen's content scale.
#include <imgui.h>

#include <functional>

namespace ui::gui {

/// The window's zoom factor.
inline constexpr float ZOOM = 1.5f;

/// Font sizes in points.
inline constexpr float BODY_FONT_POINTS = 13.0f;
inline constexpr float HEADING_FONT_POINTS = 18.0f;
inline constexpr float MONOSPACE_FONT_POINTS = 10.0f;

/// The scale and fonts of the open window; set once by the window shell before the first
/// frame. Without a window (tests) the scale is 1 and the fonts are ImGui's default.
struct Look {
    float pixels_per_point = 1.0f;
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
};

/// The look of the window thread's current window.
Look& look();

/// `points` in pixels.
inline float pt(float points) { return points * look().pixels_per_point; }

/// The heading font (the default font when none was loaded).
ImFont* heading_font();

/// Draws what `draw` adds (`width` pixels wide) centred in the width available. The space
/// left of it does not count as content, so a self-sizing area can still shrink around it.
void draw_centred(float width, const std::function<void()>& draw);

}  // namespace ui::gui
