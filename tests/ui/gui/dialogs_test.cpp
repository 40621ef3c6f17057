/*
 * Tests the dialog helpers: how a row is split into button widths, which labels and answers each
 * button set gives for in-window popups and for native dialogs, how a native dialog's exit becomes
 * one answer, that the platform wait covers every dialog still open, and the plain OK popup.
 * Native dialogs go through a fake zenity placed first on PATH. The fake records each call and can
 * hold it open until released, so the test can observe the waiting.
 */
#include "ui/gui/dialogs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "i18n.hpp"
#include "platform/dialog.hpp"
#include "support/fake_zenity.hpp"
#include "support/headless_imgui.hpp"

namespace {

using namespace ui::gui;
using test_support::option_value;

// Each button takes a share of what is left after the earlier buttons and one spacing each: for a
// row of 300 with three buttons and spacing 8, the first gets 100, the second (300-100-8)/2 = 96,
// and the third 300-100-8-96-8 = 88. A count of zero gives no widths.
TEST(ButtonWidths, ShareOfTheRowThenOfWhatIsLeft) {
    struct Case {
        float row;
        std::size_t count;
        float spacing;
        std::vector<float> widths;
    };
    const std::vector<Case> cases = {
        {300, 1, 8, {300}},
        {300, 2, 8, {150, 142}},
        {300, 3, 8, {100, 96, 88}},
        {301, 3, 10, {301.0f / 3, (301.0f - 301.0f / 3 - 10) / 2, (301.0f - 301.0f / 3 - 10) / 2 - 10}},
        {300, 0, 8, {}},
    };
    for (const auto& c : cases) {
        auto widths = button_widths(c.row, c.count, c.spacing);
        ASSERT_EQ(widths.size(), c.widths.size()) << c.count;
        for (std::size_t i = 0; i < widths.size(); ++i) EXPECT_FLOAT_EQ(widths[i], c.widths[i]) << c.count << "/" << i;
    }
}

// Popups and native dialogs agree for the stock sets. Only the custom set differs: in a popup its
// labels answer Ok and Cancel, while natively each answers Custom with its own label.
TEST(ButtonSet, ButtonsAndAnswersInRowOrder) {
    i18n::set_language("en");
    auto t = [](const char* key) { return i18n::translate(key); };
    using Row = std::vector<std::pair<std::string, DialogAnswer>>;
    struct Case {
        ButtonSet set;
        Row popup;
        Row native;
    };
    const std::vector<Case> cases = {
        {ButtonSet::Ok, {{t("gui.button.ok"), DialogAnswer::Ok}}, {{t("gui.button.ok"), DialogAnswer::Ok}}},
        {ButtonSet::YesNo,
         {{t("gui.button.yes"), DialogAnswer::Yes}, {t("gui.button.no"), DialogAnswer::No}},
         {{t("gui.button.yes"), DialogAnswer::Yes}, {t("gui.button.no"), DialogAnswer::No}}},
        {ButtonSet::YesNoCancel,
         {{t("gui.button.yes"), DialogAnswer::Yes},
          {t("gui.button.no"), DialogAnswer::No},
          {t("gui.button.cancel"), DialogAnswer::Cancel}},
         {{t("gui.button.yes"), DialogAnswer::Yes},
          {t("gui.button.no"), DialogAnswer::No},
          {t("gui.button.cancel"), DialogAnswer::Cancel}}},
        {ButtonSet::CustomOkCancel("Go", "Stop"),
         {{"Go", DialogAnswer::Ok}, {"Stop", DialogAnswer::Cancel}},
         {{"Go", DialogAnswer::Custom("Go")}, {"Stop", DialogAnswer::Custom("Stop")}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.set.buttons(), c.popup);
        EXPECT_EQ(c.set.buttons(true), c.native);
    }
}

// Exit 0 gives the first button's answer. A non-zero exit gives the last button's, whether or not
// the output names it, so closing a one-button OK dialog still answers Ok.
TEST(NativeDialog, AnswerOfThePressedOrLastButton) {
    struct Case {
        test_support::FakeZenity::Options fake;
        ButtonSet buttons;
        DialogAnswer answer;
    };
    const std::vector<Case> cases = {
        {{0, "", false}, ButtonSet::YesNo, DialogAnswer::Yes},
        {{1, "", false}, ButtonSet::YesNo, DialogAnswer::No},
        {{1, "", false}, ButtonSet::Ok, DialogAnswer::Ok},  // closed: dismissed all the same
        {{1, i18n::translate("gui.button.cancel"), false}, ButtonSet::YesNoCancel, DialogAnswer::Cancel},
        {{5, "", false}, ButtonSet::OkCancel, DialogAnswer::Cancel},
        {{0, "", false}, ButtonSet::CustomOkCancel("Go", "Stop"), DialogAnswer::Custom("Go")},
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        std::vector<DialogAnswer> answers;
        // The callback must run exactly once per dialog, which the answer count checks.
        display_dialog_ext({platform::MessageLevel::Warning, "T", "M", c.buttons},
                           [&](DialogAnswer a) { answers.push_back(a); });
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0], c.answer) << static_cast<int>(c.buttons.kind) << " exit " << c.fake.exit_code;
    }
}

TEST(NativeDialog, StartUpWaitsUntilEveryDialogIsDismissed) {
    i18n::set_language("en");
    // The fake holds each call open until released, so both dialogs are on screen at once.
    test_support::FakeZenity zenity({0, "", true});
    zenity.put_first_on_path();
    display_dialog("First title", "first message");
    display_dialog("Second title", "line one\nline two");
    ASSERT_TRUE(zenity.wait_for_calls(2));

    std::atomic<bool> finished{false};
    // wait_for_dialogs runs on its own thread because it blocks until every held dialog ends;
    // releasing one at a time shows it does not return after the first.
    std::thread waiter([&] {
        platform::wait_for_dialogs();
        finished = true;
    });
    zenity.release(1);
    // One dialog is still on screen (its program cannot have ended unreleased).
    EXPECT_FALSE(finished.load());
    zenity.release(1);
    waiter.join();
    EXPECT_TRUE(finished.load());

    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& argv : zenity.calls()) {
        EXPECT_EQ(argv.at(0), "--info");  // the arguments after the program name
        // Every native dialog here is an info box with markup turned off, so the text is shown
        // literally, and its OK label is translated.
        EXPECT_NE(std::find(argv.begin(), argv.end(), "--no-markup"), argv.end());
        EXPECT_EQ(option_value(argv, "--ok-label"), i18n::translate("gui.button.ok"));
        shown.emplace_back(*option_value(argv, "--title"), *option_value(argv, "--text"));
    }
    // Sorted because the two dialogs run concurrently and may reach the fake in either order.
    std::sort(shown.begin(), shown.end());
    EXPECT_EQ(shown, (std::vector<std::pair<std::string, std::string>>{{"First title", "first message"},
                                                                       {"Second title", "line one\nline two"}}));
}

TEST(ModalPopupOk, OkButtonAndACallbackThatIgnoresIt) {
    auto popup = ModalPopup::ok("Title", "Message");
    EXPECT_EQ(popup.title, "Title");
    EXPECT_EQ(popup.message, "Message");
    EXPECT_EQ(popup.buttons, ButtonSet::Ok);
    ASSERT_TRUE(popup.callback);
    // The callback exists and can be invoked with Ok; it has no effect for the test to check.
    popup.callback(DialogAnswer::Ok);
}

}  // namespace
