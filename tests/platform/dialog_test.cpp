#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/fake_zenity.hpp"

namespace {

using platform::MessageDialog;
using platform::MessageLevel;
using Argv = std::vector<std::string>;

TEST(MessageDialog, ArgumentVectorPerButtonCount) {
    struct Case {
        MessageDialog dialog;
        Argv argv;
    };
    const std::vector<Case> cases = {
        {{MessageLevel::Info, "T", "M", {"OK"}},
         {"zenity", "--info", "--no-markup", "--title=T", "--text=M", "--ok-label=OK"}},
        {{MessageLevel::Error, "T", "M", {"OK"}},
         {"zenity", "--error", "--no-markup", "--title=T", "--text=M", "--ok-label=OK"}},
        {{MessageLevel::Warning, "T", "M", {"Yes", "No"}},
         {"zenity", "--question", "--icon-name=dialog-warning", "--no-markup", "--title=T", "--text=M",
          "--ok-label=Yes", "--cancel-label=No"}},
        {{MessageLevel::Info, "T", "M", {"Yes", "No", "Cancel"}},
         {"zenity", "--question", "--icon-name=dialog-information", "--no-markup", "--title=T", "--text=M",
          "--ok-label=Yes", "--cancel-label=No", "--extra-button=Cancel"}},
        // Texts that look like options or markup stay texts.
        {{MessageLevel::Info, "--help", "<b>a & b</b>\n$(x)", {"OK"}},
         {"zenity", "--info", "--no-markup", "--title=--help", "--text=<b>a & b</b>\n$(x)", "--ok-label=OK"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::message_dialog_argv(c.dialog), c.argv) << c.dialog.title;
}

TEST(MessageDialog, PressedButtonFromTheDialogProgram) {
    struct Case {
        test_support::FakeZenity::Options fake;
        std::vector<std::string> buttons;
        std::optional<std::size_t> pressed;
    };
    const std::vector<Case> cases = {
        {{0, "", false}, {"OK"}, 0},
        {{1, "", false}, {"OK"}, std::nullopt},  // closed, or no display
        {{0, "", false}, {"Yes", "No"}, 0},
        {{1, "", false}, {"Yes", "No"}, 1},
        {{1, "Cancel", false}, {"Yes", "No", "Cancel"}, 2},
        {{1, "", false}, {"Yes", "No", "Cancel"}, 1},
        {{5, "", false}, {"Yes", "No"}, std::nullopt},  // timed out
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        EXPECT_EQ(platform::show_message_dialog({MessageLevel::Info, "T", "M", c.buttons}), c.pressed)
            << c.buttons.size() << " buttons, exit " << c.fake.exit_code;
    }
}

TEST(MessageDialog, NoDialogProgramCountsAsDismissed) {
    test_support::TempDir empty;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    auto pressed = platform::show_message_dialog({MessageLevel::Info, "T", "M", {"Yes", "No"}});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(pressed, std::nullopt);
}

}  // namespace
