#include "ui/gui/keyboard.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using ui::gui::keyboard::InputQueue;

// One GLFW event, as the window's callbacks hand it on.
struct Event {
    enum Kind { Press, Release, Char, Click } kind;
    int code = 0;
    int mods = 0;
};

// What a frame saw: the keys down of those named here, "S" when Shift applied, the characters
// typed, and a button press with where it was.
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
    if (io.MouseDown[0]) add("click@" + std::to_string(static_cast<int>(io.MousePos.x)));
    return out;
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
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ImGuiIO io;
        InputQueue queue;
        for (const Event& e : row.events) {
            if (e.kind == Event::Char)
                queue.character(static_cast<unsigned int>(e.code));
            else if (e.kind == Event::Click)
                queue.mouse_button(0, GLFW_PRESS, ImVec2(static_cast<float>(e.code), 0));
            else
                queue.key(e.code, e.kind == Event::Press ? GLFW_PRESS : GLFW_RELEASE, e.mods);
        }
        std::vector<std::string> frames;
        for (std::size_t i = 0; i < row.frames.size(); ++i) {
            // What the backend sets when a frame begins: the pointer and buttons as they are now.
            io.MousePos = ImVec2(99, 0);
            io.MouseDown[0] = row.button_held;
            queue.feed(io, false);
            frames.push_back(seen(io));
            io.InputQueueCharacters.resize(0);  // as the end of a frame does
        }
        EXPECT_EQ(frames, row.frames);
        EXPECT_FALSE(queue.waiting());
    }
}

// While the last event's effect settles the next one waits, but never for more than a few
// frames: a state that does not settle cannot hold a key for ever.
TEST(InputQueue, TheNextEventWaitsWhileTheLastOneSettlesUpToALimit) {
    ImGuiIO io;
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
