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
/// (or a popup answered) in this frame is gone in the next, and a Tab there must not move to
/// one of its entries (its buttons).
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

/// How many key and mouse-button presses `InputQueue` has given ImGui so far, in all frames:
/// tests wait for a frame that saw their key or click.
unsigned long presses_seen();

/// True, between two frames, while the effect of the last input is still settling: a focus or
/// activation request waits for the next frame (a Tab or a pick gave a text field the keyboard),
/// an arrow key's move is still to be applied, a window waits to put its focus, or a popup or
/// list opened in the last two frames.
bool settling();

/// The window's keyboard and mouse-button input, in the order it came, given to ImGui so that
/// each event meets the state the events before it left. ImGui (this version has no input
/// queue of its own) reads which keys and buttons are down when a frame begins and takes typed
/// characters at once: keys typed ahead of a busy window would reach one frame together, be
/// seen in key-code order with the modifiers of all of them, or be lost (a character typed in
/// the frame in which Tab focuses a text field, a key pressed in the frame a list opens, a key
/// pressed and let go between two frames). Keys are GLFW key codes, which the GLFW backend
/// uses as indices of `io.KeysDown`.
class InputQueue {
public:
    /// A frame waits at most this many frames for the last event's effect to settle, so that a
    /// state that never settles cannot hold an event for ever.
    static constexpr int MAX_SETTLE_FRAMES = 4;

    /// A key event from GLFW: a press joins the queue with the modifiers held at that moment
    /// (GLFW_MOD_* bits); a release changes only which keys are held. A repeat (a key held down)
    /// of a key that acts on repeat (`acts_on_repeat`) joins the queue as a press while other
    /// events wait; otherwise ImGui repeats a key that it sees held by its own timing.
    void key(int key, int action, int mods);
    /// A typed character (a Unicode code point) joins the queue.
    void character(unsigned int codepoint);
    /// A mouse-button event from GLFW: a press and a release each join the queue with the
    /// pointer's place then.
    void mouse_button(int button, int action, ImVec2 pointer);

    /// True for the keys whose repeats act: Tab, BackSpace, Delete, the arrows, Page Up and
    /// Down, Home and End. (Other keys act on repeat through the characters they type.)
    static bool acts_on_repeat(int key);

    /// Before a frame begins, once the platform backend has filled `io` (the pointer and the
    /// buttons held now): sets the keys held, the modifiers and the buttons, and gives the frame
    /// the events that may go now. At most one press (of a key or button) a frame, with the
    /// characters that it typed; a button's release has a frame of its own, after its press's; a
    /// key pressed again while the last frame saw it down first gets a frame in which it is up;
    /// while `settling`, the next event waits (up to `MAX_SETTLE_FRAMES` frames). Keys whose
    /// press still waits are shown up; a button whose next event waits is shown up before a
    /// press and down before a release, the pointer then staying where it went down.
    /// Returns true when the frame was given an event.
    bool feed(ImGuiIO& io, bool settling);

    /// True while events wait for their frame: the window should draw the next one at once.
    bool waiting() const { return !events_.empty(); }

private:
    enum class Kind { Key, Character, Button, ButtonRelease };
    struct Event {
        Kind kind = Kind::Key;
        int code = 0;  // the key, the character or the button
        int mods = 0;
        ImVec2 pointer{};
        bool typed_with_previous = false;  // a character that came right after a press or character
    };
    static constexpr std::size_t KEYS = sizeof(ImGuiIO::KeysDown) / sizeof(bool);
    static constexpr std::size_t BUTTONS = sizeof(ImGuiIO::MouseDown) / sizeof(bool);

    std::deque<Event> events_;
    std::array<bool, KEYS> held_{};              // keys down now, as GLFW last told
    std::array<int, KEYS> queued_keys_{};        // presses of each key still in the queue
    std::array<int, BUTTONS> queued_buttons_{};  // presses and releases of each button in the queue
    std::array<bool, KEYS> shown_keys_{};        // whether the last frame saw each key down
    std::array<bool, BUTTONS> shown_buttons_{};  // and each button
    std::optional<ImVec2> button_pointer_;       // where the last button event given happened
    int settle_waits_ = 0;                       // frames the front event has waited so far
    bool typing_on_ = false;                     // the last event was a press or a character
};

}  // namespace ui::gui::keyboard
