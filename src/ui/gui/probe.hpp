#pragma once
// What the window shows, written to the log at debug level for tests and diagnostics: the
// rectangles of the widgets a person would click, and the state of the form, each logged as
// one JSON line whenever it changed since the frame before.
#include <imgui.h>

#include <array>
#include <optional>
#include <string>

namespace ui::gui {

struct App;

/// Notes the rectangle of the item just drawn under `name` (its part in view), unless its
/// window is still being measured (not yet shown) or the item is scrolled out of view. A later note of the same
/// name in the frame replaces an earlier one, so the top-most popup wins.
void note_item(const std::string& name);
/// Notes the rectangle from `min` to `max` (pixels) under `name`, unless the current window
/// is still being measured.
void note_rect(const std::string& name, ImVec2 min, ImVec2 max);

/// Notes `name` as the control with the keyboard focus when the item `id` has it (the last
/// item's own notes do this by themselves).
void note_focus(const std::string& name, ImGuiID id);

/// The name of the control that had the keyboard focus in the last finished frame: shown with
/// the focus highlight, or taking typed text; empty when none.
std::string focused_name();

/// The rectangle noted under `name` in the last finished frame, as x, y, width and height in
/// window pixels; none when it was not drawn.
std::optional<std::array<int, 4>> noted_rect(const std::string& name);

/// Ends the frame's notes: logs "Layout {name: [x, y, width, height], ...}" (window pixels)
/// when the rectangles changed, then "State {...}" when the App's summary (the focused
/// control's name and the number of key presses seen so far included) changed.
void log_frame(const App& app);

}  // namespace ui::gui
