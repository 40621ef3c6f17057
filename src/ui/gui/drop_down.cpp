#include "ui/gui/drop_down.hpp"

#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <locale.h>
#include <wctype.h>

#include <cfloat>
#include <utility>

#include "text.hpp"
#include "ui/gui/keyboard.hpp"

namespace ui::gui {
namespace {

// The C library's Unicode case mapping, independent of the process's own locale. Without it
// only ASCII letters are lowered.
locale_t unicode_locale() {
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return locale;
}

char32_t lower(char32_t cp) {
    if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
    if (locale_t locale = unicode_locale()) return static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), locale));
    return cp;
}

}  // namespace

std::string to_lower(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t from = at;
        if (auto cp = text::decode_code_point(text, at))
            text::append_utf8(out, lower(*cp));
        else
            out.append(text.substr(from, at - from));
    }
    return out;
}

bool drop_down_matches(std::string_view entry, std::string_view text) {
    return text.empty() || to_lower(entry).find(to_lower(text)) != std::string::npos;
}

DropDownResponse DropDownBox::show() {
    DropDownResponse response;
    const std::string window_name = "##" + list_id;
    const std::string field_id = window_name + "_field";

    if (field_width) ImGui::SetNextItemWidth(*field_width);
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiID field = ImGui::GetID(field_id.c_str());
    // Escape never reaches the field (keyboard::take_keys), so it neither gives up the field nor
    // closes the open list.
    const bool edited = ImGui::InputTextWithHint(field_id.c_str(), hint.c_str(), &text,
                                                 select_all_on_focus ? ImGuiInputTextFlags_AutoSelectAll : 0);
    keyboard::tab_stop(true);
    ImGuiWindow* field_window = ImGui::GetCurrentWindow();
    response.id = field;
    response.min = ImGui::GetItemRectMin();
    response.max = ImGui::GetItemRectMax();
    response.hovered = ImGui::IsItemHovered();
    response.focused = ImGui::IsItemActive();
    // A click, or Enter or Space on the field while it has the keyboard focus without taking
    // typed text; a Tab into it is no activation.
    const bool activated_by_keys = ImGui::IsItemActivated() &&
                                   (g.NavActivateInputId == field || g.NavActivateId == field) &&
                                   !keyboard::activated_by_tab(field);
    const bool clicked = ImGui::IsItemClicked(ImGuiMouseButton_Left) || activated_by_keys;
    const bool lost_focus = ImGui::IsItemDeactivated();
    // The Down arrow goes from the field into the open list.
    bool focus_first_entry = open && g.NavId == field && keyboard::down_pressed();

    if (edited) {
        response.changed = true;
        open = !text.empty();
    } else if (clicked) {
        open = !open;
    }

    ImGuiWindow* list_window = ImGui::FindWindowByName(window_name.c_str());
    // Tab from the list to a control outside the drop-down leaves it, as leaving the field does.
    if (const auto move = keyboard::tab_move();
        move && list_window && move->from == list_window && move->to_root != list_window && move->to != field)
        open = false;
    if (lost_focus) {
        // A click into the shown list takes the focus from the field (the field lets go of it
        // before the list sees the click); the list stays open for that click to pick an entry.
        const auto in_list = [&](const ImGuiWindow* window) { return window && window->RootWindow == list_window; };
        const bool list_has_focus =
            list_window && list_window->WasActive && (in_list(g.HoveredWindow) || in_list(g.NavWindow));
        if (!list_has_focus) open = false;
    }
    if (!open) return response;

    // Below the field; above it when the list would leave the window there and fits above.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = field_width.value_or(response.max.x - response.min.x);
    ImVec2 pos(response.min.x, response.max.y);
    if (list_window && list_window->WasActive) {
        const float height = list_window->Size.y;
        if (pos.y + height > viewport->WorkPos.y + viewport->WorkSize.y &&
            response.min.y - height >= viewport->WorkPos.y)
            pos.y = response.min.y - height;
    }
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, list_max_height.value_or(FLT_MAX)));
    const ImGuiStyle& style = ImGui::GetStyle();
    ImGui::PushStyleColor(ImGuiCol_WindowBg, style.Colors[ImGuiCol_PopupBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, style.PopupRounding);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, style.PopupBorderSize);
    // An ordinary window rather than an ImGui popup: a popup would take the keyboard focus
    // from the field while the user types, and close itself on a click into the field.
    ImGui::Begin(window_name.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                     ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoFocusOnAppearing |
                     ImGuiWindowFlags_AlwaysAutoResize | ImGuiWindowFlags_NoCollapse);
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    const std::string typed = text;
    bool picked_by_keys = false;
    for (const auto& entry : entries) {
        if (filter_entries && !drop_down_matches(entry, typed)) continue;
        ImGui::PushID(entry.c_str());
        if (display && display(entry) && !response.picked) {
            text = entry;
            response.changed = true;
            response.picked = true;
            picked_by_keys = g.NavWindow == ImGui::GetCurrentWindow() && !g.NavDisableHighlight;
            open = false;
        }
        keyboard::tab_stop();
        if (std::exchange(focus_first_entry, false)) {
            ImGui::NavMoveRequestCancel();
            keyboard::focus(ImGui::GetItemID(), ImGui::GetCurrentWindow());
            ImGui::ScrollToBringRectIntoView(ImGui::GetCurrentWindow(), g.LastItemData.Rect);
        }
        ImGui::PopID();
    }
    if (response.picked) keyboard::leave_order(ImGui::GetCurrentWindow());
    ImGui::End();
    // The keyboard goes back to the field when the list closes under it; the field takes typed
    // text again, its text selected, so the next key pressed replaces the pick.
    if (picked_by_keys) keyboard::focus_text(field, field_window);
    return response;
}

}  // namespace ui::gui
