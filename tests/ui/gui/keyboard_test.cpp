#include "ui/gui/keyboard.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::gui::keyboard::InputQueue;

// One GLFW event, as the window's callbacks hand it on.
struct Event {
    enum Kind { Press, Release, Repeat, Char, Click, Unclick } kind;
    int code = 0;
    int mods = 0;
};

// What a frame saw: the keys down of those named here, "S" when Shift applied, the characters
// typed, and a button press with where it was (or, with the button up, where the pointer was
// when not where the backend puts it, 99).
std::string seen(const ImGuiIO& io) {
    static const std::vector<std::pair<int, std::string>> names = {
        {GLFW_KEY_LEFT_SHIFT, "Shift"}, {GLFW_KEY_TAB, "Tab"},
        {GLFW_KEY_DOWN, "Down"},        {GLFW_KEY_1, "1"},
        {GLFW_KEY_PERIOD, "."},         {GLFW_KEY_BACKSPACE, "BackSpace"}};
    std::string out;
    auto add = [&](const std::string& word) { out += (out.empty() ? "" : " ") + word; };
    for (const auto& [key, name] : names)
        if (io.KeysDown[key]) add(name);
    if (io.KeyShift) add("S");
    for (ImWchar c : io.InputQueueCharacters) add(std::string("'") + static_cast<char>(c) + "'");
    if (io.MouseDown[0])
        add("click@" + std::to_string(static_cast<int>(io.MousePos.x)));
    else if (io.MousePos.x != 99)
        add("at@" + std::to_string(static_cast<int>(io.MousePos.x)));
    return out;
}

void give(InputQueue& queue, const Event& e) {
    switch (e.kind) {
        case Event::Char:
            queue.character(static_cast<unsigned int>(e.code));
            break;
        case Event::Click:
        case Event::Unclick:
            queue.mouse_button(0, e.kind == Event::Click ? GLFW_PRESS : GLFW_RELEASE,
                               ImVec2(static_cast<float>(e.code), 0));
            break;
        case Event::Press:
            queue.key(e.code, GLFW_PRESS, e.mods);
            break;
        case Event::Release:
            queue.key(e.code, GLFW_RELEASE, e.mods);
            break;
        case Event::Repeat:
            queue.key(e.code, GLFW_REPEAT, e.mods);
            break;
    }
}

// A frame as the window draws it: the backend's pointer and button first, then the queue.
std::string frame(InputQueue& queue, ImGuiIO& io, bool button_held = false) {
    io.InputQueueCharacters.resize(0);  // as the end of the frame before does
    io.MousePos = ImVec2(99, 0);
    io.MouseDown[0] = button_held;
    queue.feed(io, false);
    return seen(io);
}

struct Row {
    const char* name;
    std::vector<Event> events;  // all of them before the first frame, as to a stopped window
    bool button_held;           // the backend reports the left button down at each frame
    std::vector<std::string> frames;
};

// Events that reached the window together are seen one press a frame, in the order they came,
// each with the modifiers held at it and the characters it typed.
TEST(InputQueue, EventsTypedAheadAreSeenInTheirOrderOnePressAFrame) {
    const std::vector<Row> rows = {
        {"each press keeps the modifiers held at it",
         {{Event::Press, GLFW_KEY_LEFT_SHIFT},
          {Event::Press, GLFW_KEY_TAB, GLFW_MOD_SHIFT},
          {Event::Release, GLFW_KEY_TAB},
          {Event::Release, GLFW_KEY_LEFT_SHIFT},
          {Event::Press, GLFW_KEY_TAB},
          {Event::Release, GLFW_KEY_TAB}},
         false,
         {"Shift S", "Tab S", "", "Tab", ""}},
        {"two taps of one key have a frame up between them",
         {{Event::Press, GLFW_KEY_DOWN},
          {Event::Release, GLFW_KEY_DOWN},
          {Event::Press, GLFW_KEY_DOWN},
          {Event::Release, GLFW_KEY_DOWN}},
         false,
         {"Down", "", "Down", ""}},
        {"a press shares its frame with the characters it typed, not with the next press",
         {{Event::Press, GLFW_KEY_1},
          {Event::Char, '1'},
          {Event::Release, GLFW_KEY_1},
          {Event::Press, GLFW_KEY_PERIOD},
          {Event::Char, '.'},
          {Event::Release, GLFW_KEY_PERIOD}},
         false,
         {"1 '1'", ". '.'", ""}},
        {"a key held since its press stays down, and one whose press waits is not yet down",
         {{Event::Press, GLFW_KEY_TAB}, {Event::Press, GLFW_KEY_BACKSPACE}},
         false,
         {"Tab", "Tab BackSpace", "Tab BackSpace"}},
        {"a click waits for the keys before it and lands where it happened",
         {{Event::Press, GLFW_KEY_1}, {Event::Char, '1'}, {Event::Release, GLFW_KEY_1}, {Event::Click, 10}},
         true,
         {"1 '1'", "click@10", "click@99"}},
        {"a release is let go where it happened, in a frame of its own after its press",
         {{Event::Click, 10}, {Event::Unclick, 20}, {Event::Press, GLFW_KEY_TAB}, {Event::Release, GLFW_KEY_TAB}},
         false,
         {"click@10", "at@20", "Tab", ""}},
        {"a button held down stays where it went down until its release",
         {{Event::Click, 10}, {Event::Press, GLFW_KEY_1}, {Event::Release, GLFW_KEY_1}, {Event::Unclick, 20}},
         false,
         {"click@10", "1 click@10", "at@20", ""}},
        {"two clicks: each press and release in its own frame",
         {{Event::Click, 10}, {Event::Unclick, 10}, {Event::Click, 30}, {Event::Unclick, 30}},
         false,
         {"click@10", "at@10", "click@30", "at@30", ""}},
        {"repeats that come while the key's press waits are presses of their own",
         {{Event::Press, GLFW_KEY_BACKSPACE},
          {Event::Repeat, GLFW_KEY_BACKSPACE},
          {Event::Repeat, GLFW_KEY_BACKSPACE},
          {Event::Release, GLFW_KEY_BACKSPACE}},
         false,
         {"BackSpace", "", "BackSpace", "", "BackSpace", ""}},
        {"a held letter repeats through its characters alone",
         {{Event::Press, GLFW_KEY_1},
          {Event::Char, '1'},
          {Event::Repeat, GLFW_KEY_1},
          {Event::Char, '1'},
          {Event::Release, GLFW_KEY_1}},
         false,
         {"1 '1'", "'1'", ""}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImGuiIO io;
        InputQueue queue;
        for (const Event& e : row.events) give(queue, e);
        std::vector<std::string> frames;
        for (std::size_t i = 0; i < row.frames.size(); ++i) frames.push_back(frame(queue, io, row.button_held));
        EXPECT_EQ(frames, row.frames);
        EXPECT_FALSE(queue.waiting());
    }
}

// A key held while nothing waits repeats by ImGui's own timing, which sees it held; a repeat
// that comes while other events wait joins them, the key shown up until its turn.
TEST(InputQueue, RepeatsJoinTheQueueOnlyWhileEventsWait) {
    ImGuiIO io;
    InputQueue queue;
    give(queue, {Event::Press, GLFW_KEY_DOWN});
    EXPECT_EQ(frame(queue, io), "Down");
    give(queue, {Event::Repeat, GLFW_KEY_DOWN});
    EXPECT_FALSE(queue.waiting());
    EXPECT_EQ(frame(queue, io), "Down");

    for (const Event& e :
         {Event{Event::Press, GLFW_KEY_TAB}, Event{Event::Release, GLFW_KEY_TAB}, Event{Event::Repeat, GLFW_KEY_DOWN}})
        give(queue, e);
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(frame(queue, io));
    EXPECT_EQ(frames, (std::vector<std::string>{"Tab", "Down", "Down"}));
    EXPECT_FALSE(queue.waiting());
}

// A press of a button that the last frame saw down (held when nothing waited) first gets a
// frame in which it is up, as a key pressed again does: ImGui would not see it go down.
TEST(InputQueue, APressOfAButtonSeenDownFirstShowsItUp) {
    ImGuiIO io;
    InputQueue queue;
    EXPECT_EQ(frame(queue, io, true), "click@99");
    give(queue, {Event::Click, 10});
    std::vector<std::string> frames;
    for (int i = 0; i < 3; ++i) frames.push_back(frame(queue, io, true));
    EXPECT_EQ(frames, (std::vector<std::string>{"", "click@10", "click@99"}));
}

// While the last event's effect settles the next one waits, but never for more than a few
// frames: a state that does not settle cannot hold a key for ever.
TEST(InputQueue, TheNextEventWaitsWhileTheLastOneSettlesUpToALimit) {
    ImGuiIO io;
    io.MousePos = ImVec2(99, 0);
    InputQueue queue;
    queue.key(GLFW_KEY_TAB, GLFW_PRESS, 0);
    queue.key(GLFW_KEY_TAB, GLFW_RELEASE, 0);
    queue.character('1');

    queue.feed(io, false);
    EXPECT_EQ(seen(io), "Tab");
    int waited = 0;
    for (;; ++waited) {
        ASSERT_LE(waited, InputQueue::MAX_SETTLE_FRAMES);
        queue.feed(io, true);
        if (!io.InputQueueCharacters.empty()) break;
        EXPECT_TRUE(queue.waiting());
    }
    EXPECT_EQ(waited, InputQueue::MAX_SETTLE_FRAMES);
    EXPECT_EQ(seen(io), "'1'");
    EXPECT_FALSE(queue.waiting());
}

}  // namespace
