#pragma once
// The window's own keyboard focus order. ImGui's keyboard navigation moves with the arrow keys
// and presses with Space; Tab, in this version of ImGui, moves only between text fields, Enter
// only starts typing into one, and Escape drops the focus. Here Tab and Shift-Tab move through
// every control, in the order the frame registers them; Enter presses a focused button or list
// entry as Space does; Escape closes a combo box's list and otherwise leaves the focus where it
// is; and the focus goes back where it was when a popup over the form closes.
#include <imgui.h>

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

struct ImGuiWindow;

namespace ui::gui::keyboard {

/// Takes the Tab and Escape keys away from ImGui, so that Tab moves through every control
/// instead of the text fields alone, and Escape never drops the focus. Call once, after the
/// platform backend has filled `io.KeyMap`.
void take_keys();

/// Starts a frame's focus order: notes a Tab (Shift-Tab) press and the control it moves to, the
/// one after (before) the focused control in the last frame's order. Enter on a control that
/// `enter_presses` registered in the last frame presses it in this one; Escape closes the open
/// combo box list (not a modal popup), the focus staying on its combo box.
void begin_frame();

/// Ends the frame: its order becomes the one that the next Tab moves through.
void end_frame();

/// Registers the last item (or the item `id`, for a combo box whose button is followed by its
/// list) as the next control of the order; `text` when typing goes into it. A disabled item is
/// left out. When a Tab moves to it, it takes the keyboard focus (a text field also starts
/// taking typed text) and is scrolled into view.
void tab_stop(bool text = false);
void tab_stop(ImGuiID id, bool text);

/// Takes the controls of `window` registered in this frame out of the order: a list that closes
/// in this frame is gone in the next, and a Tab there must not move to one of its entries.
void leave_order(const ImGuiWindow* window);

/// Registers the last item as one that Enter presses while it has the keyboard focus (a button
/// or a list entry: Enter keeps its own meaning in text fields). A disabled item is left out.
void enter_presses();

/// Gives the keyboard focus to item `id` of `window`, drawn with the focus highlight.
void focus(ImGuiID id, ImGuiWindow* window);

/// Gives the keyboard focus to text field `id` of `window`, which takes typed text from the
/// next frame on, its whole text selected (so typing replaces it), as when Tab reaches it.
void focus_text(ImGuiID id, ImGuiWindow* window);

/// Call each frame while popups are queued, before they are drawn: the first call notes the
/// control that has the focus, to give it back when the last popup is answered.
void keep_focus_under_popups();

/// Call in the frame in which the last popup was answered, after the view is drawn: the focus
/// goes back to the control noted by `keep_focus_under_popups` when the view still has it,
/// else to the view's first control (the form's or output view's, not the language picker).
void return_focus_from_popups();

/// A move of the keyboard focus by Tab or Shift-Tab.
struct TabMove {
    ImGuiWindow* from = nullptr;     ///< the root window that had the focus; none when no window had it
    ImGuiWindow* to_root = nullptr;  ///< the root window of the control that took it
    ImGuiID to = 0;                  ///< the control that took it
};

/// The move that a Tab made in this frame, if any.
std::optional<TabMove> tab_move();

/// True when text field `id` starts taking typed text in this frame because a Tab moved to it
/// (rather than because Enter or Space was pressed on it).
bool activated_by_tab(ImGuiID id);

/// Controls registered while one of these lives come first in the order (the language picker,
/// in the top right corner, lies above the form's first row).
class Leading {
public:
    Leading();
    ~Leading();
    Leading(const Leading&) = delete;
    Leading& operator=(const Leading&) = delete;
};

/// True when Enter (or the keypad's Enter) went down in this frame and has not pressed a
/// control registered with `enter_presses`; held keys do not repeat.
bool enter_pressed();

/// True when the Down arrow went down in this frame.
bool down_pressed();

/// How many key presses `KeyTaps` has shown to ImGui so far, in all frames: tests wait for a
/// frame that saw their key.
unsigned long presses_seen();

/// Key presses kept for the frames to come. ImGui reads which keys are down when a frame
/// begins: a key pressed and released between two frames (a quick tap while the window was
/// busy, or a tool's synthetic key) would never be seen, and a Shift let go before that frame
/// would turn Shift-Tab into Tab. Keys are indices of `io.KeysDown` as the GLFW backend fills
/// it (GLFW key codes).
class KeyTaps {
public:
    /// Notes a press of `key` with the modifiers held at that moment (GLFW_MOD_* bits).
    void press(int key, int mods);
    /// Before a frame begins: shows each noted key as down, one press per frame, with a frame in
    /// which it is up before each press of a key that the last frame saw down (else ImGui would
    /// take it for the same press, still held), and the modifiers held at the presses shown.
    void show(ImGuiIO& io);
    /// Once the frame is drawn: puts back the real state of the keys and modifiers.
    void put_back(ImGuiIO& io);
    /// True when a press still waits for its frame.
    bool waiting() const;

private:
    static constexpr std::size_t KEYS = sizeof(ImGuiIO::KeysDown) / sizeof(bool);
    std::array<std::deque<int>, KEYS> taps_{};
    std::array<bool, KEYS> shown_down_{};                // whether the last frame saw each key down
    std::vector<std::pair<std::size_t, bool>> changed_;  // keys shown otherwise, with their real state
};

}  // namespace ui::gui::keyboard
