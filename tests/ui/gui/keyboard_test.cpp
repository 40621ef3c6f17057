#include "ui/gui/keyboard.hpp"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

namespace {

using ui::gui::keyboard::KeyTaps;

// What the GLFW backend does on a key event: the real state of the key and the modifiers.
void real(ImGuiIO& io, int key, bool down) {
    io.KeysDown[key] = down;
    io.KeyShift = io.KeysDown[GLFW_KEY_LEFT_SHIFT] || io.KeysDown[GLFW_KEY_RIGHT_SHIFT];
}

// Shift went down in one frame; Tab was pressed and let go, then Shift, all before the next.
// That frame still sees Shift-Tab, and the real state comes back afterwards.
TEST(KeyTaps, APressKeepsTheModifiersHeldWhenItHappened) {
    ImGuiIO io;
    KeyTaps taps;
    real(io, GLFW_KEY_LEFT_SHIFT, true);
    taps.press(GLFW_KEY_LEFT_SHIFT, 0);
    taps.show(io);
    taps.put_back(io);
    EXPECT_TRUE(io.KeyShift);

    real(io, GLFW_KEY_TAB, true);
    taps.press(GLFW_KEY_TAB, GLFW_MOD_SHIFT);
    real(io, GLFW_KEY_TAB, false);
    real(io, GLFW_KEY_LEFT_SHIFT, false);

    taps.show(io);
    EXPECT_TRUE(io.KeysDown[GLFW_KEY_TAB]);
    EXPECT_TRUE(io.KeyShift);
    EXPECT_FALSE(io.KeyCtrl);
    taps.put_back(io);
    EXPECT_FALSE(io.KeysDown[GLFW_KEY_TAB]);
    EXPECT_FALSE(io.KeyShift);
    EXPECT_FALSE(taps.waiting());
}

// Two quick taps of one key between frames are two presses: down, up, down.
TEST(KeyTaps, TwoTapsOfOneKeyAreTwoPressesWithAFrameUpBetween) {
    ImGuiIO io;
    KeyTaps taps;
    for (int i = 0; i < 2; ++i) {
        real(io, GLFW_KEY_DOWN, true);
        taps.press(GLFW_KEY_DOWN, 0);
        real(io, GLFW_KEY_DOWN, false);
    }
    std::vector<bool> seen;
    for (int frame = 0; frame < 4; ++frame) {
        taps.show(io);
        seen.push_back(io.KeysDown[GLFW_KEY_DOWN]);
        EXPECT_FALSE(io.KeyShift);
        taps.put_back(io);
        EXPECT_FALSE(io.KeysDown[GLFW_KEY_DOWN]);
    }
    EXPECT_EQ(seen, (std::vector<bool>{true, false, true, false}));
    EXPECT_FALSE(taps.waiting());
}

}  // namespace
