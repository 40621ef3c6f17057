/*
 * Tests the location helpers, which choose a base directory from optional home and current paths,
 * fall back to "/" and join a suffix. The ui::detail overloads take both paths as arguments, so
 * the table can cover absent, trailing-slash and non-UTF-8 inputs, while the argument-free
 * overloads are checked against the real process directory.
 */
#include "ui/locations.hpp"

#include <gtest/gtest.h>

namespace {

using std::filesystem::path;
using Opt = std::optional<path>;

TEST(Locations, ChoosesAndJoinsAsTheRulesSay) {
    const std::string game = ui::detail::game_folder();
    struct Case {
        Opt home, current;
        std::string minecraft, current_dir, server;
    };
    // Each row lists home and current, then the expected results; a missing current falls back to
    // home, and missing both gives "/".
    const std::vector<Case> cases = {
        {path("/home/player"), path("/tmp/x"), "/home/player/" + game, "/tmp/x", "/tmp/x/server"},
        {std::nullopt, path("/tmp/x"), "/tmp/x", "/tmp/x", "/tmp/x/server"},
        {path("/home/player"), std::nullopt, "/home/player/" + game, "/home/player", "/home/player/server"},
        {std::nullopt, std::nullopt, "/", "/", "/server"},
        {path("/"), path("/"), "/" + game, "/", "/server"},  // no doubled separator
        {path("/home/p/"), path("/tmp/y/"), "/home/p/" + game, "/tmp/y/", "/tmp/y/server"},
        // Not valid UTF-8: "/" for the current-directory results, the home branch unaffected.
        {path("/home/player"), path("/tmp/\xff"), "/home/player/" + game, "/", "/"},
        {path("/home/\xc3"), path("/tmp/x"), "/", "/tmp/x", "/tmp/x/server"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ui::detail::dot_minecraft_location(c.home, c.current), c.minecraft);
        EXPECT_EQ(ui::detail::current_location(c.home, c.current), c.current_dir);
        EXPECT_EQ(ui::detail::server_location(c.home, c.current), c.server);
    }
}

TEST(Locations, ReadsTheProcessDirectories) {
    // Compares against the live process directory, so the result depends on where the test runs.
    EXPECT_EQ(ui::current_location(), std::filesystem::current_path().string());
    EXPECT_EQ(ui::server_location(), std::filesystem::current_path().string() + "/server");
}

}  // namespace
