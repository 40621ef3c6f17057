// Installing from the window with installers that only record what they were given: the
// checks of the selection, the notes, the output view, the monitor and the closing popups.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <cmath>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <tuple>

#include "errors.hpp"
#include "i18n.hpp"
#include "platform/dialog.hpp"
#include "support/fake_zenity.hpp"
#include "support/headless_imgui.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/probe.hpp"
#include "ui/links.hpp"

namespace {

using namespace ui::gui;
using net::manifest::MinecraftVersion;
using net::meta::LoaderType;

// Shorthand for a translation that takes no arguments; the tests compare popup texts and note
// lines against it, so they follow whatever language was set.
std::string t(const char* key) { return i18n::translate(key); }

// log_percentage truncates toward zero and saturates at the int32 limits; bar_text caps at 100%
// but shows negative values as they are; bar_fill clamps to [0, 1]. NaN is treated as finished: 0
// in the log, but a full bar and "100%".
TEST(ProgressText, PercentagesOfTheLogAndTheBar) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float fraction;
        std::int32_t log;
        std::string bar;
        float fill;
    };
    // Each row traces one fraction. For example, 0.999 gives 99 because the percentage is
    // truncated, not rounded. -0.257 gives -25 in both the log and the bar text, yet a fill of 0.
    // 3e8 times 100 lies beyond int32 and saturates to its maximum.
    const std::vector<Case> cases = {
        {0.0f, 0, "0%", 0.0f},
        {0.2f, 20, "20%", 0.2f},
        {0.65f, 65, "65%", 0.65f},  // single precision: not 64
        {0.95f, 95, "95%", 0.95f},
        {0.999f, 99, "99%", 0.999f},
        {1.0f, 100, "100%", 1.0f},
        {1.5f, 150, "100%", 1.0f},
        {-0.257f, -25, "-25%", 0.0f},
        {nan, 0, "100%", 1.0f},
        {inf, std::numeric_limits<std::int32_t>::max(), "100%", 1.0f},
        {-inf, std::numeric_limits<std::int32_t>::min(), std::to_string(std::numeric_limits<std::int32_t>::min()) + "%",
         0.0f},
        {3e8f, std::numeric_limits<std::int32_t>::max(), "100%", 1.0f},
    };
    // The fraction is streamed with every expectation so that a failing row can be identified
    // among the others.
    for (const auto& c : cases) {
        EXPECT_EQ(log_percentage(c.fraction), c.log) << c.fraction;
        EXPECT_EQ(bar_text(c.fraction), c.bar) << c.fraction;
        EXPECT_FLOAT_EQ(bar_fill(c.fraction), c.fill) << c.fraction;
    }
}

// one_line turns each line break into a single space, while without_control_chars keeps it as
// "\n". Both drop carriage returns, tabs, ESC and BEL, and leave the printable rest of an escape
// sequence such as "[31m" in place.
TEST(ShownText, ControlCharactersGoLineBreaksAsAsked) {
    struct Case {
        std::string text, one_line, lines;
    };
    // In the fourth row, "\xc2\x9b" is the two-byte UTF-8 form of a C1 control and is removed. The
    // leading lone "\x9b" is not valid UTF-8 on its own and passes through unchanged.
    const std::vector<Case> cases = {
        {"plain", "plain", "plain"},
        {"a\x1b[31mb\x07", "a[31mb", "a[31mb"},
        {"first\nsecond\r\n\tthird", "first second third", "first\nsecond\nthird"},
        {"\x9b"
         "2J\xc2\x9b"
         "x",
         "\x9b"
         "2Jx",
         "\x9b"
         "2Jx"},  // a C1 character goes, a stray byte stays
        {"", "", ""},
    };
    // Both functions are checked on the same input, so each row also shows how the two differ on
    // line breaks.
    for (const auto& c : cases) {
        EXPECT_EQ(one_line(c.text), c.one_line);
        EXPECT_EQ(without_control_chars(c.text), c.lines);
    }
}

// What one installer call was given.
struct Call {
    std::string installer;
    std::string game, intermediary, loader;
    LoaderType type = LoaderType::Fabric;
    std::optional<std::uint32_t> generation = 7;
    std::string location;
    // The mode's option flags in the order of its Options fields, followed by the request's
    // include_zelk as the last entry.
    std::vector<bool> flags;
};

// The App of the tests: a few versions whose intermediary entries differ by side, and
// installers that record their call, send a step and end as `outcome` says.
struct InstallFixture : ::testing::Test {
    // The App under test; the installers, waker callback and version lists set in the constructor
    // all act on it.
    App app;
    // Guards calls, hold, woken and failure, which the installer thread and the test thread both
    // touch.
    std::mutex mutex;
    // Notified whenever a call is recorded, hold is cleared or the window is woken; every wait in
    // the fixture uses it with a predicate.
    std::condition_variable changed;
    std::vector<Call> calls;
    // Set by the waker callback and cleared by wait_for_wake, so each wait needs a fresh wake-up.
    bool woken = false;
    bool hold = false;  // installers wait for `let_go`
    // When set, the installer throws InstallerError with this text after being let go, so "done"
    // is never sent.
    std::optional<std::string> failure;

    InstallFixture() {
        i18n::set_language("en");
        // Four manifest versions: two releases, a snapshot and an old beta, enough for the filter
        // and each mode's lookup.
        app.minecraft_versions = {{"1.9.4", "release", "u", {}, "d"},
                                  {"16w05b", "snapshot", "u", {}, "d"},
                                  {"1.2.5", "release", "u", {}, "d"},
                                  {"b1.7", "old_beta", "u", {}, "d"}};
        // Two keys are plain and two carry a side suffix. Server with 1.2.5 must find
        // "1.2.5-server", Prism with b1.7 must find "b1.7-client", and the other side of each
        // finds no match.
        for (const char* key : {"1.9.4", "16w05b", "1.2.5-server", "b1.7-client"})
            app.intermediary_versions[key] = {key, true, std::string("m:") + key};
        // Each family lists one version, so a loader version such as 0.16.0 is unknown to Fabric.
        app.loader_versions = {{LoaderType::Fabric, {{"0.15.11", true, "f", ".", 1}}},
                               {LoaderType::Quilt, {{"0.25.0", true, "q", ".", 1}}}};
        app.selected_loader_version = "0.15.11";
        app.client_install_location = "/c";
        app.server_install_location = "/s";
        app.prism_output_location = "/p";
        // Runs after the lists are filled. The test cases show it hides the snapshot from the list
        // while run_installation still accepts it.
        app.filter_minecraft_versions();
        // One recording installer per mode; each lambda reads the flags that mode's Options
        // carries.
        app.installers = {record<actions::client::Options>(
                              "client", [](const auto& o) { return std::vector<bool>{o.generate_profile}; }),
                          record<actions::server::Options>(
                              "server", [](const auto& o) { return std::vector<bool>{o.download_minecraft_server}; }),
                          record<actions::prism_pack::Options>("prism", [](const auto& o) {
                              return std::vector<bool>{o.copy_profile_path, o.generate_instance_zip};
                          })};
        // Lets wait_for_wake observe wake-ups sent from the installer thread; the flag and the
        // notify happen under the mutex so no wake-up is missed.
        app.waker->attach([this] {
            std::lock_guard lock(mutex);
            woken = true;
            changed.notify_all();
        });
    }
    // Detached so the callback, which captures this, cannot run once the fixture is gone.
    ~InstallFixture() override { app.waker->detach(); }

    // The first step is sent before the call is recorded. A test that sees a non-empty calls can
    // therefore rely on "step of …" already being queued. The throw happens while the lock is
    // held; the unique_lock releases it during unwinding.
    void body(actions::ProgressSender& sender, Call call) {
        sender.send(0.5f, "step of " + call.installer);
        std::unique_lock lock(mutex);
        calls.push_back(std::move(call));
        changed.notify_all();
        // Blocks while hold is true; the installer task stays unfinished until let_go.
        changed.wait(lock, [&] { return !hold; });
        if (failure) throw errors::InstallerError(*failure);
        lock.unlock();
        sender.send(1.0f, "done");
    }
    // An installer that records the request and the mode's flags, in the order of its options.
    template <class Options>
    Installers::Installer<Options> record(std::string name, std::vector<bool> (*flags)(const Options&)) {
        return [this, name, flags](actions::ProgressSender sender, actions::InstallRequest r, Options options) {
            std::vector<bool> all = flags(options);
            all.push_back(r.include_zelk);
            body(sender, {name, r.minecraft_version.id, r.intermediary_version.version, r.loader_version.version,
                          r.loader_type, r.intermediary_generation, r.location.string(), all});
        };
    }
    void let_go() {
        std::lock_guard lock(mutex);
        hold = false;
        changed.notify_all();
    }
    // Waits until the installer task has finished.
    void wait_for_installer() {
        ASSERT_TRUE(app.installation_progress && app.installation_progress->task);
        ASSERT_TRUE(app.installation_progress->task->second.wait_for(std::chrono::seconds(60)));
    }
    // Waits for the next wake-up of the window (a task finished or sent to it).
    void wait_for_wake() {
        // Returns once woken is set, then clears it for the next call.
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return woken; }));
        woken = false;
    }
};

// Each case either ends in an Ok popup with the installation_failed title and no progress, or
// starts exactly one installer call whose fields must all match.
TEST_F(InstallFixture, ChecksTheSelectionAndStartsTheModesInstaller) {
    const std::string title = t("gui.error.installation_failed");
    struct Case {
        Mode mode;
        std::string version;
        std::string loader = "0.15.11";
        std::optional<std::string> popup;  // the message of the failure popup, or a start
        std::optional<Call> call = std::nullopt;
    };
    const auto no_match = [](const std::string& v) {
        return i18n::translate("gui.error.no_matching_intermediary_version", {{"version", v}});
    };
    const std::vector<Case> cases = {
        {Mode::Client, "", "0.15.11", t("gui.error.no_supported_minecraft_version_selected")},
        {Mode::Client, "1.9", "0.15.11", t("gui.error.no_supported_minecraft_version_selected")},
        {Mode::Client, "1.9.4", "0.15.11", std::nullopt,
         Call{"client", "1.9.4", "1.9.4", "0.15.11", LoaderType::Fabric, std::nullopt, "/c", {false, true}}},
        // Hidden by the filter (a snapshot) but in the manifest: accepted.
        {Mode::Client, "16w05b", "0.15.11", std::nullopt,
         Call{"client", "16w05b", "16w05b", "0.15.11", LoaderType::Fabric, std::nullopt, "/c", {false, true}}},
        {Mode::Client, "1.2.5", "0.15.11", no_match("1.2.5")},  // only a server entry
        {Mode::Server, "1.2.5", "0.15.11", std::nullopt,
         Call{"server", "1.2.5", "1.2.5-server", "0.15.11", LoaderType::Fabric, std::nullopt, "/s", {false, true}}},
        {Mode::Server, "b1.7", "0.15.11", no_match("b1.7")},
        {Mode::Prism, "b1.7", "0.15.11", std::nullopt,
         Call{"prism", "b1.7", "b1.7-client", "0.15.11", LoaderType::Fabric, std::nullopt, "/p", {true, false, true}}},
        // A loader version the family does not list.
        {Mode::Client, "1.9.4", "0.16.0",
         i18n::translate("gui.error.failed_to_install", {{"error", t("gui.error.loading.loader_versions")}})},
    };
    // Fixed flags give the expected vectors: Client {false, true}, Server {false, true} and Prism
    // {true, false, true}, where the last entry is include_zelk.
    app.generate_profile = false;
    app.download_minecraft_server = false;
    app.copy_profile_path = true;
    app.generate_instance_zip = false;
    // Popups, progress and calls are reset so that each case starts from an empty state.
    for (const auto& c : cases) {
        app.popups.clear();
        app.installation_progress.reset();
        calls.clear();
        app.selected_mode = c.mode;
        app.selected_minecraft_version = c.version;
        app.selected_loader_version = c.loader;
        // The checks that fail produce their popup inside this call, before any task exists.
        app.run_installation();
        if (c.popup) {
            ASSERT_EQ(app.popups.size(), 1u) << c.version;
            EXPECT_EQ(app.popups[0].title, title);
            EXPECT_EQ(app.popups[0].message, *c.popup);
            EXPECT_EQ(app.popups[0].buttons, ButtonSet::Ok);
            EXPECT_FALSE(app.installation_progress) << c.version;
            continue;
        }
        EXPECT_TRUE(app.popups.empty()) << c.version;
        // A started installation runs on another thread; its call can be read only after the task
        // has finished.
        wait_for_installer();
        ASSERT_EQ(calls.size(), 1u) << c.version;
        const Call& got = calls[0];
        const Call& want = *c.call;
        EXPECT_EQ(std::tie(got.installer, got.game, got.intermediary, got.loader, got.type, got.generation,
                           got.location, got.flags),
                  std::tie(want.installer, want.game, want.intermediary, want.loader, want.type, want.generation,
                           want.location, want.flags))
            << c.version;
    }
}

// The window's notes are the first output lines, ahead of the installer's own step. excluding_zelk
// appears without Zelk, and not_creating_profile appears for Client without a profile; the Prism
// case shows neither.
TEST_F(InstallFixture, TheWindowsNotesComeFirst) {
    struct Case {
        Mode mode;
        bool zelk, profile;
        std::vector<std::string> first_lines;
    };
    const std::vector<Case> cases = {
        {Mode::Client,
         false,
         false,
         {t("gui.message.excluding_zelk"), t("gui.message.not_creating_profile"), "step of client"}},
        {Mode::Client, true, false, {t("gui.message.not_creating_profile"), "step of client"}},
        {Mode::Server, false, false, {t("gui.message.excluding_zelk"), "step of server"}},
        {Mode::Prism, true, false, {"step of prism"}},
    };
    app.selected_minecraft_version = "1.9.4";
    for (const auto& c : cases) {
        app.selected_mode = c.mode;
        app.include_zelk = c.zelk;
        app.generate_profile = c.profile;
        app.run_installation();
        wait_for_installer();
        auto& progress = *app.installation_progress;
        // Drains the queue; poll takes one message per call and returns false once none is left.
        while (progress.poll()) {
        }
        ASSERT_GE(progress.output.size(), c.first_lines.size());
        EXPECT_EQ(std::vector<std::string>(progress.output.begin(), progress.output.begin() + c.first_lines.size()),
                  c.first_lines);
        EXPECT_EQ(progress.output.back(), "done");
        EXPECT_FLOAT_EQ(progress.progress, 1.0f);
    }
}

// The spawned task does nothing, so only the queued messages matter.
TEST(InstallationProgressPoll, OnePairAtATime) {
    auto [sender, receiver] = actions::progress_channel();
    InstallationProgress progress;
    progress.task.emplace(std::move(receiver), platform::spawn([] {}));
    sender.send(0.2f, "first");
    // An empty text moves the bar and adds no line.
    sender.send(0.4f, "");                    // moves the bar only
    sender.send(1.5f, "beyond");              // stored as it is
    sender.send(0.9f, "a\x1b]0;title\x07z");  // shown without its control characters
    EXPECT_TRUE(progress.poll());
    EXPECT_EQ(progress.output, (std::vector<std::string>{"first"}));
    EXPECT_FLOAT_EQ(progress.progress, 0.2f);
    EXPECT_TRUE(progress.poll());
    EXPECT_EQ(progress.output.size(), 1u);
    EXPECT_FLOAT_EQ(progress.progress, 0.4f);
    EXPECT_TRUE(progress.poll());
    EXPECT_FLOAT_EQ(progress.progress, 1.5f);
    EXPECT_TRUE(progress.poll());
    EXPECT_EQ(progress.output, (std::vector<std::string>{"first", "beyond", "a]0;titlez"}));
    // The queue is empty. Once the task is reset, poll has nothing to read and still returns
    // false.
    EXPECT_FALSE(progress.poll());
    progress.task.reset();
    EXPECT_FALSE(progress.poll());
}

// The output view and the monitor, frame by frame.
struct OutputFixture : InstallFixture {
    test_support::HeadlessImGui imgui;
    OutputFixture() { app.selected_minecraft_version = "1.9.4"; }
    // Records whether the frame asked to keep ticking, for the spinner checks.
    void draw() {
        imgui.frame([&] {
            FrameContext frame;
            app.ui(frame);
            last_ticking = frame.ticking.has_value();
        });
    }
    // Clicks the centre of the rect noted under name, read as x, y, width and height. It then
    // moves the pointer away and draws two frames so the click's effects are visible.
    void click(const std::string& name) {
        auto rect = noted_rect(name);
        ASSERT_TRUE(rect) << name;
        imgui.click(ImVec2((*rect)[0] + (*rect)[2] / 2.0f, (*rect)[1] + (*rect)[3] / 2.0f), [&] {
            FrameContext frame;
            app.ui(frame);
        });
        imgui.move_away();
        draw();
        draw();
    }
    // Draws frames until a popup is listed, each after a wake-up of the window.
    void draw_until_popup() {
        for (int i = 0; i < 10 && app.popups.empty(); ++i) {
            wait_for_wake();
            draw();
        }
        ASSERT_FALSE(app.popups.empty());
        draw();
        draw();
    }
    void use_keyboard() {
        imgui.use_keyboard();
        keyboard::take_keys();
    }
    void tap(ImGuiKey key) {
        imgui.tap(key, [&] {
            FrameContext frame;
            app.ui(frame);
        });
    }
    bool last_ticking = false;
};

// With hold set, the installer stops after its first step. Waiting for a recorded call guarantees
// that step is queued, and Back must do nothing while the task runs.
TEST_F(OutputFixture, BackWaitsForTheInstallerThenTheSuccessPopupComes) {
    hold = true;
    draw();
    draw();
    click("install");
    ASSERT_TRUE(app.installation_progress);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !calls.empty(); }));
    }
    draw();
    draw();
    EXPECT_EQ(app.installation_progress->output, (std::vector<std::string>{"step of client"}));
    EXPECT_TRUE(last_ticking);  // the bar is not full: its spinner turns
    EXPECT_TRUE(noted_rect("output.log"));
    click("back");  // only senses the pointer while the installer runs
    ASSERT_TRUE(app.installation_progress);
    EXPECT_TRUE(app.installation_progress->task);

    let_go();
    wait_for_installer();
    draw_until_popup();
    // The monitor took the rest of the queue and let go of the task.
    EXPECT_EQ(app.installation_progress->output, (std::vector<std::string>{"step of client", "done"}));
    EXPECT_FALSE(app.installation_progress->task);
    EXPECT_FLOAT_EQ(app.installation_progress->progress, 1.0f);
    ASSERT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(app.popups[0].title, t("gui.dialog.installation_successful"));
    EXPECT_EQ(app.popups[0].message, t("gui.dialog.installation_successful.message"));
    EXPECT_EQ(app.popups[0].buttons, ButtonSet::YesNo);

    // button1 is No on a YesNo popup.
    click("popup.button1");  // No: nothing is opened
    EXPECT_TRUE(app.popups.empty());
    click("back");
    EXPECT_FALSE(app.installation_progress);
    EXPECT_TRUE(noted_rect("install"));  // the form is back, as it was
    EXPECT_EQ(app.selected_minecraft_version, "1.9.4");
}

// Tab skips Back while the installer runs. Once the success popup is answered, Back becomes
// reachable and Space presses it.
TEST_F(OutputFixture, KeysReachTheLogAndBackOnceTheInstallerHasFinished) {
    use_keyboard();
    hold = true;
    app.run_installation();
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return !calls.empty(); }));
    }
    draw();
    draw();
    // Back cannot be pressed yet, so Tab passes it by.
    for (const char* name : {"language", "output.log", "language"}) {
        tap(ImGuiKey_Tab);
        EXPECT_EQ(focused_name(), name);
    }
    let_go();
    wait_for_installer();
    draw_until_popup();
    // Enter on the success popup answers No: nothing is opened.
    ASSERT_EQ(app.popups.size(), 1u);
    // The success popup's default focus is No, so Enter opens nothing.
    EXPECT_EQ(focused_name(), "popup.button1");
    tap(ImGuiKey_Enter);
    EXPECT_TRUE(app.popups.empty());
    for (const char* name : {"output.log", "back"}) {
        tap(ImGuiKey_Tab);
        EXPECT_EQ(focused_name(), name);
    }
    tap(ImGuiKey_Space);
    EXPECT_FALSE(app.installation_progress);
    EXPECT_TRUE(noted_rect("install"));
}

// A log scrolled sideways does not leave the next installation's log scrolled: it starts at
// its left edge, where its short lines are.
TEST_F(OutputFixture, EachNewLogStartsAtItsLeftEdge) {
    auto show = [&](std::vector<std::string> lines) {
        app.installation_progress.emplace();
        app.installation_progress->output = std::move(lines);
        draw();
    };
    auto left_edges = [] { return std::pair{noted_rect("output.text")->at(0), noted_rect("output.log")->at(0)}; };
    show({"Installing to /" + std::string(300, 'x'), "Installing libraries"});
    draw();
    auto [text, log] = left_edges();
    EXPECT_EQ(text, log);
    ImGuiIO& io = ImGui::GetIO();
    // Places the pointer inside the log so that the horizontal wheel scrolls it.
    io.MousePos = ImVec2(static_cast<float>(log + 20), static_cast<float>(noted_rect("output.log")->at(1) + 10));
    io.MouseWheelH = -50.0f;
    draw();
    io.MouseWheelH = 0.0f;
    draw();
    imgui.move_away();
    draw();
    std::tie(text, log) = left_edges();
    ASSERT_LT(text, log) << "the log did not scroll";
    click("back");
    ASSERT_FALSE(app.installation_progress);
    show({"Installing to /" + std::string(300, 'y'), "Installing libraries"});
    std::tie(text, log) = left_edges();
    // Checked right after the first draw of the new log.
    EXPECT_EQ(text, log);  // from its first frame on
}

TEST_F(OutputFixture, BackBeforeThePopupArrivesStillShowsItOverTheForm) {
    hold = true;
    draw();
    draw();
    click("install");
    let_go();
    wait_for_installer();
    // Back pressed in the very first frame that sees the installer finished, so the result
    // is still in the output view's hands (a plain click would give the result popup a frame
    // in which it could arrive and cover the button).
    auto back = noted_rect("back");
    ASSERT_TRUE(back);
    imgui.press_release(ImVec2((*back)[0] + (*back)[2] / 2.0f, (*back)[1] + (*back)[3] / 2.0f), [&] {
        FrameContext frame;
        app.ui(frame);
    });
    imgui.move_away();
    // Back left the output view in the same frame that saw the result, yet the result still
    // reaches the popup list through later wake-ups.
    EXPECT_FALSE(app.installation_progress);
    draw_until_popup();
    ASSERT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(app.popups[0].title, t("gui.dialog.installation_successful"));
    EXPECT_TRUE(noted_rect("install"));
}

// A Server installation uses its own success message key.
TEST_F(OutputFixture, ServerSuccessHasItsOwnMessage) {
    app.selected_mode = Mode::Server;
    app.run_installation();
    wait_for_installer();
    draw_until_popup();
    EXPECT_EQ(app.popups.at(0).message, t("gui.dialog.installation_successful.server.message"));
}

// The message keeps the error's line break but loses its ESC. Because "done" is never sent, the
// output holds only the first step and the bar stays at 0.5.
TEST_F(OutputFixture, FailureShowsTheErrorAndKeepsTheLog) {
    failure = "Could not reach \x1b[2Jhttp://x\n404 Not Found";
    app.run_installation();
    wait_for_installer();
    draw_until_popup();
    ASSERT_EQ(app.popups.size(), 1u);
    EXPECT_EQ(app.popups[0].title, t("gui.error.installation_failed"));
    EXPECT_EQ(app.popups[0].message, i18n::translate("gui.error.failed_to_install",
                                                     {{"error", "Could not reach [2Jhttp://x\n404 Not Found"}}));
    EXPECT_EQ(app.popups[0].buttons, ButtonSet::Ok);
    EXPECT_EQ(app.installation_progress->output, (std::vector<std::string>{"step of client"}));
    EXPECT_FLOAT_EQ(app.installation_progress->progress, 0.5f);
    EXPECT_TRUE(last_ticking);  // the bar stays where it stopped, turning
}

// A fake xdg-open exits with opener_exit. Yes and Ok open the standard libraries page; a non-zero
// exit adds a popup carrying the address. No and Cancel start nothing.
TEST(PostInstallation, OpensTheLibrariesPageOrShowsItsAddress) {
    i18n::set_language("en");
    struct Case {
        DialogAnswer answer;
        int opener_exit;
        bool opened, popup;
    };
    const std::vector<Case> cases = {
        {DialogAnswer::Yes, 0, true, false},     {DialogAnswer::Ok, 0, true, false},
        {DialogAnswer::Yes, 3, true, true},      {DialogAnswer::No, 0, false, false},
        {DialogAnswer::Cancel, 0, false, false},
    };
    for (const auto& c : cases) {
        test_support::FakeZenity opener({c.opener_exit, "", false, "xdg-open"});
        opener.put_first_on_path();
        auto [sender, receiver] = platform::channel<ModalPopup>();
        App::post_installation(c.answer, sender);
        // A later Yes gives wait_for_calls something to wait for. It must then be the opener's
        // only call, which proves the first answer started nothing.
        if (!c.opened) {
            // Nothing started: a later Yes is the first call the opener sees.
            App::post_installation(DialogAnswer::Yes, sender);
        }
        ASSERT_TRUE(opener.wait_for_calls(1));
        EXPECT_EQ(opener.calls().at(0), (std::vector<std::string>{ui::standard_libraries_url()}));
        // The popup, if any, comes once the opener has answered: wait for the task's end by
        // letting every sender copy go.
        { auto gone = std::move(sender); }
        auto popup = receiver.recv_for(std::chrono::seconds(60));
        EXPECT_EQ(popup.has_value(), c.popup);
        if (popup) {
            EXPECT_EQ(popup->title, t("gui.error.failed_to_open_modrinth"));
            EXPECT_EQ(popup->message, i18n::translate("gui.error.failed_to_open_modrinth.message",
                                                      {{"vsl_url", ui::standard_libraries_url()}}));
        }
        // Exactly one recorded call in every case.
        EXPECT_EQ(opener.recorded_calls().size(), 1u);
    }
}

}  // namespace
