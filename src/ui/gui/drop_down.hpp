#pragma once
// A searchable drop-down: a text field whose list of entries opens below it, filtered by what
// was typed.
#include <imgui.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui::gui {

/// What happened to a drop-down's text field in one frame.
struct DropDownResponse {
    bool hovered = false;  ///< the pointer is over the field
    bool focused = false;  ///< the field has keyboard focus
    bool changed = false;  ///< the text was edited, or an entry was picked
    bool picked = false;   ///< an entry was picked
    ImVec2 min, max;       ///< the field's rectangle
    ImGuiID id = 0;        ///< the field's identifier
};

/// A searchable drop-down, made afresh each frame and shown with `show`.
struct DropDownBox {
    std::string& text;                        ///< edited by the field, replaced by a picked entry
    std::string list_id;                      ///< identifies the list; the same every frame
    const std::vector<std::string>& entries;  ///< offered in this order
    std::string hint;                         ///< shown while the text is empty
    bool filter_entries = true;               ///< only entries containing the text (any case)
    bool select_all_on_focus = true;          ///< the whole text is selected when the field gets focus
    std::optional<float> field_width;         ///< in pixels
    std::optional<float> list_max_height;     ///< in pixels
    bool& open;                               ///< whether the list is open; survives frames
    /// Draws one entry; returns true when it was clicked.
    std::function<bool(const std::string&)> display;

    /// Adds the field, and the list while `open`, to the current window.
    DropDownResponse show();
};

/// True when `entry` is listed for the typed `text`: `text` is empty, or the Unicode lower-case
/// form of `entry` contains that of `text`.
bool drop_down_matches(std::string_view entry, std::string_view text);

/// `text` in Unicode lower case (invalid UTF-8 bytes are kept as they are).
std::string to_lower(std::string_view text);

}  // namespace ui::gui
