/*
 * Tests how the platform layer builds zenity argument vectors for message boxes and folder
 * pickers. It also checks how zenity's exit code and printed output become a pressed button or a
 * picked folder, that the dialogs run in a UTF-8 locale, and that URLs open through xdg-open. Most
 * tests put a FakeZenity first on PATH; it records each call's arguments and environment. Others
 * point PATH at an empty directory to check that a missing program counts as dismissed or nothing.
 * The tests that change PATH or locale variables restore them before their checks.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "platform/platform.hpp"
#include "support/fake_zenity.hpp"

namespace {

using platform::MessageDialog;
using platform::MessageLevel;
using Argv = std::vector<std::string>;

// In the expected vectors, one button gives --info or --error with an OK label, and two or three
// buttons give --question with an icon taken from the level. A third button becomes
// --extra-button. The --no-markup flag and the joined --title=/--text= form keep the last case's
// option-like and markup-like texts as plain values.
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

// The fake's options used here are its exit code and its printed output. Exit 0 picks the first
// button, and exit 1 picks the second when there are at least two. Exit 1 with printed text naming
// a third button picks that button, so {1, "Cancel"} with Yes/No/Cancel gives index 2. Exit 1 with
// one button, or any other code such as 5, gives no button.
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
        // Each case gets a fresh fake, so the result depends only on this case's options.
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        EXPECT_EQ(platform::show_message_dialog({MessageLevel::Info, "T", "M", c.buttons}), c.pressed)
            << c.buttons.size() << " buttons, exit " << c.fake.exit_code;
    }
}

TEST(MessageDialog, NoDialogProgramCountsAsDismissed) {
    test_support::TempDir empty;
    // PATH is saved and put back by hand so that later tests still find their programs.
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    setenv("PATH", empty.path().c_str(), 1);
    // With zenity absent from the empty PATH the dialog cannot start, and that must come back as
    // nullopt rather than an exception.
    auto pressed = platform::show_message_dialog({MessageLevel::Info, "T", "M", {"Yes", "No"}});
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(pressed, std::nullopt);
}

// No start folder, or an empty one, adds no --filename. A start folder gets one trailing "/"
// unless it already ends in one, so "--help" becomes the value "--help/". A parent window id goes
// to --attach in decimal: 0x2a00005 is 44040197.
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
    test_support::TempDir root;
    const std::string games = (root / "My Games").string();
    const std::string accented = (root / "Spiele \xe2\x80\x93 \xc3\x84pfel").string();
    const std::string not_utf8 = (root / "caf\xe9").string();
    const std::string line_break = (root / "line\nbreak").string();
    // These are real directories because a printed path is accepted only if it exists and is a
    // directory.
    for (const auto& dir : {games, accented, not_utf8, line_break}) std::filesystem::create_directory(dir);
    test_support::write_file(root / "file", "");
    struct Case {
        test_support::FakeZenity::Options fake;
        std::optional<std::string> picked;
    };
    // The fake prints each case's output. A folder comes back only when the exit code is 0 and the
    // printed path names an existing directory exactly, keeping a trailing "/" and even a newline
    // inside the name. A missing name, a regular file, empty output, and exit codes 1, 5 and 255
    // all give nullopt.
    const std::vector<Case> cases = {
        {{0, games, false}, games},
        {{0, accented, false}, accented},  // the bytes as printed
        {{0, not_utf8, false}, not_utf8},  // the window decides what to do with these
        {{0, line_break, false}, line_break},
        {{0, games + "/", false}, games + "/"},
        {{0, (root / "Spiele ? ?pfel").string(), false}, std::nullopt},  // not there: never another folder
        {{0, (root / "file").string(), false}, std::nullopt},            // not a folder
        {{0, "", false}, std::nullopt},                                  // nothing printed
        {{1, "", false}, std::nullopt},                                  // cancelled
        {{5, games, false}, std::nullopt},                               // timed out or failed
        {{255, "", false}, std::nullopt},                                // no display
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        // "/start" need not exist, because it only becomes the --filename argument.
        EXPECT_EQ(platform::pick_folder({"/start", std::nullopt}), c.picked) << c.fake.output;
        auto calls = zenity.recorded_calls();
        ASSERT_EQ(calls.size(), 1u);
        // Recorded calls hold only the arguments after the program name, unlike
        // folder_picker_argv, whose vector starts with "zenity".
        EXPECT_EQ(calls[0], (Argv{"--file-selection", "--directory", "--filename=/start/"}));
    }
}

// Sets or removes environment variables until destruction.
class ScopedEnvironment {
public:
    // The earlier value, or nullopt when the variable was unset, is saved before the change, once
    // per call, so setting the same name twice saves two entries.
    void set(const std::string& name, std::optional<std::string> value) {
        const char* old = std::getenv(name.c_str());
        saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            setenv(name.c_str(), value->c_str(), 1);
        else
            unsetenv(name.c_str());
    }
    ~ScopedEnvironment() {
        // Restoring newest first means that for a name set more than once, the value from before
        // any change is written last and wins.
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            if (it->second)
                setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                unsetenv(it->first.c_str());
        }
    }

private:
    // Each entry is a variable name and the value it had just before that set call, in call order.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// The dialogs read and print text in UTF-8 whatever the user's locale (a locale that is not
// UTF-8 or not installed would turn non-ASCII names into "?"); a locale that gives UTF-8
// already is left alone, and so is the user's language.
TEST(Dialogs, RunInAUtf8Locale) {
    using Variables = std::map<std::string, std::optional<std::string>>;
    // Every case writes all of these names, setting those listed in `before` and removing the
    // rest, so no case depends on the outer environment.
    const std::vector<std::string> names = {
        "LC_ALL",       "LC_CTYPE",       "LC_NUMERIC",        "LC_TIME", "LC_COLLATE",
        "LC_MONETARY",  "LC_MESSAGES",    "LC_PAPER",          "LC_NAME", "LC_ADDRESS",
        "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG",    "LANGUAGE"};
    struct Case {
        Variables before, seen;
    } cases[] = {
        {{{"LC_ALL", "de_DE.ISO-8859-1"}, {"LANG", "xx_YY.ISO-8859-15"}, {"LANGUAGE", "de:fr"}},
         {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", std::nullopt}, {"LANG", "xx_YY.ISO-8859-15"}, {"LANGUAGE", "de:fr"}}},
        {{{"LC_CTYPE", "fr_FR.ISO-8859-1"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "fr_FR"}},
         {{"LC_ALL", "C.UTF-8"}, {"LC_CTYPE", "fr_FR.ISO-8859-1"}, {"LC_MESSAGES", "it_IT"}, {"LANG", "fr_FR"}}},
        {{}, {{"LC_ALL", "C.UTF-8"}, {"LANG", std::nullopt}}},
        {{{"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}},
         {{"LC_ALL", std::nullopt}, {"LC_CTYPE", std::nullopt}, {"LANG", "C.UTF-8"}, {"LANGUAGE", "de"}}},
    };
    test_support::TempDir root;
    for (const auto& c : cases) {
        ScopedEnvironment environment;
        for (const auto& name : names) environment.set(name, c.before.count(name) ? c.before.at(name) : std::nullopt);
        // The fake prints the root path, so the picker's return value shows it really ran under
        // this environment.
        test_support::FakeZenity zenity({0, root.path().string(), false});
        zenity.put_first_on_path();
        EXPECT_EQ(platform::pick_folder({}), root.path().string());
        platform::show_message_dialog({MessageLevel::Info, "T", "M", {"OK"}});
        const auto seen = zenity.recorded_environments();
        // There are two environments, one from the picker and one from the dialog, and both must
        // match the expected variables.
        ASSERT_EQ(seen.size(), 2U);
        for (const auto& entries : seen) {
            for (const auto& [name, value] : c.seen) {
                std::optional<std::string> found;
                for (const auto& entry : entries)
                    if (entry.starts_with(name + "=")) found = entry.substr(name.size() + 1);
                EXPECT_EQ(found, value) << name;
            }
        }
    }
}

TEST(OpenUrl, ThroughTheDesktopOpener) {
    for (int exit_code : {0, 1, 4}) {
        // The same fake is installed under the name xdg-open. open_url returns true only for exit
        // 0, and false for 1 and 4.
        test_support::FakeZenity opener({exit_code, "", false, "xdg-open"});
        opener.put_first_on_path();
        EXPECT_EQ(platform::open_url("https://example.org/a b?c=$(d)"), exit_code == 0);
        auto calls = opener.recorded_calls();
        ASSERT_EQ(calls.size(), 1u);
        // The space and "$(d)" arrive inside one unchanged argument, which shows no shell parsed
        // the URL.
        EXPECT_EQ(calls[0], (Argv{"https://example.org/a b?c=$(d)"}));
    }
}

TEST(PickerAndOpener, MissingProgramsGiveNothing) {
    test_support::TempDir empty;
    const char* old = std::getenv("PATH");
    std::string saved = old ? old : "";
    // With both programs missing, the picker gives nullopt and the opener gives false, and neither
    // throws; PATH is restored before the checks.
    setenv("PATH", empty.path().c_str(), 1);
    auto picked = platform::pick_folder({});
    bool opened = platform::open_url("https://example.org");
    setenv("PATH", saved.c_str(), 1);
    EXPECT_EQ(picked, std::nullopt);
    EXPECT_FALSE(opened);
}

}  // namespace
