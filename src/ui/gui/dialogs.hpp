#pragma once
// Telling the user about outcomes: native message dialogs before the window exists, and
// in-window popups while it runs.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace ui::gui {

/// The button the user pressed.
struct DialogAnswer {
    enum class Kind : std::uint8_t { Yes, No, Ok, Cancel, Custom };
    Kind kind = Kind::Ok;
    std::string label;  ///< the given label, for `Kind::Custom` only

    static const DialogAnswer Yes, No, Ok, Cancel;
    /// The answer of a native dialog button with a given label.
    static DialogAnswer Custom(std::string label) { return {Kind::Custom, std::move(label)}; }
    bool operator==(const DialogAnswer&) const = default;
};
inline const DialogAnswer DialogAnswer::Yes{DialogAnswer::Kind::Yes, {}};
inline const DialogAnswer DialogAnswer::No{DialogAnswer::Kind::No, {}};
inline const DialogAnswer DialogAnswer::Ok{DialogAnswer::Kind::Ok, {}};
inline const DialogAnswer DialogAnswer::Cancel{DialogAnswer::Kind::Cancel, {}};

/// The buttons of a popup or native dialog.
struct ButtonSet {
    enum class Kind : std::uint8_t { Ok, OkCancel, YesNo, YesNoCancel, CustomOk, CustomOkCancel, CustomYesNoCancel };
    Kind kind = Kind::Ok;
    std::vector<std::string> labels;  ///< the given labels of the Custom kinds

    static const ButtonSet Ok, OkCancel, YesNo, YesNoCancel;
    static ButtonSet CustomOk(std::string ok) { return {Kind::CustomOk, {std::move(ok)}}; }
    static ButtonSet CustomOkCancel(std::string ok, std::string cancel) {
        return {Kind::CustomOkCancel, {std::move(ok), std::move(cancel)}};
    }
    static ButtonSet CustomYesNoCancel(std::string yes, std::string no, std::string cancel) {
        return {Kind::CustomYesNoCancel, {std::move(yes), std::move(no), std::move(cancel)}};
    }

    /// The buttons in row order: their text (catalogue keys translated in the current
    /// language, given labels as they are) and the answer each gives. `native` answers given
    /// labels with `DialogAnswer::Custom`; in-window popups never do.
    std::vector<std::pair<std::string, DialogAnswer>> buttons(bool native = false) const;
    /// The index in `buttons` of the default button, the one Enter presses: Ok where there is
    /// one, otherwise the answer that changes nothing (No of Yes/No, Cancel of Yes/No/Cancel).
    std::size_t default_button() const;
    bool operator==(const ButtonSet&) const = default;
};
inline const ButtonSet ButtonSet::Ok{ButtonSet::Kind::Ok, {}};
inline const ButtonSet ButtonSet::OkCancel{ButtonSet::Kind::OkCancel, {}};
inline const ButtonSet ButtonSet::YesNo{ButtonSet::Kind::YesNo, {}};
inline const ButtonSet ButtonSet::YesNoCancel{ButtonSet::Kind::YesNoCancel, {}};

/// One in-window message with its buttons and what answering it does.
struct ModalPopup {
    std::string title;
    std::string message;  ///< may hold line breaks
    ButtonSet buttons;
    /// Called at most once, on the window thread, with the pressed button.
    std::function<void(DialogAnswer)> callback;

    /// A popup with an Ok button whose callback ignores the answer.
    static ModalPopup ok(std::string title, std::string message);
};

/// A native message dialog: information level, texts and buttons; never has a parent window.
struct NativeDialog {
    platform::MessageLevel level = platform::MessageLevel::Info;
    std::string title;
    std::string message;
    ButtonSet buttons = ButtonSet::Ok;
};

/// Task body: shows `dialog`, waits for the user and calls `callback` once with the answer. A
/// dialog closed without a button, or one that cannot be shown, answers with its last button
/// (Ok for a single button).
void display_dialog_ext(const NativeDialog& dialog, const std::function<void(DialogAnswer)>& callback);

/// Logs "Displaying dialog: <title>: <message>" and shows an information dialog with an Ok
/// button on a task of the runtime; returns at once. The process does not end before the
/// dialog is dismissed.
void display_dialog(const std::string& title, const std::string& message);

/// Widths of the buttons of one popup row that is `row_width` wide with `spacing` between
/// buttons: the first takes 1/n of the row, the second half of what is left (all of it for
/// two), the third all that is left.
std::vector<float> button_widths(float row_width, std::size_t count, float spacing);

/// Draws the body of `popup` into the current modal window: heading, message, button row.
/// Returns the answer of the button clicked (or pressed from the keyboard) in this frame. The
/// default button has the keyboard focus when the popup appears; Enter, in the popup that has
/// the focus, presses the button that has it, which is the default one until the arrows or Tab
/// move it.
std::optional<DialogAnswer> draw_popup_body(const ModalPopup& popup);

}  // namespace ui::gui
