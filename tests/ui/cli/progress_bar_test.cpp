#include "ui/cli/progress_bar.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <limits>

#include "support/temp_dir.hpp"

namespace {

using ui::cli::render_bar;

TEST(CliProgressBar, PositionFromFraction) {
    struct Case {
        float fraction;
        std::uint32_t position;
    };
    const std::vector<Case> cases = {
        {0.0F, 0},          {0.95F, 95},  {1.0F, 100},
        {0.5F, 50},         {0.999F, 99}, {-0.2F, 0},
        {std::nanf(""), 0}, {1.5F, 150},  {std::numeric_limits<float>::infinity(), 4294967295u},
        {0.07F, 7},  // 0.07f * 100 is just above 7
    };
    for (const auto& c : cases) EXPECT_EQ(ui::cli::bar_position(c.fraction), c.position) << c.fraction;
}

TEST(CliProgressBar, DrawnOnlyOnATerminalThatIsNotDumb) {
    EXPECT_TRUE(ui::cli::bar_wanted(true, "xterm-256color"));
    EXPECT_TRUE(ui::cli::bar_wanted(true, ""));
    EXPECT_FALSE(ui::cli::bar_wanted(true, "dumb"));
    EXPECT_FALSE(ui::cli::bar_wanted(true, nullptr));
    EXPECT_FALSE(ui::cli::bar_wanted(false, "xterm"));
}

// What is left on screen of a drawn line: its characters without the colour sequences.
std::size_t visible_width(const std::string& line) {
    std::size_t width = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        if (line[at] == '\x1b') {
            at = line.find('m', at);
            continue;
        }
        ++width;
    }
    return width;
}

TEST(CliProgressBar, RendersTemplateAcrossTheWidthButTheLastColumn) {
    struct Case {
        std::uint64_t position;
        std::size_t columns;
        std::string line;
    };
    // 20 columns: the line keeps off the last one, so "[" + bar + "] [" + percent + "%] "
    // leaves 19 - 8 - digits for the bar.
    const std::vector<Case> cases = {
        {0, 20, "[-----------] [0%] "},
        {50, 20, "[#####>----] [50%] "},
        {100, 20, "[#########] [100%] "},
        {1, 20, "[>----------] [1%] "},
        {99, 20, "[#########>] [99%] "},
        {250, 20, "[#########] [100%] "},  // past the length: drawn full
        // Narrow terminals: the bar goes first, then the percentage is cut.
        {42, 11, "[>] [42%] "},
        {42, 10, "[42%] "},
        {42, 5, "[42%"},
        {42, 1, ""},
        {42, 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(render_bar(c.position, 100, c.columns, false), c.line) << c.position;
    EXPECT_EQ(render_bar(50, 100, 20, true), "[\x1b[32m#####>\x1b[0m\x1b[36m----\x1b[0m] [50%] ");
    for (std::size_t columns = 1; columns < 40; ++columns) {
        for (std::uint64_t position : {0, 7, 100}) {
            const std::size_t width = visible_width(render_bar(position, 100, columns, true));
            EXPECT_LE(width, columns - 1) << columns;
            if (columns >= 12) {
                EXPECT_EQ(width, columns - 1) << columns;  // room for a bar: the line is full
            }
        }
    }
}

TEST(CliProgressBar, LinesAboveTheBarThenCleared) {
    std::string screen;
    {
        ui::cli::ProgressBar bar([&](std::string_view s) { screen += s; }, [] { return std::size_t{20}; }, false);
        bar.set_position(0);
        bar.println("Not installing Zelk.");
        bar.set_position(50);
        bar.finish_and_clear();
        bar.println("after the end");  // dropped: the bar is gone
        bar.set_position(70);
    }
    const std::string erase = "\r\x1b[2K";
    EXPECT_EQ(screen, erase + "[-----------] [0%] " + erase + "Not installing Zelk.\n" + erase + "[-----------] [0%] " +
                          erase + "[#####>----] [50%] " + erase);
}

// The command line's bar with standard error going to a file is hidden: nothing it is asked
// to do reaches standard error but the lines it must always print, one line each.
TEST(CliProgressBar, HiddenBarWritesOnlyTheLinesAlwaysShown) {
    test_support::TempDir dir;
    const auto captured = dir / "stderr";
    std::fflush(stderr);
    const int saved = ::dup(STDERR_FILENO);
    ASSERT_GE(saved, 0);
    const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::dup2(file, STDERR_FILENO), STDERR_FILENO);
    ::close(file);
    {
        auto bar = ui::cli::ProgressBar::for_stderr();
        EXPECT_NO_THROW({
            bar->enable_steady_tick(std::chrono::milliseconds(1));
            bar->set_position(10);
            bar->println("x");
            bar->println_always("Waiting for another installation into /g/versions to finish...");
            bar->set_position(100);
            bar->finish_and_clear();
            bar->println("after the end");
        });
    }
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    EXPECT_EQ(test_support::read_file(captured), "Waiting for another installation into /g/versions to finish...\n");
}

}  // namespace
