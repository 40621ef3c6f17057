#include <gtest/gtest.h>

#include "support/binary.hpp"
#include "support/pty.hpp"

namespace {

// The harness itself: standard error reaches the terminal, standard output the pipe.
TEST(CliTerminal, UsageErrorOnTheTerminal) {
    auto run = test_support::run_in_pty({test_support::installer_binary(), "client"}, {"TERM=xterm"});
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.terminal.find("error: --minecraft-version is required\n"), std::string::npos) << run.terminal;
}

}  // namespace
