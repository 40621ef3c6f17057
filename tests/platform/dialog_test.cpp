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

TEST(FolderPicker, ArgumentVector) {
    struct Case {
        platform::FolderPicker picker;
        Argv argv;
    };
    const std::vector<Case> cases = {
        {{}, {"zenity", "--file-selection", "--directory"}},
        {{std::filesystem::path(""), std::nullopt}, {"zenity", "--file-selection", "--directory"}},
        {{"/home/u/.minecraft", 0x2a00005ul},
         {"zenity", "--file-selection", "--directory", "--filename=/home/u/.minecraft/", "--attach=44040197"}},
        // A folder already ending in "/" keeps one; a name like an option stays a value.
        {{"/srv/", std::nullopt}, {"zenity", "--file-selection", "--directory", "--filename=/srv/"}},
        {{"--help", std::nullopt}, {"zenity", "--file-selection", "--directory", "--filename=--help/"}},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::folder_picker_argv(c.picker), c.argv);
}

TEST(FolderPicker, PickedFolderOrNothing) {
    struct Case {
        test_support::FakeZenity::Options fake;
        std::optional<std::string> picked;
    };
    const std::vector<Case> cases = {
        {{0, "/home/u/My Games", false}, "/home/u/My Games"},
        {{0, "/tmp/line\nbreak", false}, "/tmp/line\nbreak"},
        {{0, "", false}, std::nullopt},          // nothing printed
        {{1, "", false}, std::nullopt},          // cancelled
        {{5, "/ignored", false}, std::nullopt},  // timed out or failed
        {{255, "", false}, std::nullopt},        // no display
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        EXPECT_EQ(platform::pick_folder({"/start", std::nullopt}), c.picked) << c.fake.exit_code;
        auto calls = zenity.recorded_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (Argv{"--file-selection", "--directory", "--filename=/start/"}));
    }
}

TEST(OpenUrl, ThroughTheDesktopOpener) {
    for (int exit_code : {0, 1, 4}) {
        test_support::FakeZenity opener({exit_code, "", false, "xdg-open"});
        opener.put_first_on_path();
        EXPECT_EQ(platform::open_url("https://example.org/a b?c=$(d)"), exit_code == 0);
        auto calls = opener.recorded_calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0], (Argv{"https://example.org/a b?c=$(d)"}));
    }
}

TEST(PickerAndOpener, MissingProgramsGiveNothing) {
    test_support::TempDir empty;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    auto picked = platform::pick_folder({});
    bool opened = platform::open_url("https://example.org");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(picked, std::nullopt);
    EXPECT_FALSE(opened);
}

}  // namespace
