#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "i18n.hpp"
#include "support/headless_imgui.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"

namespace {

using namespace ui::gui;

// An App with lists that need no network, drawn in a headless ImGui context.
struct FrameFixture : ::testing::Test {
    test_support::HeadlessImGui imgui;
    App app;
    std::vector<FrameContext> frames;

    FrameFixture() {
        i18n::set_language("en");
        app.client_install_location = "/home/u/.minecraft";
        app.prism_output_location = "/home/u";
        app.server_install_location = "/home/u/server";
    }
    void draw() {
        imgui.frame([&] { draw_inside(); });
    }
    void draw_inside() {
        frames.emplace_back();
        app.ui(frames.back());
    }
    void click(ImVec2 pos) {
        imgui.click(pos, [&] { draw_inside(); });
        imgui.move_away();
    }
    void use_keyboard() {
        imgui.use_keyboard();
        keyboard::take_keys();
    }
    void tap(ImGuiKey key, bool shift = false) {
        imgui.tap(
            key, [&] { draw_inside(); }, shift);
    }
    static ImGuiContext& g() { return *ImGui::GetCurrentContext(); }
    // The popup open at `level` of ImGui's popup stack.
    static ImGuiWindow* open_popup(std::size_t level) {
        auto& stack = g().OpenPopupStack;
        return level < static_cast<std::size_t>(stack.Size) ? stack[static_cast<int>(level)].Window : nullptr;
    }
    // Centre of button `index` of a popup's button row.
    static ImVec2 popup_button(const ImGuiWindow* window, std::size_t count, std::size_t index) {
        const ImGuiStyle& style = ImGui::GetStyle();
        float row = window->Size.x - window->WindowPadding.x * 2 - pt(40);
        auto widths = button_widths(row, count, style.ItemSpacing.x);
        float x = window->Pos.x + window->WindowPadding.x + pt(20);
        for (std::size_t i = 0; i < index; ++i) x += widths[i] + style.ItemSpacing.x;
        return ImVec2(x + widths[index] / 2, window->Pos.y + window->Size.y - window->WindowPadding.y - pt(10));
    }
};

TEST_F(FrameFixture, PickMessagesEndPickingAndSetOnlyTheirModesLocation) {
    app.picking_location = true;
    app.file_pick_sender.send(std::nullopt);  // cancelled
    draw();
    EXPECT_FALSE(app.picking_location);
    EXPECT_EQ(app.client_install_location, "/home/u/.minecraft");

    app.picking_location = true;
    app.file_pick_sender.send(FilePickResult{"/srv/new", Mode::Server});
    app.file_pick_sender.send(FilePickResult{"/tmp/later", Mode::Prism});
    draw();
    EXPECT_FALSE(app.picking_location);
    EXPECT_EQ(app.server_install_location, "/srv/new");
    EXPECT_EQ(app.client_install_location, "/home/u/.minecraft");
    EXPECT_EQ(app.prism_output_location, "/home/u");  // one message per frame
    draw();
    EXPECT_EQ(app.prism_output_location, "/tmp/later");
}

TEST_F(FrameFixture, WindowFitsTheFormOnlyWithoutAnInstallation) {
    draw();
    EXPECT_FALSE(app.relayout_requested);
    EXPECT_FALSE(frames.back().fit_size);  // a new area is measured before it is shown
    draw();
    ASSERT_TRUE(frames.back().fit_size);
    const ImVec2 fit = *frames.back().fit_size;
    const ImGuiWindow* form = ImGui::FindWindowByName("##valdrun_form");
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(fit.x, form->Size.x);
    EXPECT_EQ(fit.y, form->Size.y);
    EXPECT_GT(fit.x, 0);

    // A relayout (after a language change) measures the form again without hiding it.
    app.relayout_requested = true;
    draw();
    EXPECT_FALSE(app.relayout_requested);
    ASSERT_TRUE(frames.back().fit_size);
    EXPECT_EQ(frames.back().fit_size->x, fit.x);

    // A form larger than the window asks for more room, not for the window's own size.
    ImGui::GetIO().DisplaySize = ImVec2(60, 60);
    draw();
    draw();
    EXPECT_EQ(frames.back().fit_size->x, fit.x);
    EXPECT_EQ(frames.back().fit_size->y, fit.y);

    app.installation_progress = InstallationProgress{};
    draw();
    EXPECT_FALSE(frames.back().fit_size);
}

TEST_F(FrameFixture, AfterALanguageChangeTheWindowTakesTheNewFormSize) {
    auto settled_width = [&] {
        draw();
        draw();
        return frames.back().fit_size.value_or(ImVec2()).x;
    };
    const float english = settled_width();
    i18n::set_language("uk-UA");  // English texts: nothing changes
    EXPECT_EQ(settled_width(), english);
    i18n::set_language("ua");
    app.relayout_requested = true;
    const float ukrainian = settled_width();
    EXPECT_NE(ukrainian, english);
    i18n::set_language("en");
    app.relayout_requested = true;
    EXPECT_EQ(settled_width(), english);
}

TEST_F(FrameFixture, OnePopupPerFrameEachAboveTheOneBefore) {
    app.popup_sender.send(ModalPopup::ok("First", "one"));
    app.popup_sender.send(ModalPopup::ok("Second", "two"));
    draw();
    ASSERT_EQ(app.popups.size(), 1u);
    draw();
    ASSERT_EQ(app.popups.size(), 2u);
    draw();
    ASSERT_NE(open_popup(1), nullptr);
    // The later popup is open inside the earlier one, so it lies above it.
    EXPECT_EQ(open_popup(1)->ParentWindow, open_popup(0));
    EXPECT_TRUE(frames.back().animate);  // the backdrop is still fading in
}

TEST_F(FrameFixture, AnsweringRemovesThePopupAndCallsBackOnce) {
    std::vector<std::string> answers;
    auto record = [&](const std::string& who) {
        return [&answers, who](DialogAnswer a) {
            answers.push_back(who + ":" + (a == DialogAnswer::Yes ? "yes" : a == DialogAnswer::No ? "no" : "other"));
        };
    };
    app.popups.push_back({"First", "one", ButtonSet::YesNo, record("first")});
    app.popups.push_back({"Second", "two", ButtonSet::YesNo, record("second")});
    draw();
    draw();
    const ImGuiWindow* top = open_popup(1);
    ASSERT_NE(top, nullptr);
    click(popup_button(top, 2, 1));  // No on the top popup
    EXPECT_EQ(answers, (std::vector<std::string>{"second:no"}));
    ASSERT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(app.popups[0].title, "First");
    draw();
    draw();
    EXPECT_EQ(answers.size(), 1u);

    // The earlier popup is on top now and answers in turn.
    const ImGuiWindow* remaining = open_popup(0);
    ASSERT_NE(remaining, nullptr);
    click(popup_button(remaining, 2, 0));
    EXPECT_EQ(answers, (std::vector<std::string>{"second:no", "first:yes"}));
    EXPECT_TRUE(app.popups.empty());
    draw();
    EXPECT_EQ(g().OpenPopupStack.Size, 0);
}

TEST_F(FrameFixture, PopupsLeaveOnlyThroughTheirButtons) {
    int calls = 0;
    app.popups.push_back({"Title", "Message", ButtonSet::Ok, [&](DialogAnswer) { ++calls; }});
    draw();
    draw();
    click(ImVec2(2, 2));  // outside the modal
    // The headless context maps no keys; give Escape an index of its own so that it is pressed.
    ImGuiIO& io = ImGui::GetIO();
    const int escape = 300 + ImGuiKey_Escape;
    io.KeyMap[ImGuiKey_Escape] = escape;
    io.KeysDown[escape] = true;
    draw();
    io.KeysDown[escape] = false;
    draw();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(g().OpenPopupStack.Size, 1);
}

// Enter presses the button that has the keyboard focus: the default one when the popup
// appears (Ok where there is one, else the answer that changes nothing), another one once the
// arrows or Tab moved the focus there. Tab stays within the popup.
TEST_F(FrameFixture, EnterPressesThePopupsFocusedButtonFirstItsDefault) {
    use_keyboard();
    struct Case {
        ButtonSet buttons;
        std::vector<ImGuiKey> keys;
        std::string focused;  // before Enter; none shown until a key moved the focus
        DialogAnswer answer;
    };
    const std::vector<Case> cases = {
        {ButtonSet::Ok, {}, "", DialogAnswer::Ok},
        {ButtonSet::OkCancel, {}, "", DialogAnswer::Ok},
        {ButtonSet::YesNo, {}, "", DialogAnswer::No},
        {ButtonSet::YesNoCancel, {}, "", DialogAnswer::Cancel},
        {ButtonSet::YesNo, {ImGuiKey_LeftArrow}, "popup.button0", DialogAnswer::Yes},
        {ButtonSet::YesNo, {ImGuiKey_Tab}, "popup.button0", DialogAnswer::Yes},  // round within the popup
        {ButtonSet::YesNo, {ImGuiKey_Tab, ImGuiKey_Tab}, "popup.button1", DialogAnswer::No},
        {ButtonSet::YesNoCancel, {ImGuiKey_Tab}, "popup.button0", DialogAnswer::Yes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.focused);
        std::vector<DialogAnswer> answers;
        app.popups.push_back({"Title", "Message", c.buttons, [&](DialogAnswer a) { answers.push_back(a); }});
        draw();
        draw();
        for (ImGuiKey key : c.keys) tap(key);
        EXPECT_EQ(focused_name(), c.focused);
        tap(ImGuiKey_Enter);
        EXPECT_EQ(answers, std::vector<DialogAnswer>{c.answer});
        EXPECT_TRUE(app.popups.empty());
        draw();
        // Nothing had the focus under the popup: the form's first control takes it.
        EXPECT_EQ(focused_name(), "mode.client");
        // The next case starts as if the pointer had been used last, without a focus shown.
        g().NavDisableHighlight = true;
        draw();
    }
}

TEST_F(FrameFixture, EnterAnswersOnlyThePopupOnTop) {
    use_keyboard();
    std::vector<std::string> answers;
    app.popups.push_back({"First", "one", ButtonSet::Ok, [&](DialogAnswer) { answers.push_back("first"); }});
    app.popups.push_back({"Second", "two", ButtonSet::Ok, [&](DialogAnswer) { answers.push_back("second"); }});
    draw();
    draw();
    // Held down, Enter answers once: the popup beneath does not take the repeats.
    ImGuiIO& io = ImGui::GetIO();
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = true;
    for (int i = 0; i < 40; ++i) draw();
    io.KeysDown[io.KeyMap[ImGuiKey_Enter]] = false;
    draw();
    EXPECT_EQ(answers, std::vector<std::string>{"second"});
    ASSERT_EQ(app.popups.size(), 1u);
    tap(ImGuiKey_Enter);
    EXPECT_EQ(answers, (std::vector<std::string>{"second", "first"}));
}

TEST_F(FrameFixture, SameTextsStillStackAsTwoPopups) {
    int calls = 0;
    app.popups.push_back({"Same", "text", ButtonSet::Ok, [&](DialogAnswer) { ++calls; }});
    app.popups.push_back({"Same", "text", ButtonSet::Ok, [&](DialogAnswer) { ++calls; }});
    draw();
    draw();
    ASSERT_EQ(g().OpenPopupStack.Size, 2);
    click(popup_button(open_popup(1), 1, 0));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(app.popups.size(), 1u);
}

TEST_F(FrameFixture, LanguagePickerIsDisabledWhilePicking) {
    draw();
    draw();
    const ImGuiWindow* corner = ImGui::FindWindowByName("##valdrun_language");
    ASSERT_NE(corner, nullptr);
    // Anchored 5 points in from the right edge, 27 down from the top.
    EXPECT_FLOAT_EQ(corner->Pos.x + corner->Size.x, ImGui::GetIO().DisplaySize.x - pt(5));
    EXPECT_FLOAT_EQ(corner->Pos.y, pt(27));
    const ImVec2 combo(corner->Pos.x + corner->Size.x - 3, corner->Pos.y + corner->Size.y / 2);

    app.picking_location = true;
    click(combo);
    EXPECT_EQ(g().OpenPopupStack.Size, 0);
    app.picking_location = false;
    click(combo);
    EXPECT_EQ(g().OpenPopupStack.Size, 1);
}

}  // namespace
