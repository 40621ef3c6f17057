// The real program's window under Xvfb against the local stand-in of the maker's services.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

#include "i18n.hpp"
#include "support/binary.hpp"
#include "support/fake_zenity.hpp"
#include "support/log_order.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/window_driver.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::option_value;

// Every environment variable that could choose a display or a language for the child.
const std::vector<std::string> CLEARED = {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL", "LC_MESSAGES", "LANG", "VALDRUN_LOG"};

platform::ProcessSpec with_env(const std::vector<std::string>& env, const std::vector<std::string>& argv) {
    platform::ProcessSpec spec;
    spec.argv = {"env"};
    for (const auto& e : env)
        if (e.find('=') == std::string::npos) spec.argv.insert(spec.argv.end(), {"-u", e});
    for (const auto& e : env)
        if (e.find('=') != std::string::npos) spec.argv.push_back(e);
    spec.argv.insert(spec.argv.end(), argv.begin(), argv.end());
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    return spec;
}

// The program started without arguments and without a display, in English, against the
// stand-in, with `zenity` in place of the dialogs.
platform::ProcessResult start_without_display(const test_support::StandIn& standin,
                                              const test_support::FakeZenity& zenity) {
    auto env = CLEARED;
    env.push_back("LANG=en_US.UTF-8");
    env.push_back("PATH=" + zenity.path_value());
    for (const auto& e : standin.env()) env.push_back(e);
    return platform::run_process(with_env(env, {test_support::installer_binary()}));
}

using test_support::in_order;

struct Session {
    std::string log;
    std::string geometry;
    std::string properties;
    int status = -1;
    fs::path screenshot;
};

// Runs the installer in its own Xvfb server with `lang` until its window is idle, takes a
// screenshot (kept in test_support::window_shots(name)), and closes the window.
Session run_window(const test_support::StandIn& standin, const std::string& lang, const std::string& name,
                   const std::optional<fs::path>& cwd = std::nullopt) {
    const fs::path out = test_support::window_shots(name);
    auto env = CLEARED;
    env.push_back("LANG=" + lang);
    for (const auto& e : standin.env()) env.push_back(e);
    auto spec = with_env(env, {std::string(VALDRUN_SOURCE_DIR) + "/tests/support/with_xvfb.sh", "bash",
                               std::string(VALDRUN_SOURCE_DIR) + "/tests/support/window_session.sh",
                               test_support::installer_binary(), out.string()});
    spec.working_dir = cwd;
    auto result = platform::run_process(spec);
    Session session;
    session.log = test_support::read_file(out / "installer.log");
    session.geometry = test_support::read_file(out / "geometry");
    session.properties = test_support::read_file(out / "properties");
    auto status = test_support::read_file(out / "status");
    session.status = status.empty() ? -1 : std::stoi(status);
    session.screenshot = out / "screenshot.png";
    EXPECT_TRUE(result.success()) << result.err;
    return session;
}

// Distinct colours in an image, as ImageMagick counts them.
int colours(const fs::path& image) {
    platform::ProcessSpec spec;
    spec.argv = {"identify", "-format", "%k", image.string()};
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto r = platform::run_process(spec);
    return r.success() ? std::stoi(r.out) : 0;
}

TEST(Window, OpensWithTheFormAndClosesWithStatus0) {
    test_support::StandIn standin;
    test_support::TempDir cwd;
    auto s = run_window(standin, "en_US.UTF-8", "en", cwd.path());
    EXPECT_EQ(s.status, 0) << s.log;
    EXPECT_FALSE(fs::exists(cwd / "imgui.ini"));  // nothing of the window is remembered
    EXPECT_TRUE(in_order(
        s.log, {"] Valdrun Installer v0.5.1", "] Starting GUI installer...",
                "] Trying to adjust language to user locale: en-US", "] Loading versions...", " Minecraft versions",
                " Intermediary versions", "] Loaded versions for 2 loaders", "] Filtered ", "Window drawn and idle"}));
    EXPECT_EQ(s.log.find(" error "), std::string::npos) << s.log;
    EXPECT_EQ(s.log.find(" warn "), std::string::npos) << s.log;  // every font was found
    // The window fitted itself to the form: neither its start size nor empty.
    EXPECT_NE(s.geometry.find("WIDTH="), std::string::npos) << s.geometry;
    EXPECT_EQ(s.geometry.find("WIDTH=945\n"), std::string::npos) << s.geometry;
    EXPECT_GT(colours(s.screenshot), 16) << s.screenshot;
    EXPECT_NE(s.properties.find("Icon (512 x 512)"), std::string::npos) << s.properties;
    // Not resizable by the user: the smallest and the largest size are the same.
    auto hint = [&](const std::string& which) {
        auto at = s.properties.find("program specified " + which + " size: ");
        if (at == std::string::npos) return "no " + which;
        at += which.size() + 25;
        return s.properties.substr(at, s.properties.find('\n', at) - at);
    };
    EXPECT_EQ(hint("minimum"), hint("maximum")) << s.properties;
    // The lists were read once each, from the plain endpoints.
    EXPECT_EQ(standin.request_count("/site/mc-versions/version_manifest.json"), 1u);
    EXPECT_EQ(standin.request_count("/meta/v3/versions/intermediary"), 1u);
}

TEST(Window, RendersGermanChineseAndJapanese) {
    test_support::StandIn standin;
    for (const auto& [lang, locale, name] : std::vector<std::tuple<std::string, std::string, std::string>>{
             {"de_DE.UTF-8", "de-DE", "de_DE"}, {"zh_CN.UTF-8", "zh-CN", "zh_CN"}, {"ja_JP.UTF-8", "ja-JP", "ja_JP"}}) {
        auto s = run_window(standin, lang, name);
        EXPECT_EQ(s.status, 0) << s.log;
        EXPECT_NE(s.log.find("Trying to adjust language to user locale: " + locale), std::string::npos) << s.log;
        EXPECT_EQ(s.log.find(" warn "), std::string::npos) << s.log;
        EXPECT_GT(colours(s.screenshot), 16) << s.screenshot;
    }
}

// The window's size each time it settled, by the language and mode of the form then: the
// "window" rectangle of the layout line before each "Window drawn and idle" line.
std::map<std::pair<std::string, std::string>, std::vector<std::string>> settled_sizes(const std::string& log) {
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> sizes;
    nlohmann::json state, layout;
    for (const auto& line : test_support::log_lines(log)) {
        if (auto at = line.find("] State "); at != std::string::npos)
            state = nlohmann::json::parse(line.substr(at + 8));
        if (auto at = line.find("] Layout "); at != std::string::npos)
            layout = nlohmann::json::parse(line.substr(at + 9));
        if (line.find("Window drawn and idle") != std::string::npos && state.is_object() && layout.contains("window"))
            sizes[{state["language"], state["mode"]}].push_back(layout["window"].dump());
    }
    return sizes;
}

// A language switch refits the window at once, with no input after the click on the language:
// the window takes the size of one started in that language, wider (English to French or
// German) or narrower (German to English).
TEST(WindowLanguage, SwitchRefitsTheWindowWithoutFurtherInput) {
    test_support::StandIn standin;
    auto env = [&](const std::string& lang) {
        std::vector<std::string> all = {"LANG=" + lang};
        for (const auto& e : standin.env()) all.push_back(e);
        return all;
    };
    const std::vector<std::string> prism = {"click:mode.prism", "expect:mode=prism", "idle"};
    auto started_in = [&](const std::string& lang) {
        auto w = test_support::drive_window("language-" + lang, env(lang + ".UTF-8"), std::nullopt, prism);
        EXPECT_EQ(w.status, 0) << w.driver.err;
        auto sizes = settled_sizes(w.log)[{lang.substr(0, 2) + "-" + lang.substr(3), "prism"}];
        return sizes.empty() ? std::string("none") : sizes.back();
    };
    const std::string french = started_in("fr_FR");
    const std::string german = started_in("de_DE");

    std::vector<std::string> steps = prism;
    for (const std::string code : {"fr", "de", "en"}) {
        const std::vector<std::string> pick = {"click:language", "click:language:" + code, "expect:language=" + code,
                                               "idle", "shot:" + code};
        steps.insert(steps.end(), pick.begin(), pick.end());
    }
    auto w = test_support::drive_window("language-switch", env("en_US.UTF-8"), std::nullopt, steps);
    EXPECT_EQ(w.status, 0) << w.driver.err;

    auto sizes = settled_sizes(w.log);
    const auto english = sizes[{"en-US", "prism"}];
    ASSERT_FALSE(english.empty()) << w.log;
    EXPECT_NE(french, english.back());
    EXPECT_NE(german, english.back());
    // Every moment the window settled in a language, it had that language's size.
    for (const auto& [language, expected] :
         std::vector<std::pair<std::string, std::string>>{{"fr", french}, {"de", german}, {"en", english.back()}}) {
        SCOPED_TRACE(language);
        const auto& seen = sizes[{language, "prism"}];
        ASSERT_FALSE(seen.empty()) << w.log;
        for (const auto& size : seen) EXPECT_EQ(size, expected);
    }
}

// A size given from outside (a window manager, a tool) is answered once with the form's size,
// and the window says again that it is idle; a window manager that keeps its own size is not
// fought: after one answer the window stays at the size it was given.
TEST(WindowResize, AnOutsideSizeIsAnsweredOnceWithTheFormsSize) {
    test_support::StandIn standin;
    std::vector<std::string> env = {"LANG=en_US.UTF-8"};
    for (const auto& e : standin.env()) env.push_back(e);
    auto w =
        test_support::drive_window("resize", env, std::nullopt,
                                   {"mark:start", "resize:450,350", "idle", "shot:1-after-450x350", "resize:900,700",
                                    "idle", "shot:2-after-900x700", "mark:kept", "enforce:450,350", "size:450,350",
                                    "idle", "shot:3-kept-at-450x350", "mark:end"});
    ASSERT_EQ(w.status, 0) << w.driver.err << "\n" << w.log;

    auto& marks = w.marks;
    ASSERT_EQ(marks.size(), 3u);
    const auto lines = test_support::log_lines(w.log);
    // The sizes asked for, and the window's size each time it went idle, between two marks.
    struct Span {
        std::vector<std::string> asked;
        std::vector<std::string> idle;
    };
    auto span = [&](std::size_t from, std::size_t to) {
        Span out;
        nlohmann::json layout;
        for (std::size_t i = 0; i < std::min(to, lines.size()); ++i) {
            const std::string& line = lines[i];
            if (auto at = line.find("] Layout "); at != std::string::npos)
                layout = nlohmann::json::parse(line.substr(at + 9));
            if (i < from) continue;
            if (auto at = line.find("Window size asked for: "); at != std::string::npos)
                out.asked.push_back(line.substr(at + 23));
            if (line.find("Window drawn and idle") != std::string::npos && layout.contains("window"))
                out.idle.push_back(std::to_string(layout["window"][2].get<int>()) + "x" +
                                   std::to_string(layout["window"][3].get<int>()));
        }
        return out;
    };
    const Span start = span(0, marks["start"]);
    ASSERT_FALSE(start.asked.empty()) << w.log;
    ASSERT_FALSE(start.idle.empty()) << w.log;
    const std::string fit = start.asked.back();
    EXPECT_EQ(start.idle.back(), fit);

    const Span resized = span(marks["start"], marks["kept"]);
    EXPECT_EQ(resized.asked, (std::vector<std::string>{fit, fit})) << w.log;  // once per outside size
    ASSERT_GE(resized.idle.size(), 2u) << w.log;
    for (const auto& size : resized.idle) EXPECT_EQ(size, fit);

    const Span kept = span(marks["kept"], marks["end"]);
    EXPECT_EQ(kept.asked, std::vector<std::string>{fit}) << w.log;
    ASSERT_FALSE(kept.idle.empty()) << w.log;
    EXPECT_EQ(kept.idle.back(), "450x350");
}

TEST(Window, FailedListLoadShowsTwoDialogsAndEndsWithoutAWindow) {
    test_support::StandIn standin;
    standin.set_status("/meta/v3/versions/intermediary", 500, "broken");
    test_support::FakeZenity zenity({0, "", true});
    // No display at all: a window that were tried would end in the command line's status 2.
    auto env = CLEARED;
    env.push_back("LANG=en_US.UTF-8");
    env.push_back("VALDRUN_LOG=valdrun_installer=debug");
    env.push_back("PATH=" + zenity.path_value());
    for (const auto& e : standin.env()) env.push_back(e);
    auto child = platform::Child::start(with_env(env, {test_support::installer_binary()}));

    ASSERT_TRUE(zenity.wait_for_calls(2));
    // Both dialogs are on screen and the program waits for them.
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT), 0);
    EXPECT_EQ(info.si_pid, 0) << "the program ended with its dialogs still open";
    zenity.release(2);
    auto result = child.wait();
    // Its dialogs said so; the status says it too.
    EXPECT_EQ(result.exit_code, 1) << result.err;

    i18n::set_language("en");
    std::vector<std::pair<std::string, std::string>> shown;
    for (const auto& argv : zenity.calls())
        shown.emplace_back(*option_value(argv, "--title"), *option_value(argv, "--text"));
    std::sort(shown.begin(), shown.end());
    std::vector<std::pair<std::string, std::string>> expected = {
        {i18n::translate("gui.error.loading"), i18n::translate("gui.error.loading.intermediary_versions")},
        {i18n::translate("gui.error.generic"), i18n::translate("gui.error.loading")}};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected);
    EXPECT_TRUE(in_order(result.err, {"] Loading versions...", "] Displaying dialog: " + expected[0].first,
                                      " error valdrun_installer::ui::gui] " + i18n::translate("gui.error.loading")}));
    EXPECT_EQ(result.err.find("Window"), std::string::npos) << result.err;
    EXPECT_EQ(standin.request_count("/meta/v3/versions/fabric-loader"), 0u);
}

// An empty version list ends the start as a failed one does: no window, one dialog, status 1.
TEST(Window, AnEmptyVersionListEndsWithoutAWindowAndStatus1) {
    test_support::StandIn standin;
    auto manifest = nlohmann::json::parse(*standin.served_body("/site/mc-versions/version_manifest.json"));
    manifest["versions"] = nlohmann::json::array();
    standin.put("/site/mc-versions/version_manifest.json", manifest.dump());
    test_support::FakeZenity zenity;
    auto result = start_without_display(standin, zenity);
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_EQ((result.out + result.err).find("Usage:"), std::string::npos) << result.out << result.err;

    i18n::set_language("en");
    auto calls = zenity.recorded_calls();
    ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls) << result.err;
    EXPECT_EQ(option_value(calls[0], "--text"), i18n::translate("gui.error.no_available_minecraft_versions"));
    EXPECT_NE(result.err.find(" error valdrun_installer::ui::gui] " +
                              i18n::translate("gui.error.no_available_minecraft_versions")),
              std::string::npos)
        << result.err;
}

TEST(Window, NoDisplayEndsWithTheCommandLineHelpAndStatus2) {
    test_support::StandIn standin;
    test_support::FakeZenity zenity;
    auto result = start_without_display(standin, zenity);
    EXPECT_EQ(result.exit_code, 2) << result.err;
    EXPECT_NE((result.out + result.err).find("Usage:"), std::string::npos) << result.out << result.err;

    i18n::set_language("en");
    auto calls = zenity.recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(option_value(calls[0], "--title"), i18n::translate("gui.error.generic"));
    const std::string reason = option_value(calls[0], "--text").value_or("");
    EXPECT_FALSE(reason.empty());
    EXPECT_NE(result.err.find(" error valdrun_installer::ui::gui] " + reason), std::string::npos) << result.err;
}

}  // namespace
