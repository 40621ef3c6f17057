#include "logging.hpp"

#include <gtest/gtest.h>

#include "support/binary.hpp"

namespace {

using logging::Filter;
using logging::Level;

TEST(LogFilter, ModulePathPrefixes) {
    struct Case {
        std::string spec, target;
        Level level;
        bool enabled;
    };
    const std::vector<Case> cases = {
        {"valdrun_installer=info", "valdrun_installer", Level::Info, true},
        {"valdrun_installer=info", "valdrun_installer::ui::gui", Level::Warn, true},
        {"valdrun_installer=info", "valdrun_installer", Level::Debug, false},
        {"valdrun_installer=info", "hyper::client", Level::Error, false},
        {"valdrun_installer=info", "valdrun_installer_extra", Level::Error, false},  // not under it
        {"valdrun_installer=info,valdrun_installer::ui=debug", "valdrun_installer::ui::gui", Level::Debug, true},
        {"valdrun_installer=info,valdrun_installer::ui=debug", "valdrun_installer", Level::Debug, false},
        {"valdrun_installer=debug,valdrun_installer::ui::gui=off", "valdrun_installer::ui::gui", Level::Error, false},
        {"warn", "anything", Level::Warn, true},
        {"warn", "anything", Level::Info, false},
        {"valdrun_installer", "valdrun_installer", Level::Trace, true},
        {"", "valdrun_installer", Level::Error, true},  // nothing valid: errors everywhere
        {"", "valdrun_installer", Level::Warn, false},
        {"nonsense=loud", "valdrun_installer", Level::Error, true},
        {" valdrun_installer = DEBUG ", "valdrun_installer", Level::Debug, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Filter::parse(c.spec).enabled(c.target, c.level), c.enabled)
            << "filter '" << c.spec << "' target " << c.target << " level " << static_cast<int>(c.level);
    }
}

TEST(StartUp, ExitStatusesThroughTheBinary) {
    // No arguments: the start line is logged and the window's start-up follows; with the
    // services out of reach it shows its dialogs and ends with status 1, as the window never
    // opened (the window tests cover the other endings).
    const std::vector<std::string> unreachable = {"VALDRUN_META_URL=http://127.0.0.1:1",
                                                  "VALDRUN_SITE_URL=http://127.0.0.1:1", "DISPLAY", "WAYLAND_DISPLAY"};
    auto env = unreachable;
    env.push_back("VALDRUN_LOG");
    auto none = test_support::run_installer({}, env);
    EXPECT_EQ(none.exit_code, 1) << none.err;
    const std::string first_line = none.err.substr(0, none.err.find('\n'));
    EXPECT_NE(first_line.find("info valdrun_installer] Valdrun Installer v0.5.1"), std::string::npos) << none.err;

    // An argument: the command line runs and the start line is not logged.
    auto some = test_support::run_installer({"--help"}, {"VALDRUN_LOG"});
    EXPECT_EQ(some.err.find("Valdrun Installer v"), std::string::npos) << some.err;

    // The filter variable replaces the default: "off" silences the start line.
    env = unreachable;
    env.push_back("VALDRUN_LOG=off");
    auto quiet = test_support::run_installer({}, env);
    EXPECT_EQ(quiet.err.find("Valdrun Installer v"), std::string::npos) << quiet.err;
}

}  // namespace
