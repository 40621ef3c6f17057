/*
 * Tests the language picker: `language_entries` lists every language by its native name whatever
 * the current one is, the button text and the selected entry follow the current language, and
 * choosing an entry sets the language and requests a relayout only when it differs. The fixture
 * draws the app twice, finds the corner window, clicks near its right edge to open the popup, then
 * clicks the row computed from the list's content start and line height.
 */
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include "i18n.hpp"
#include "support/headless_imgui.hpp"
#include "ui/gui/app.hpp"

namespace {

using namespace ui::gui;

// The expected entries in order, the same for every current language.
const std::vector<std::string> NATIVE_NAMES = {"Čeština", "Deutsch",    "English",  "Français", "Italiano",
                                               "日本語",  "Українська", "简体中文", "繁體中文"};

std::vector<std::string> texts(const std::vector<LanguageEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.text);
    return out;
}

TEST(LanguageEntries, EveryLanguageInItsOwnNameWhateverTheCurrentOne) {
    struct Case {
        std::string current;
        std::string button;
        std::optional<std::string> selected;
    };
    const std::vector<Case> cases = {
        {"en", "English", "en"},
        {"de-DE", "Deutsch", std::nullopt},  // shown by its fallback, selected by no entry
        {"uk-UA", "English", std::nullopt},  // the catalogue has "ua", not "uk"
        {"zh-TW", "繁體中文", "zh-TW"},
    };
    for (const auto& c : cases) {
        auto entries = language_entries(c.current);
        EXPECT_EQ(texts(entries), NATIVE_NAMES) << c.current;
        EXPECT_EQ(language_button_text(c.current), c.button);
        std::optional<std::string> selected;
        for (const auto& e : entries)
            if (e.selected) selected = e.code;
        EXPECT_EQ(selected, c.selected) << c.current;
    }
}

// Opens the picker and clicks the entry at `index` of its list.
struct PickerFixture : ::testing::Test {
    test_support::HeadlessImGui imgui;
    App app;

    void draw() {
        imgui.frame([&] {
            FrameContext frame;
            app.ui(frame);
        });
    }
    void click(ImVec2 at) {
        imgui.click(at, [&] {
            FrameContext frame;
            app.ui(frame);
        });
        imgui.move_away();
    }
    void choose(std::size_t index) {
        draw();
        // Two frames are drawn before the corner window's position and size are read.
        draw();
        const ImGuiWindow* corner = ImGui::FindWindowByName("##valdrun_language");
        ASSERT_NE(corner, nullptr);
        // Three points inside its right edge, at half its height.
        click(ImVec2(corner->Pos.x + corner->Size.x - 3, corner->Pos.y + corner->Size.y / 2));
        draw();
        auto& stack = ImGui::GetCurrentContext()->OpenPopupStack;
        ASSERT_EQ(stack.Size, 1);
        const ImGuiWindow* list = stack[0].Window;
        EXPECT_LE(list->Size.y, 130.0f + 0.5f);  // at most 130 points high, scrolling beyond
        const float line = ImGui::GetTextLineHeightWithSpacing();
        // Cleared so the check after the click sees only what the choice itself set.
        app.relayout_requested = false;
        // Row centre: for index 1, one line height below the content start plus half the font
        // size.
        click(ImVec2(list->Pos.x + list->Size.x / 2,
                     list->DC.CursorStartPos.y + line * static_cast<float>(index) + ImGui::GetFontSize() / 2));
    }
};

TEST_F(PickerFixture, ChoosingALanguageSetsItsCodeAndRelaysOut) {
    i18n::set_language("de-DE");
    choose(1);  // "Deutsch"
    // Set to the entry's code "de", not the earlier "de-DE".
    EXPECT_EQ(i18n::current_language(), "de");
    EXPECT_TRUE(app.relayout_requested);
}

TEST_F(PickerFixture, ChoosingTheCurrentLanguageChangesNothing) {
    i18n::set_language("de");
    choose(1);
    EXPECT_EQ(i18n::current_language(), "de");
    EXPECT_FALSE(app.relayout_requested);
    // The language is global to i18n, so "en" is set back for the tests after this one.
    i18n::set_language("en");
}

}  // namespace
