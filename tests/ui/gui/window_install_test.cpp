// Installations from the real program's window under Xvfb against the local stand-in of the
// maker's services, driven with xdotool at the positions the window logs for its widgets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

#include "i18n.hpp"
#include "net/net.hpp"
#include "support/binary.hpp"
#include "support/fake_zenity.hpp"
#include "support/log_order.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/window_driver.hpp"
#include "support/zip_entries.hpp"
#include "ui/gui/app.hpp"
#include "ui/links.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::write_file;

std::string t(const char* key) { return i18n::translate(key); }

using test_support::in_order;

// A server launch archive as its entries, the class path of its manifest in sorted order: the
// libraries are downloaded at once and go on the class path as they arrive.
std::string launch_jar_entries(const fs::path& jar) {
    std::string out;
    for (const auto& entry : test_support::read_zip(jar)) {
        std::string data = entry.data;
        if (entry.name == "META-INF/MANIFEST.MF") {
            std::string joined;  // continuation lines joined again
            for (std::size_t at = 0; at < data.size(); ++at) {
                if (data.compare(at, 3, "\r\n ") == 0) {
                    at += 2;
                    continue;
                }
                joined += data[at];
            }
            std::istringstream lines(joined);
            data.clear();
            for (std::string line; std::getline(lines, line);) {
                if (line.rfind("Class-Path: ", 0) == 0) {
                    std::istringstream words(line.substr(12));
                    std::vector<std::string> paths{std::istream_iterator<std::string>(words), {}};
                    std::sort(paths.begin(), paths.end());
                    line = "Class-Path (sorted):";
                    for (const auto& path : paths) line += " " + path;
                }
                data += line + "\n";
            }
        }
        out += entry.name + "\n" + data + "\n";
    }
    return out;
}

// Every file under `root` by its relative path, with its content; the launcher profiles'
// creation and use times (the clock's) blanked, launch archives as `launch_jar_entries`.
std::map<std::string, std::string> files_under(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        if (entry.is_directory()) {
            files[name + "/"] = "";
            continue;
        }
        std::string content = read_file(entry.path());
        if (entry.path().filename().string().rfind("launcher_profiles", 0) == 0) {
            net::Json profiles = net::Json::parse(content);
            for (auto& [key, profile] : profiles["profiles"].items())
                for (const char* stamp : {"created", "lastUsed"})
                    if (profile.contains(stamp)) profile[stamp] = "";
            content = profiles.dump();
        }
        if (name.size() > 18 && name.compare(name.size() - 18, 18, "-server-launch.jar") == 0)
            content = launch_jar_entries(entry.path());
        files[name] = std::move(content);
    }
    return files;
}

// Moves what the window installed at `location` aside, so that the reference installation can
// write to the very same place (the files name their own location).
fs::path move_aside(const fs::path& location) {
    fs::path aside = location;
    aside += ".window";
    fs::rename(location, aside);
    return aside;
}

struct WindowInstall : ::testing::Test {
    test_support::StandIn standin;
    test_support::TempDir home;
    test_support::TempDir cwd;
    test_support::FakeZenity opener{{0, "", false, "xdg-open"}};
    const std::string loader_version = "0.32.0-beta.1";  // what the window preselects: the first listed

    WindowInstall() { i18n::set_language("en"); }

    std::vector<std::string> env(const std::vector<std::string>& more = {}) {
        std::vector<std::string> all = {"LANG=en_US.UTF-8", "HOME=" + home.path().string(),
                                        "PATH=" + opener.path_value()};
        for (const auto& e : standin.env()) all.push_back(e);
        all.insert(all.end(), more.begin(), more.end());
        return all;
    }

    // Runs the command line with `args` against the stand-in; it must end well.
    void command_line(const std::vector<std::string>& args) {
        auto result = test_support::run_installer(args, env(), cwd.path());
        ASSERT_EQ(result.exit_code, 0) << result.out << result.err;
        ASSERT_NE(result.out.find("Valdrun has been successfully installed."), std::string::npos) << result.out;
    }

    // The steps that choose a game version by typing part of it and picking it from the list.
    static std::vector<std::string> choose_version(const std::string& typed, const std::string& id) {
        return {"click:version.field", "expect:dropdown=true",      "type:" + typed,         "expect:version=" + typed,
                "shot:list-open",      "click:version.entry:" + id, "expect:dropdown=false", "expect:version=" + id};
    }
};

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(WindowInstall, ClientEndsInTheSuccessPopupWithTheInstallersFiles) {
    const fs::path game = home / ".minecraft";
    write_file(game / "launcher_profiles.json", R"({"profiles":{"other":{"name":"x"}}})");
    auto w = test_support::drive_window(
        "client", env(), cwd.path(),
        std::vector<std::string>{"shot:1-form"} + choose_version("1.9", "1.9.4") +
            std::vector<std::string>{"shot:2-chosen", "click:install", "expect:view=output",
                                     "expect:popup=" + t("gui.dialog.installation_successful"), "shot:3-success",
                                     "click:popup.button0", "expect:popups=0", "shot:4-log", "click:back",
                                     "expect:view=form", "shot:5-form-again"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;

    // The log: every progress pair at info level, then the popup.
    const std::string start = i18n::translate("client.info.installation_start", {{"version", "1.9.4"},
                                                                                 {"loader", "Fabric"},
                                                                                 {"loader_version", loader_version},
                                                                                 {"destination", game.string()}});
    EXPECT_TRUE(in_order(
        w.log, {" info valdrun_installer::ui::gui] 20% - " + start, "] 40% - " + t("client.info.fetching_launch_jsons"),
                "] 60% - " + t("client.info.setting_up_destination"), "] 80% - " + t("client.info.creating_files"),
                "] 100% - " + t("client.info.done"),
                "] Displaying dialog: " + t("gui.dialog.installation_successful") + ": "}));
    EXPECT_EQ(w.log.find(" error "), std::string::npos) << w.log;
    // Yes opened the standard-libraries page.
    ASSERT_TRUE(opener.wait_for_calls(1));
    EXPECT_EQ(opener.calls().at(0), (std::vector<std::string>{ui::standard_libraries_url()}));

    // The same files as the command line writes for that selection.
    const fs::path by_window = move_aside(game);
    write_file(game / "launcher_profiles.json", R"({"profiles":{"other":{"name":"x"}}})");
    command_line({"client", "-m", "1.9.4", "--loader-version", loader_version, "-d", game.string()});
    const auto expected = files_under(game);
    EXPECT_GT(expected.size(), 4u);
    EXPECT_EQ(files_under(by_window), expected);
}

TEST_F(WindowInstall, FailingInstallationShowsTheFailurePopupAndBackReturnsToTheForm) {
    // No game directory in this home.
    const fs::path game = home / ".minecraft";
    auto w = test_support::drive_window(
        "client-failing", env(), cwd.path(),
        choose_version("1.9.4", "1.9.4") +
            std::vector<std::string>{"click:option.zelk", "expect:zelk=false", "click:install", "expect:view=output",
                                     "expect:popup=" + t("gui.error.installation_failed"), "shot:1-failure",
                                     "click:popup.button0", "expect:popups=0", "shot:2-log", "click:back",
                                     "expect:view=form", "shot:3-form-again"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    const std::string error = i18n::translate("client.error.directory_does_not_exist", {{"dir", game.string()}});
    EXPECT_TRUE(
        in_order(w.log, {"] 0% - " + t("gui.message.excluding_zelk"), " error valdrun_installer::ui::gui] " + error,
                         "] Displaying dialog: " + t("gui.error.installation_failed") + ": " +
                             i18n::translate("gui.error.failed_to_install", {{"error", error}})}));
    EXPECT_FALSE(fs::exists(game));
    EXPECT_TRUE(opener.recorded_calls().empty());
}

// The whole installation from the keyboard alone, from the first frame to the success popup
// (answered with Enter: No, nothing is opened) and Back.
TEST_F(WindowInstall, KeysAloneInstallTheClientAndGoBack) {
    const fs::path game = home / ".minecraft";
    write_file(game / "launcher_profiles.json", R"({"profiles":{}})");
    auto tabs = [](int count) {
        std::string keys = "key:Tab";
        for (int i = 1; i < count; ++i) keys += " Tab";
        return keys;
    };
    // The version is typed as soon as Tab has reached its field: the window gives the field each
    // character once it takes typed text, and the list that the first one opens once it is open.
    auto w = test_support::drive_window("client-keys", env(), cwd.path(),
                                        {"expect:focus=",
                                         "key:Tab",
                                         "expect:focus=language",
                                         "key:Tab",
                                         "expect:focus=mode.client",
                                         "shot:1-first-row",
                                         tabs(3),
                                         "expect:focus=version.field",
                                         "type:1.9",
                                         "expect:version=1.9",
                                         "expect:dropdown=true",
                                         "key:Down",
                                         "expect:focus=version.entry:1.9.4",
                                         "shot:2-list",
                                         "key:space",
                                         "expect:version=1.9.4",
                                         "expect:dropdown=false",
                                         "expect:focus=version.field",
                                         tabs(10),
                                         "expect:focus=install",
                                         "shot:3-install",
                                         "key:space",
                                         "expect:view=output",
                                         "expect:popup=" + t("gui.dialog.installation_successful"),
                                         "expect:focus=popup.button1",
                                         "shot:4-success",
                                         "key:Return",
                                         "expect:popups=0",
                                         "expect:focus=output.log",
                                         "key:Tab",
                                         "expect:focus=back",
                                         "shot:5-log",
                                         "key:space",
                                         "expect:view=form",
                                         "shot:6-form-again"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    EXPECT_TRUE(in_order(w.log, {"] 100% - " + t("client.info.done"),
                                 "] Displaying dialog: " + t("gui.dialog.installation_successful") + ": "}));
    EXPECT_EQ(w.log.find(" error "), std::string::npos) << w.log;
    EXPECT_TRUE(fs::exists(game / "versions" / ("fabric-loader-" + loader_version + "-1.9.4")));
    EXPECT_TRUE(opener.recorded_calls().empty());  // No opens nothing
}

// Steps that press each key in turn, each waiting for a frame that saw it.
std::vector<std::string> presses(const std::vector<std::string>& keys, int times = 1) {
    std::vector<std::string> steps;
    for (int i = 0; i < times; ++i)
        for (const auto& key : keys) steps.push_back("press:" + key);
    return steps;
}

// Enter presses the focused button or list entry, and the focus is never lost: not to Escape
// (on a control, in an open combo box list, in the game version field and its list, on a
// popup), not to a popup's answer, not to Back. Keys alone, each waiting for its frame.
TEST_F(WindowInstall, EnterPressesAndTheFocusStaysThroughEscapePopupsAndBack) {
    const fs::path game = home / ".minecraft";
    write_file(game / "launcher_profiles.json", R"({"profiles":{}})");
    using Steps = std::vector<std::string>;
    const std::string failed = t("gui.error.installation_failed");
    const std::string succeeded = t("gui.dialog.installation_successful");
    auto w = test_support::drive_window(
        "keys-focus", env(), cwd.path(),
        // Escape on an ordinary control keeps the focus there.
        presses({"Tab"}, 3) + Steps{"expect:focus=mode.prism"} + presses({"Escape"}) +
            Steps{"expect:focus=mode.prism", "shot:1-escape-on-radio"} +
            // A combo box's list: Escape closes it, the focus staying on the box; Enter picks.
            presses({"shift+Tab", "shift+Tab"}) +
            // (The language is en-US, which the list does not name: its first entry has the focus.)
            Steps{"expect:focus=language"} + presses({"space"}) + Steps{"expect:focus=language:cs"} +
            presses({"Escape"}) + Steps{"expect:focus=language", "shot:2-escape-on-combo"} +
            presses({"space", "Down", "Return"}) + Steps{"expect:language=de", "expect:focus=language"} +
            presses({"space", "Down", "Return"}) + Steps{"expect:language=en", "expect:focus=language"} +
            presses({"Tab"}, 7) + Steps{"expect:focus=loader.type"} + presses({"space", "Down", "Return"}) +
            Steps{"expect:loader=Quilt", "expect:focus=loader.type"} + presses({"space", "Up", "Return"}) +
            Steps{"expect:loader=Fabric", "expect:focus=loader.type"} +
            // The version field: Escape leaves its open list open and the focus in the field
            // (Down still goes into the list) or on the entry; Enter picks the entry.
            presses({"shift+Tab"}, 3) + Steps{"expect:focus=version.field"} + presses({"1", "period", "9"}) +
            Steps{"expect:version=1.9", "expect:dropdown=true"} + presses({"Escape"}) +
            Steps{"expect:dropdown=true", "expect:focus=version.field", "shot:3-escape-in-version-field"} +
            presses({"Down"}) + Steps{"expect:focus=version.entry:1.9.4"} + presses({"Escape"}) +
            Steps{"expect:dropdown=true", "expect:focus=version.entry:1.9.4"} + presses({"Return"}) +
            Steps{"expect:version=1.9.4", "expect:dropdown=false", "expect:focus=version.field"} +
            // After a keyboard pick the field takes typed text, its text selected.
            presses({"2"}) + Steps{"expect:version=2", "expect:dropdown=true"} + presses({"BackSpace"}) +
            Steps{"expect:version=", "expect:dropdown=false", "expect:focus=version.field"} +
            // A popup's answer gives the focus back to the control that had it.
            presses({"7"}) + Steps{"expect:version=7"} + presses({"Tab"}, 10) + Steps{"expect:focus=install"} +
            presses({"Return"}) + Steps{"expect:popup=" + failed} + presses({"Escape"}) +
            Steps{"expect:popup=" + failed, "expect:popups=1"} + presses({"Return"}) +
            Steps{"expect:popups=0", "expect:focus=install", "shot:4-after-failure-popup"} +
            // The installation; the popup over the output view leaves the focus on the log.
            presses({"shift+Tab"}, 10) + Steps{"expect:focus=version.field"} +
            presses({"1", "period", "9", "Down", "Return"}) + Steps{"expect:version=1.9.4"} + presses({"Tab"}, 10) +
            Steps{"expect:focus=install"} + presses({"Return"}) +
            Steps{"expect:view=output", "expect:popup=" + succeeded, "expect:focus=popup.button1"} +
            presses({"Return"}) + Steps{"expect:popups=0", "expect:focus=output.log", "shot:5-after-success-popup"} +
            // Back: the focus goes to Install.
            presses({"Tab"}) + Steps{"expect:focus=back"} + presses({"Return"}) +
            Steps{"expect:view=form", "expect:focus=install", "shot:6-after-back"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    EXPECT_TRUE(in_order(w.log, {"] 100% - " + t("client.info.done"), "] Displaying dialog: " + succeeded + ": "}));
    EXPECT_TRUE(opener.recorded_calls().empty());  // No opens nothing
}

// Keys typed ahead of a window that is a frame or more behind, here one stopped while they are
// typed, give what the same keys give typed one at a time into an idle window.
// A key held down while the window is stopped: the X server repeats it at the pace that the
// row sets on its display, and the window acts on each of those repeats.
struct HeldKey {
    double seconds;                             // how long the key is held
    std::function<int(const net::Json&)> acts;  // how often it acted, read from the last state
};

struct TypeAheadRow {
    const char* name;
    std::vector<std::string> while_stopped;               // steps between stop and resume
    std::vector<std::string> after;                       // steps after resume, before the result is read
    std::optional<std::string> version, language, focus;  // none: read by `held` instead
    std::vector<std::string> more = {};                   // further "key=value" the state ends with
    std::optional<HeldKey> held = std::nullopt;
};

void PrintTo(const TypeAheadRow& row, std::ostream* out) { *out << row.name; }

struct WindowTypeAhead : WindowInstall, ::testing::WithParamInterface<TypeAheadRow> {};

// The X server's key repeat in the rows that hold a key: the first repeat this long after the
// press, then this many a second. Slow repeats, and a hold that ends half-way between two of
// them, leave a loaded machine most of a second to end the hold late before the count leaves its
// margin; the count (4) stays beyond that margin from the single press that lost repeats give.
constexpr int REPEAT_DELAY_MS = 250;
constexpr int REPEAT_RATE = 2;
const std::string REPEAT_STEP = "repeat:" + std::to_string(REPEAT_DELAY_MS) + "," + std::to_string(REPEAT_RATE);

// How often a key held for `seconds` goes down: its press and the X server's repeats.
int held_presses(double seconds) {
    const double after_delay = seconds - REPEAT_DELAY_MS / 1000.0;
    return 1 + (after_delay < 0 ? 0 : static_cast<int>(std::floor(after_delay * REPEAT_RATE)) + 1);
}

TEST_P(WindowTypeAhead, KeysGiveWhatTheyGiveOneAtATime) {
    const TypeAheadRow& row = GetParam();
    write_file(home / ".minecraft" / "launcher_profiles.json", R"({"profiles":{}})");
    std::map<std::string, std::string> expected = {{"popups", "0"}};
    if (row.version) expected["version"] = *row.version;
    if (row.language) expected["language"] = *row.language;
    if (row.focus) expected["focus"] = *row.focus;
    for (const auto& more : row.more) expected[more.substr(0, more.find('='))] = more.substr(more.find('=') + 1);
    std::vector<std::string> steps = std::vector<std::string>{"expect:focus=", "stop"} + row.while_stopped +
                                     std::vector<std::string>{"resume"} + row.after;
    for (const auto& [key, value] : expected) steps.push_back("expect:" + key + "=" + value);
    steps.insert(steps.end(), {"idle", "shot:result"});
    auto w = test_support::drive_window(std::string("type-ahead-") + row.name, env(), cwd.path(), steps);
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    // Nothing moved on after the expected state was reached.
    net::Json last;
    for (const auto& line : test_support::log_lines(w.log))
        if (const auto at = line.find("] State "); at != std::string::npos)
            last = net::Json::parse(line.substr(at + 8));
    for (const auto& [key, value] : expected) {
        const auto& got = last[key];
        EXPECT_EQ(got.is_string() ? got.get<std::string>() : got.dump(), value) << key;
    }
    if (row.held) {
        const int wanted = held_presses(row.held->seconds);
        EXPECT_NEAR(row.held->acts(last), wanted, 2) << last.dump();
    }
}

const std::string TABS_TO_VERSION = "Tab Tab Tab Tab Tab";  // language, three modes, the version field
const std::string TYPED = "abcdefgh";                       // matches no game version
const std::string TYPED_KEYS = "a b c d e f g h";

int position(const std::vector<std::string>& list, const std::string& entry) {
    return static_cast<int>(std::find(list.begin(), list.end(), entry) - list.begin());
}

INSTANTIATE_TEST_SUITE_P(
    WindowKeys, WindowTypeAhead,
    ::testing::Values(
        TypeAheadRow{"TabThenAVersion",
                     {"ahead:" + TABS_TO_VERSION + " 1 period 8 period 9"},
                     {},
                     "1.8.9",
                     "en-US",
                     "version.field"},
        TypeAheadRow{"SpaceDownReturnOnAComboBox", {"ahead:Tab space Down Return"}, {}, "", "de", "language"},
        TypeAheadRow{"AFilterThenDownReturnInTheVersionList",
                     {"ahead:" + TABS_TO_VERSION + " 1 period 8 Down Return"},
                     {},
                     "1.8.9",
                     "en-US",
                     "version.field"},
        TypeAheadRow{"TabTabShiftTab", {"ahead:Tab Tab shift+Tab"}, {}, "", "en-US", "language"},
        TypeAheadRow{"ReturnOnInstallWithoutAVersionThenOnItsPopup",
                     {"ahead:shift+Tab Return Return"},
                     {},
                     "",
                     "en-US",
                     "install"},
        // The key after a popup's answer moves on from the control that had the focus before.
        TypeAheadRow{"SpaceOnInstallThenReturnOnItsPopupThenTab",
                     {"ahead:shift+Tab space Return Tab"},
                     {},
                     "",
                     "en-US",
                     "language"},
        // A language pick relabels the form; the next Tab moves through it all the same.
        TypeAheadRow{"ALanguagePickThenTab", {"ahead:Tab space Down Return Tab"}, {}, "", "de", "mode.client"},
        TypeAheadRow{"ALanguagePickThenTabTabSpace",
                     {"ahead:Tab space Down Return Tab Tab space"},
                     {},
                     "",
                     "de",
                     "mode.prism",
                     {"mode=prism"}},
        // A click is let go where it was let go, in a frame of its own.
        TypeAheadRow{"AClickOnACheckBoxThenAMoveAway",
                     {"ahead-click:option.zelk", "ahead-move:2,2"},
                     {},
                     "",
                     "en-US",
                     "",
                     {"zelk=false"}},
        TypeAheadRow{"AClickOnACheckBoxThenTab",
                     {"ahead-click:version.historical", "ahead:Tab"},
                     {},
                     "",
                     "en-US",
                     "loader.type",
                     {"historical=true"}},
        TypeAheadRow{"ClicksOnTwoCheckBoxes",
                     {"ahead-click:option.zelk", "ahead-click:option.profile"},
                     {},
                     "",
                     "en-US",
                     "",
                     {"zelk=false", "profile=false"}},
        TypeAheadRow{"AClickOnInstallWithoutAVersionThenAMoveAway",
                     {"ahead-click:install", "ahead-move:2,2"},
                     {},
                     "",
                     "en-US",
                     "",
                     {"popups=1", "popup=Installation Failed"}},
        TypeAheadRow{
            "AClickOnTheLanguageBoxThenDown", {"ahead-click:language", "ahead:Down"}, {}, "", "en-US", "language:de"},
        // Held across the resume: the repeats go on once the window runs.
        TypeAheadRow{"BackSpaceHeldInAField",
                     {"ahead:" + TABS_TO_VERSION + " 1 period 9", "down:BackSpace"},
                     {"expect:version=", "up:BackSpace"},
                     "",
                     "en-US",
                     "version.field"},
        TypeAheadRow{"DownHeldInAList",
                     {"ahead:" + TABS_TO_VERSION + " 1 period", "down:Down"},
                     {"expect:focus=version.entry:1.8.9", "up:Down"},
                     "1.",
                     "en-US",
                     "version.entry:1.8.9"},
        // Held and let go while the window is stopped: each of the X server's repeats acts.
        TypeAheadRow{"BackSpaceHeldAndLetGoWhileStopped",
                     {REPEAT_STEP, "ahead:" + TABS_TO_VERSION + " " + TYPED_KEYS, "hold:BackSpace,1.5"},
                     {"idle"},
                     std::nullopt,
                     "en-US",
                     "version.field",
                     {},
                     HeldKey{1.5,
                             [](const net::Json& state) {
                                 return static_cast<int>(TYPED.size() - state["version"].get<std::string>().size());
                             }}},
        TypeAheadRow{"DownHeldAndLetGoWhileStoppedInTheLanguageList",
                     {REPEAT_STEP, "ahead:Tab space", "hold:Down,1.5"},
                     {"idle"},
                     "",
                     "en-US",
                     std::nullopt,
                     {},
                     HeldKey{1.5,
                             [](const net::Json& state) {
                                 // The list opens at its first entry; each press moves one down.
                                 const std::string focus = state["focus"].get<std::string>();
                                 return position(i18n::available_languages(), focus.substr(focus.find(':') + 1));
                             }}}),
    [](const ::testing::TestParamInfo<TypeAheadRow>& row) { return std::string(row.param.name); });

// The log reads by keyboard: its scroll area follows the text cursor, so End on the first line
// shows that line's end (the installation's target) and Home its start again.
TEST_F(WindowInstall, LogFollowsItsCursorSideways) {
    write_file(home / ".minecraft" / "launcher_profiles.json", R"({"profiles":{}})");
    using Steps = std::vector<std::string>;
    auto w = test_support::drive_window(
        "log-keys", env(), cwd.path(),
        presses({"Tab"}, 5) + presses({"1", "period", "9", "Down", "Return"}) + Steps{"expect:version=1.9.4"} +
            presses({"Tab"}, 10) + Steps{"expect:focus=install"} + presses({"Return"}) +
            Steps{"expect:popup=" + t("gui.dialog.installation_successful")} + presses({"Return"}) +
            Steps{"expect:focus=output.log", "idle", "mark:start", "shot:1-log-start"} + presses({"End"}) +
            Steps{"idle", "mark:end", "shot:2-first-line-end"} + presses({"shift+Home"}) +
            Steps{"idle", "mark:selected", "shot:3-first-line-selected"} + presses({"Home"}) +
            Steps{"idle", "mark:home", "shot:4-back-at-start"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;

    // How far the log's text is scrolled to the right in the last layout before each mark.
    const auto lines = test_support::log_lines(w.log);
    auto scrolled = [&](const std::string& mark) -> std::optional<int> {
        std::optional<int> found;
        for (std::size_t i = 0; i < w.marks.at(mark) && i < lines.size(); ++i) {
            const auto at = lines[i].find("] Layout ");
            if (at == std::string::npos) continue;
            const auto layout = net::Json::parse(lines[i].substr(at + 9));
            if (layout.contains("output.text") && layout.contains("output.log"))
                found = layout["output.log"][0].get<int>() - layout["output.text"][0].get<int>();
        }
        return found;
    };
    ASSERT_EQ(w.marks.size(), 4u);
    EXPECT_EQ(scrolled("start"), 0);
    ASSERT_TRUE(scrolled("end"));
    EXPECT_GT(*scrolled("end"), 0);
    EXPECT_EQ(scrolled("selected"), 0);
    EXPECT_EQ(scrolled("home"), 0);
}

// A log scrolled sideways does not leave the next installation's log scrolled: its short
// lines are in view from its first frame.
TEST_F(WindowInstall, NextInstallationsLogStartsAtItsLeftEdge) {
    write_file(home / ".minecraft" / "launcher_profiles.json", R"({"profiles":{}})");
    const std::vector<std::string> run = {"click:install", "expect:view=output",
                                          "expect:popup=" + t("gui.dialog.installation_successful"),
                                          "click:popup.button1", "expect:popups=0"};
    auto w = test_support::drive_window(
        "log-scroll", env(), cwd.path(),
        choose_version("1.9", "1.9.4") + run +
            std::vector<std::string>{"scroll:output.area", "mark:scrolled", "shot:1-scrolled", "click:back",
                                     "expect:view=form", "mark:form"} +
            run + std::vector<std::string>{"shot:2-next-log", "click:back", "expect:view=form"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;

    auto& marks = w.marks;
    ASSERT_EQ(marks.size(), 2u);
    // The left edges of the log's text and of the log, in the last layout before line `until`
    // or the first one from line `from` on.
    const auto lines = test_support::log_lines(w.log);
    auto edges = [&](const std::string& line) -> std::optional<std::pair<int, int>> {
        const auto at = line.find("] Layout ");
        if (at == std::string::npos) return std::nullopt;
        const auto layout = net::Json::parse(line.substr(at + 9));
        if (!layout.contains("output.text")) return std::nullopt;
        return std::pair{layout["output.text"][0].get<int>(), layout["output.log"][0].get<int>()};
    };
    std::optional<std::pair<int, int>> scrolled, next;
    for (std::size_t i = 0; i < marks["scrolled"]; ++i)
        if (auto e = edges(lines[i])) scrolled = e;
    for (std::size_t i = marks["form"]; i < lines.size() && !next; ++i) next = edges(lines[i]);
    ASSERT_TRUE(scrolled && next) << w.log;
    EXPECT_LT(scrolled->first, scrolled->second);  // the first log was scrolled to the right
    EXPECT_EQ(next->first, next->second);
}

// (That the form ignores clicks meanwhile is shown in the screenshot and tested without a
// display: here a click could not be told apart from one that came after the answer.)
TEST_F(WindowInstall, FolderPickerDisablesTheFormUntilItAnswers) {
    const fs::path picked = cwd / "picked server";
    fs::create_directories(picked);
    test_support::FakeZenity zenity({0, picked.string(), true});
    const fs::path server = fs::canonical(cwd.path()) / "server";
    auto w = test_support::drive_window(
        "folder-picker", env({"PATH=" + zenity.bin_dir().string() + ":" + opener.path_value()}), cwd.path(),
        {"click:mode.server", "expect:mode=server", "expect:location=" + server.string(), "click:location.pick",
         "expect:picking=true", "shot:1-picking", "release:" + zenity.release_pipe().string(), "expect:picking=false",
         "expect:location=" + picked.string(), "shot:2-picked", "click:mode.client", "expect:mode=client",
         "expect:location=" + (home / ".minecraft").string()});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    auto calls = zenity.recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 4u);
    EXPECT_EQ(std::vector<std::string>(calls[0].begin(), calls[0].begin() + 3),
              (std::vector<std::string>{"--file-selection", "--directory", "--filename=" + server.string() + "/"}));
    EXPECT_EQ(calls[0][3].rfind("--attach=", 0), 0u) << calls[0][3];  // belongs to the window
}

// An instance as a directory, with the Quilt loader, into a folder chosen with the picker.
TEST_F(WindowInstall, InstanceEndsInTheSuccessPopupWithTheCommandLinesFiles) {
    const fs::path instances = cwd / "instances";
    fs::create_directories(instances);
    test_support::FakeZenity zenity({0, instances.string(), false});
    auto w = test_support::drive_window(
        "instance", env({"PATH=" + zenity.bin_dir().string() + ":" + opener.path_value()}), cwd.path(),
        std::vector<std::string>{"click:mode.prism", "expect:mode=prism", "click:location.pick",
                                 "expect:location=" + instances.string(), "expect:picking=false", "click:option.zip",
                                 "expect:zip=false", "click:loader.type", "click:loader.type:Quilt",
                                 "expect:loader=Quilt", "expect:loader_version=0.28.1", "shot:1-form"} +
            choose_version("1.8", "1.8.9") +
            std::vector<std::string>{"click:install", "expect:view=output",
                                     "expect:popup=" + t("gui.dialog.installation_successful"), "shot:2-success",
                                     "click:popup.button1", "expect:popups=0", "click:back", "expect:view=form"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    const std::string message = t("gui.dialog.installation_successful.message");
    EXPECT_TRUE(in_order(w.log, {"] Displaying dialog: " + t("gui.dialog.installation_successful") + ": " +
                                 message.substr(0, message.find('\n'))}));
    EXPECT_EQ(w.log.find(" error "), std::string::npos) << w.log;
    EXPECT_TRUE(opener.recorded_calls().empty());  // No opens nothing

    const fs::path by_window = move_aside(instances);
    fs::create_directories(instances);
    command_line({"prism", "-m", "1.8.9", "--loader-type", "quilt", "--loader-version", "0.28.1", "-z", "false", "-d",
                  instances.string()});
    const auto expected = files_under(instances);
    EXPECT_GT(expected.size(), 4u);
    EXPECT_EQ(files_under(by_window), expected);
}

// A dedicated server in its default folder; the browser cannot be opened, so the page's address
// is shown instead.
TEST_F(WindowInstall, ServerEndsInTheSuccessPopupWithTheCommandLinesFiles) {
    test_support::FakeZenity broken_opener({3, "", false, "xdg-open"});
    const fs::path server = fs::canonical(cwd.path()) / "server";
    const std::string cannot_open = t("gui.error.failed_to_open_modrinth");
    auto w = test_support::drive_window(
        "server", env({"PATH=" + broken_opener.path_value()}), cwd.path(),
        std::vector<std::string>{"click:mode.server", "expect:mode=server", "expect:location=" + server.string()} +
            choose_version("1.9", "1.9.4") +
            std::vector<std::string>{
                "click:install", "expect:view=output", "expect:popup=" + t("gui.dialog.installation_successful"),
                "shot:1-success", "click:popup.button0", "expect:popup=" + cannot_open, "shot:2-no-browser",
                "click:popup.button0", "expect:popups=0", "shot:3-log", "click:back", "expect:view=form"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;
    const std::string message = t("gui.dialog.installation_successful.server.message");
    const std::string address =
        i18n::translate("gui.error.failed_to_open_modrinth.message", {{"vsl_url", ui::standard_libraries_url()}});
    EXPECT_TRUE(in_order(
        w.log, {"] Displaying dialog: " + t("gui.dialog.installation_successful") + ": " + ui::gui::one_line(message),
                "] Displaying dialog: " + cannot_open + ": " + ui::gui::one_line(address)}));
    EXPECT_EQ(w.log.find(" error "), std::string::npos) << w.log;
    ASSERT_EQ(broken_opener.recorded_calls().size(), 1u);

    const fs::path by_window = move_aside(server);
    command_line({"server", "-m", "1.9.4", "--loader-version", loader_version, "-d", server.string()});
    const auto expected = files_under(server);
    EXPECT_GT(expected.size(), 4u);
    EXPECT_NE(expected.find("server.jar"), expected.end());
    EXPECT_EQ(files_under(by_window), expected);
}

}  // namespace
