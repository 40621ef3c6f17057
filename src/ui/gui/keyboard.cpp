#include "ui/gui/keyboard.hpp"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace ui::gui::keyboard {
namespace {

struct Stop {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;  // the window the item lies in
    bool text = false;
    bool leading = false;
};

// A control that Enter presses.
struct Pressable {
    ImGuiID id = 0;
    ImGuiWindow* window = nullptr;
};

struct State {
    ImGuiContext* context = nullptr;            // the context the orders belong to
    int tab_key = -1;                           // the index of Tab in io.KeysDown; none before take_keys
    int escape_key = -1;                        // the index of Escape, likewise
    std::vector<Stop> previous;                 // the last frame's order
    std::vector<Stop> current;                  // this frame's, as it is registered
    std::vector<Pressable> pressable_previous;  // what Enter presses, as the last frame drew it
    std::vector<Pressable> pressable_current;
    std::optional<ImGuiID> kept;  // the control that had the focus when popups came; 0 for none
    bool enter_used = false;      // this frame's Enter pressed a control already
    unsigned long presses_seen = 0;
    ImGuiID scroll_to = 0;   // the control a Tab moved to in this frame
    ImGuiID activating = 0;  // the text field a Tab moved to, taking typed text from the next frame
    ImGuiID activated = 0;   // the text field that a Tab made take typed text in this frame
    std::optional<TabMove> move;
    int leading = 0;
};

State& state() {
    static State s;
    return s;
}

bool key_pressed(ImGuiKey key) {
    const int index = ImGui::GetIO().KeyMap[key];
    return index >= 0 && ImGui::IsKeyPressed(index, false);
}

// The control that has the keyboard focus: the one taking typed text, or the one shown with
// the focus highlight, or else the last one used with the pointer. ImGui also gives the focus
// (unseen) to the first control of a window when it is focused: that one is not where the user is.
ImGuiID focused_id() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.ActiveId) return g.ActiveId;
    return g.NavWindow && !g.NavDisableHighlight ? g.NavId : g.LastActiveId;
}

// The control a Tab moves to from the focused one: the next (with Shift the previous) in
// `order`, going round; the first (the last) when none of them has the focus. While a modal
// popup is open only its own controls take part.
std::optional<Stop> tab_target(const std::vector<Stop>& order, bool backwards) {
    ImGuiWindow* modal = ImGui::GetTopMostPopupModal();
    std::vector<const Stop*> reachable;
    for (const Stop& stop : order)
        if (!modal || stop.window->RootWindow == modal) reachable.push_back(&stop);
    if (reachable.empty()) return std::nullopt;
    const ImGuiID focused = focused_id();
    auto at = std::find_if(reachable.begin(), reachable.end(), [&](const Stop* s) { return s->id == focused; });
    if (at == reachable.end()) {
        // In a combo box's open list the Tab moves on from the combo box, as it would once the
        // list is closed. ImGui names a combo box's list after the box's id.
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        const ImGuiID list = g.OpenPopupStack.Size > 0 ? g.OpenPopupStack.back().PopupId : 0;
        if (list != 0 && !modal)
            at = std::find_if(reachable.begin(), reachable.end(),
                              [&](const Stop* s) { return ImHashStr("##ComboPopup", 0, s->id) == list; });
    }
    const auto count = static_cast<std::ptrdiff_t>(reachable.size());
    std::ptrdiff_t index = 0;
    if (at == reachable.end())
        index = backwards ? count - 1 : 0;
    else
        index = ((at - reachable.begin()) + (backwards ? count - 1 : 1)) % count;
    return *reachable[static_cast<std::size_t>(index)];
}

// Gives the focus to `stop` as Tab does: a text field also starts taking typed text.
void take_focus(const Stop& stop) {
    if (stop.text)
        focus_text(stop.id, stop.window);
    else
        focus(stop.id, stop.window);
}

// Enter on a focused button or list entry presses it in this frame, as ImGui's navigation does
// for Space (its Activate input), instead of what ImGui makes of Enter (its Input, which only
// text fields take).
void press_on_enter(State& s) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (!enter_pressed() || g.ActiveId != 0 || g.NavId == 0 || g.NavDisableHighlight || !g.NavWindow) return;
    const bool pressable = std::any_of(s.pressable_previous.begin(), s.pressable_previous.end(),
                                       [&](const Pressable& p) { return p.id == g.NavId && p.window == g.NavWindow; });
    if (!pressable) return;
    g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = g.NavId;
    g.NavActivateInputId = 0;
    g.NavActivateFlags = ImGuiActivateFlags_None;
    // One press presses one control: not also a popup that the press opens in this frame.
    s.enter_used = true;
}

// Escape closes the combo box list on top (a modal popup stays: only its buttons close it) and
// the focus stays on the combo box, to which ImGui returns it when the list closes.
void close_list_on_escape(const State& s) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (s.escape_key < 0 || !ImGui::IsKeyPressed(s.escape_key, false) || g.OpenPopupStack.Size == 0) return;
    const ImGuiWindow* list = g.OpenPopupStack.back().Window;
    if (!list || (list->Flags & ImGuiWindowFlags_Modal)) return;
    ImGui::ClosePopupToLevel(g.OpenPopupStack.Size - 1, true);
    if (g.NavWindow && g.NavId) focus(g.NavId, g.NavWindow);
}

}  // namespace

void take_keys() {
    ImGuiIO& io = ImGui::GetIO();
    state().tab_key = std::exchange(io.KeyMap[ImGuiKey_Tab], -1);
    state().escape_key = std::exchange(io.KeyMap[ImGuiKey_Escape], -1);
}

void begin_frame() {
    State& s = state();
    if (s.context != ImGui::GetCurrentContext()) {
        s.previous.clear();
        s.pressable_previous.clear();
        s.kept.reset();
        s.context = ImGui::GetCurrentContext();
    }
    s.current.clear();
    s.pressable_current.clear();
    s.scroll_to = 0;
    s.move.reset();
    s.activated = std::exchange(s.activating, 0);
    s.enter_used = false;
    press_on_enter(s);
    close_list_on_escape(s);

    const ImGuiIO& io = ImGui::GetIO();
    if (s.tab_key < 0 || !ImGui::IsKeyPressed(s.tab_key, true) || io.KeyCtrl || io.KeyAlt) return;
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* from = g.NavWindow ? g.NavWindow->RootWindow : nullptr;
    const auto target = tab_target(s.previous, io.KeyShift);
    if (!target) return;
    // Before anything is drawn, so that a text field that had the keyboard sees that it lost it.
    take_focus(*target);
    s.scroll_to = target->id;
    s.move = TabMove{from, target->window->RootWindow, target->id};
}

void end_frame() {
    State& s = state();
    std::stable_partition(s.current.begin(), s.current.end(), [](const Stop& stop) { return stop.leading; });
    s.previous = std::move(s.current);
    s.current.clear();
    s.pressable_previous = std::move(s.pressable_current);
    s.pressable_current.clear();
}

void tab_stop(bool text) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) return;
    tab_stop(g.LastItemData.ID, text);
}

void tab_stop(ImGuiID id, bool text) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    ImGuiWindow* window = g.CurrentWindow;
    if (id == 0 || !window || (g.CurrentItemFlags & ImGuiItemFlags_Disabled)) return;
    State& s = state();
    s.current.push_back({id, window, text, s.leading > 0});
    if (s.scroll_to == id && g.LastItemData.ID == id) {
        ImGui::ScrollToBringRectIntoView(window, g.LastItemData.Rect);
        s.scroll_to = 0;
    }
}

void leave_order(const ImGuiWindow* window) {
    State& s = state();
    std::erase_if(s.current, [&](const Stop& stop) { return stop.window == window; });
    std::erase_if(s.pressable_current, [&](const Pressable& p) { return p.window == window; });
}

void enter_presses() {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.LastItemData.ID == 0 || (g.LastItemData.InFlags & ImGuiItemFlags_Disabled) || !g.CurrentWindow) return;
    state().pressable_current.push_back({g.LastItemData.ID, g.CurrentWindow});
}

void focus(ImGuiID id, ImGuiWindow* window) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // A combo box's list left open is closed, as a click elsewhere closes it.
    ImGui::ClosePopupsOverWindow(window, false);
    if (g.ActiveId != 0 && g.ActiveId != id) ImGui::ClearActiveID();
    // A text field given the keyboard in the frame before starts taking typed text only in this
    // one: left pending, it would take the focus back from `id`, and a quick Tab would be lost.
    if (g.NavActivateInputId != id) g.NavActivateInputId = 0;
    if (g.NavActivateId != id) g.NavActivateId = g.NavActivateDownId = g.NavActivatePressedId = 0;
    if (g.NavNextActivateId != id) g.NavNextActivateId = 0;
    ImGui::FocusWindow(window);
    ImGui::SetFocusID(id, window);
    g.NavDisableHighlight = false;
    g.NavDisableMouseHover = true;
}

void focus_text(ImGuiID id, ImGuiWindow* window) {
    focus(id, window);
    // The field starts taking typed text in the next frame, its text selected, as if Enter had
    // been pressed on it; it is not a press that opens anything (`activated_by_tab`).
    ImGuiContext& g = *ImGui::GetCurrentContext();
    g.NavNextActivateId = id;
    g.NavNextActivateFlags = ImGuiActivateFlags_PreferInput;
    state().activating = id;
}

void keep_focus_under_popups() {
    State& s = state();
    if (!s.kept) s.kept = focused_id();
}

void return_focus_from_popups() {
    State& s = state();
    const ImGuiID kept = s.kept.value_or(0);
    s.kept.reset();
    // Only the view's own controls: the answered popup's buttons were registered too.
    std::vector<const Stop*> view;
    for (const Stop& stop : s.current)
        if (!(stop.window->RootWindow->Flags & ImGuiWindowFlags_Popup)) view.push_back(&stop);
    const auto at = std::find_if(view.begin(), view.end(), [&](const Stop* stop) { return stop->id == kept; });
    if (kept != 0 && at != view.end()) {
        take_focus(**at);
        return;
    }
    const auto first = std::find_if(view.begin(), view.end(), [](const Stop* stop) { return !stop->leading; });
    if (first != view.end()) take_focus(**first);
}

std::optional<TabMove> tab_move() { return state().move; }

bool activated_by_tab(ImGuiID id) { return id != 0 && state().activated == id; }

Leading::Leading() { ++state().leading; }
Leading::~Leading() { --state().leading; }

bool enter_pressed() {
    return !state().enter_used && (key_pressed(ImGuiKey_Enter) || key_pressed(ImGuiKey_KeyPadEnter));
}

bool down_pressed() { return key_pressed(ImGuiKey_DownArrow); }

unsigned long presses_seen() { return state().presses_seen; }

bool settling() {
    const ImGuiContext* context = ImGui::GetCurrentContext();
    if (!context) return false;
    const ImGuiContext& g = *context;
    if (g.NavNextActivateId || g.NavActivateInputId || g.NavInitRequest || g.NavMoveSubmitted ||
        g.NavMoveForwardToNextFrame || state().activating)
        return true;
    // Between frames `FrameCount` is the last frame's number. A list that opened there puts its
    // focus on its current entry only in the frame after.
    return std::any_of(g.OpenPopupStack.begin(), g.OpenPopupStack.end(),
                       [&](const ImGuiPopupData& popup) { return popup.OpenFrameCount >= g.FrameCount - 1; });
}

namespace {

int modifier_bit(int key) {
    switch (key) {
        case GLFW_KEY_LEFT_SHIFT:
        case GLFW_KEY_RIGHT_SHIFT:
            return GLFW_MOD_SHIFT;
        case GLFW_KEY_LEFT_CONTROL:
        case GLFW_KEY_RIGHT_CONTROL:
            return GLFW_MOD_CONTROL;
        case GLFW_KEY_LEFT_ALT:
        case GLFW_KEY_RIGHT_ALT:
            return GLFW_MOD_ALT;
        case GLFW_KEY_LEFT_SUPER:
        case GLFW_KEY_RIGHT_SUPER:
            return GLFW_MOD_SUPER;
        default:
            return 0;
    }
}

// The modifier flags as ImGui's GLFW backend derives them from the keys down.
void modifiers_from_keys(ImGuiIO& io) {
    auto down = [&](int a, int b) { return io.KeysDown[a] || io.KeysDown[b]; };
    io.KeyCtrl = down(GLFW_KEY_LEFT_CONTROL, GLFW_KEY_RIGHT_CONTROL);
    io.KeyShift = down(GLFW_KEY_LEFT_SHIFT, GLFW_KEY_RIGHT_SHIFT);
    io.KeyAlt = down(GLFW_KEY_LEFT_ALT, GLFW_KEY_RIGHT_ALT);
    io.KeySuper = down(GLFW_KEY_LEFT_SUPER, GLFW_KEY_RIGHT_SUPER);
}

void modifiers_from_bits(ImGuiIO& io, int mods) {
    io.KeyCtrl = (mods & GLFW_MOD_CONTROL) != 0;
    io.KeyShift = (mods & GLFW_MOD_SHIFT) != 0;
    io.KeyAlt = (mods & GLFW_MOD_ALT) != 0;
    io.KeySuper = (mods & GLFW_MOD_SUPER) != 0;
}

}  // namespace

void InputQueue::key(int key, int action, int mods) {
    if (key < 0 || static_cast<std::size_t>(key) >= KEYS) return;
    const auto index = static_cast<std::size_t>(key);
    typing_on_ = false;
    if (action == GLFW_RELEASE) {
        held_[index] = false;
        return;
    }
    held_[index] = true;
    // A held key repeats through ImGui's own timing, which sees it held frame after frame; but
    // while events wait the frames are behind, and ImGui would see one of the X server's
    // repeats at most.
    if (action != GLFW_PRESS && (events_.empty() || !acts_on_repeat(key))) return;
    events_.push_back({Kind::Key, key, mods | modifier_bit(key), {}, false});
    typing_on_ = true;
    ++queued_keys_[index];
}

void InputQueue::character(unsigned int codepoint) {
    events_.push_back({Kind::Character, static_cast<int>(codepoint), 0, {}, typing_on_});
    typing_on_ = true;
}

void InputQueue::mouse_button(int button, int action, ImVec2 pointer) {
    typing_on_ = false;
    if (button < 0 || static_cast<std::size_t>(button) >= BUTTONS) return;
    // ImGui presses a button or check box when the mouse button is let go over it: the release
    // is seen where it happened too, not where the pointer is when a frame comes.
    events_.push_back({action == GLFW_PRESS ? Kind::Button : Kind::ButtonRelease, button, 0, pointer, false});
    ++queued_buttons_[static_cast<std::size_t>(button)];
}

bool InputQueue::acts_on_repeat(int key) {
    switch (key) {
        case GLFW_KEY_TAB:
        case GLFW_KEY_BACKSPACE:
        case GLFW_KEY_DELETE:
        case GLFW_KEY_LEFT:
        case GLFW_KEY_RIGHT:
        case GLFW_KEY_UP:
        case GLFW_KEY_DOWN:
        case GLFW_KEY_PAGE_UP:
        case GLFW_KEY_PAGE_DOWN:
        case GLFW_KEY_HOME:
        case GLFW_KEY_END:
            return true;
        default:
            return false;
    }
}

bool InputQueue::feed(ImGuiIO& io, bool settling) {
    for (std::size_t k = 0; k < KEYS; ++k) io.KeysDown[k] = held_[k] && queued_keys_[k] == 0;
    // A button is down until its next event in the queue when that is its release, and up
    // until it when that is its press.
    bool release_waits = false;
    for (std::size_t b = 0; b < BUTTONS; ++b) {
        if (queued_buttons_[b] == 0) continue;
        const auto next = std::find_if(events_.begin(), events_.end(), [&](const Event& e) {
            return (e.kind == Kind::Button || e.kind == Kind::ButtonRelease) && e.code == static_cast<int>(b);
        });
        io.MouseDown[b] = next != events_.end() && next->kind == Kind::ButtonRelease;
        release_waits = release_waits || io.MouseDown[b];
    }
    // A button whose release waits is not dragged to where the pointer went on to.
    if (release_waits && button_pointer_) io.MousePos = *button_pointer_;

    std::optional<int> event_mods;
    bool applied = false;  // an event went in this frame
    while (!events_.empty()) {
        const Event event = events_.front();
        if (applied) {
            // Only the characters that a press typed (or an input method's run of them) share a
            // frame with the event before them. Anything else meets that frame's effect.
            if (event.kind != Kind::Character || !event.typed_with_previous) break;
        } else if (settling && settle_waits_ < MAX_SETTLE_FRAMES) {
            ++settle_waits_;
            break;
        }
        const auto code = static_cast<std::size_t>(event.code);
        if (event.kind == Kind::Key) {
            // A key the last frame saw down is first seen up, else ImGui takes the press for
            // the same one, still held.
            if (shown_keys_[code]) break;
            io.KeysDown[code] = true;
            --queued_keys_[code];
            event_mods = event.mods;
            ++state().presses_seen;
        } else if (event.kind == Kind::Button || event.kind == Kind::ButtonRelease) {
            const bool press = event.kind == Kind::Button;
            if (press && shown_buttons_[code]) break;
            io.MouseDown[code] = press;
            io.MousePos = event.pointer;
            button_pointer_ = event.pointer;
            --queued_buttons_[code];
            if (press) ++state().presses_seen;
        } else {
            io.AddInputCharacter(static_cast<unsigned int>(event.code));
        }
        events_.pop_front();
        settle_waits_ = 0;
        applied = true;
        // A click is seen alone: a character typed after it goes to what the click focused.
        if (event.kind == Kind::Button || event.kind == Kind::ButtonRelease) break;
    }
    if (event_mods)
        modifiers_from_bits(io, *event_mods);
    else
        modifiers_from_keys(io);
    for (std::size_t k = 0; k < KEYS; ++k) shown_keys_[k] = io.KeysDown[k];
    for (std::size_t b = 0; b < BUTTONS; ++b) shown_buttons_[b] = io.MouseDown[b];
    return applied;
}

}  // namespace ui::gui::keyboard
