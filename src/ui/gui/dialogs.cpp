/*
 * Turns a `ButtonSet` into labelled answers and shows a message in one of two ways: natively on a
 * task, or as the body of an in-window modal. `display_dialog` wraps a message in an Ok
 * `NativeDialog` and spawns `display_dialog_ext`. That function maps the platform's pressed index
 * back to an answer. `draw_popup_body` lays out the title, the message and a row whose widths come
 * from `button_widths`. It reports either a click or an Enter press, resolved against the focused
 * item and `default_button`.
 */
#include "ui/gui/dialogs.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include "i18n.hpp"
#include "logging.hpp"
#include "platform/dialog.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"

namespace ui::gui {

std::vector<std::pair<std::string, DialogAnswer>> ButtonSet::buttons(bool native) const {
    // Native dialogs answer a given label with `Custom(label)` so the caller can tell which text
    // was pressed; in-window popups give the standard answer at that position. `labels.at` throws
    // `std::out_of_range` when the set holds fewer labels than its kind needs; the factories give
    // exactly enough.
    auto given = [&](std::size_t i, const DialogAnswer& answer) {
        return std::pair{labels.at(i), native ? DialogAnswer::Custom(labels.at(i)) : answer};
    };
    switch (kind) {
        case Kind::Ok:
            // The built-in labels are translated on every call, so the current language is used
            // each time.
            return {{i18n::translate("gui.button.ok"), DialogAnswer::Ok}};
        case Kind::OkCancel:
            return {{i18n::translate("gui.button.ok"), DialogAnswer::Ok},
                    {i18n::translate("gui.button.cancel"), DialogAnswer::Cancel}};
        case Kind::YesNo:
            return {{i18n::translate("gui.button.yes"), DialogAnswer::Yes},
                    {i18n::translate("gui.button.no"), DialogAnswer::No}};
        case Kind::YesNoCancel:
            return {{i18n::translate("gui.button.yes"), DialogAnswer::Yes},
                    {i18n::translate("gui.button.no"), DialogAnswer::No},
                    {i18n::translate("gui.button.cancel"), DialogAnswer::Cancel}};
        case Kind::CustomOk:
            return {given(0, DialogAnswer::Ok)};
        case Kind::CustomOkCancel:
            return {given(0, DialogAnswer::Ok), given(1, DialogAnswer::Cancel)};
        case Kind::CustomYesNoCancel:
            return {given(0, DialogAnswer::Yes), given(1, DialogAnswer::No), given(2, DialogAnswer::Cancel)};
    }
    // Reached only for a kind value outside the enumeration, which yields an empty row.
    return {};
}

std::size_t ButtonSet::default_button() const {
    // The indices follow the row order of `buttons()`; each Custom kind uses the same positions as
    // its built-in counterpart.
    switch (kind) {
        case Kind::YesNo:
            return 1;
        case Kind::YesNoCancel:
        case Kind::CustomYesNoCancel:
            return 2;
        case Kind::Ok:
        case Kind::OkCancel:
        case Kind::CustomOk:
        case Kind::CustomOkCancel:
            break;
    }
    return 0;
}

ModalPopup ModalPopup::ok(std::string title, std::string message) {
    // The callback does nothing but is non-empty, so a caller may invoke it without checking.
    return {std::move(title), std::move(message), ButtonSet::Ok, [](DialogAnswer) {}};
}

void display_dialog_ext(const NativeDialog& dialog, const std::function<void(DialogAnswer)>& callback) {
    auto buttons = dialog.buttons.buttons(true);
    // The platform dialog gets only the labels; the answers stay in `buttons` and are matched back
    // by index.
    platform::MessageDialog native{dialog.level, dialog.title, dialog.message, {}};
    for (const auto& [label, answer] : buttons) native.buttons.push_back(label);
    auto pressed = platform::show_message_dialog(native);
    // Closed without a button, or never shown: the last button, the one that commits to least.
    std::size_t index = pressed && *pressed < buttons.size() ? *pressed : buttons.size() - 1;
    // Checked because calling an empty `std::function` throws `bad_function_call`.
    if (callback) callback(buttons.at(index).second);
}

void display_dialog(const std::string& title, const std::string& message) {
    logging::info(logging::GUI_TARGET, "Displaying dialog: {}: {}", title, message);
    NativeDialog dialog{platform::MessageLevel::Info, title, message, ButtonSet::Ok};
    // The lambda holds its own copy of `dialog` because this function returns before the task
    // runs.
    platform::track_dialog(platform::spawn([dialog] { display_dialog_ext(dialog, [](DialogAnswer) {}); }));
}

std::vector<float> button_widths(float row_width, std::size_t count, float spacing) {
    // The first button takes its share of the whole row; each later one its share of what is
    // still free once the gap before it is taken.
    std::vector<float> widths;
    float available = row_width;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) available -= spacing;
        // For example, a row 300 wide with 3 buttons and spacing 10 gives 100, then (300-100-10)/2
        // = 95, then 300-100-95-20 = 85; widths and gaps add up to 300.
        float width = i == 0 ? row_width / static_cast<float>(count) : available / static_cast<float>(count - i);
        widths.push_back(width);
        available -= width;
    }
    return widths;
}

std::optional<DialogAnswer> draw_popup_body(const ModalPopup& popup) {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A wrap position of zero wraps at the right edge of the window's content region.
    ImGui::PushTextWrapPos(0.0f);

    ImGui::PushFont(heading_font());
    float title_width = ImGui::CalcTextSize(popup.title.c_str()).x;
    float avail = ImGui::GetContentRegionAvail().x;
    // The title is centred only when it fits; a wider one starts at the left edge and wraps.
    if (title_width < avail) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + (avail - title_width) / 2);
    ImGui::TextUnformatted(popup.title.c_str());
    ImGui::PopFont();

    ImGui::Dummy(ImVec2(0, pt(15)));
    ImGui::TextUnformatted(popup.message.c_str());
    ImGui::Dummy(ImVec2(0, pt(15)));
    ImGui::PopTextWrapPos();

    // The row leaves a 20-point margin on each side; the cursor moves in by the left one.
    float row = ImGui::GetContentRegionAvail().x - pt(40);
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + pt(20));
    auto buttons = popup.buttons.buttons();
    auto widths = button_widths(row, buttons.size(), style.ItemSpacing.x);
    const std::size_t default_button = popup.buttons.default_button();
    // Only the popup on top, the one the keyboard is in, takes Enter, and only once it has been
    // shown: an Enter that came with it was meant for something else.
    const bool enter = ImGui::IsWindowFocused() && !ImGui::GetCurrentWindow()->Appearing && keyboard::enter_pressed();
    const ImGuiID focused = ImGui::GetCurrentContext()->NavId;
    std::optional<DialogAnswer> answer;
    std::optional<DialogAnswer> entered;
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        if (i > 0) ImGui::SameLine();
        // Scoped by index, so two buttons with the same label still get distinct IDs.
        ImGui::PushID(static_cast<int>(i));
        // `!answer` keeps the first button clicked in this frame.
        if (ImGui::Button(buttons[i].first.c_str(), ImVec2(widths[i], pt(20))) && !answer) answer = buttons[i].second;
        if (i == default_button) ImGui::SetItemDefaultFocus();
        keyboard::tab_stop();
        // The focused button wins; the default fills in only when no button before it has. For
        // example, with OkCancel and the focus on Cancel, Ok is set first and then Cancel replaces
        // it. With the focus outside the row, Ok is the answer.
        if (enter && (ImGui::GetItemID() == focused || (i == default_button && !entered))) entered = buttons[i].second;
        note_item("popup.button" + std::to_string(i));
        ImGui::PopID();
    }
    // A click takes precedence over Enter.
    return answer ? answer : entered;
}

}  // namespace ui::gui
