/*
 * Tests platform::run_process against real programs. It checks that arguments reach the child as
 * given with no shell, that the working directory applies, that exit codes and signals are
 * reported, and that piped stdin and large output do not deadlock. It also checks that Null
 * streams drop output, that the child inherits only descriptors 0 to 2, and that start failures
 * throw InstallerError. Most specs come from test_support::captured, which reads stdin from
 * /dev/null and pipes stdout and stderr, and each test then changes one field.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace {

using test_support::captured;

TEST(Process, ArgumentsArriveAsGivenWithoutAShell) {
    auto r =
        platform::run_process(captured({"printf", "[%s]\\n", "two words", "it's \"quoted\"", "$HOME", "a;b|c", ""}));
    ASSERT_TRUE(r.success()) << r.err;
    // Each argument is printed in brackets; "$HOME" stays unexpanded and the empty argument still
    // shows as "[]".
    EXPECT_EQ(r.out, "[two words]\n[it's \"quoted\"]\n[$HOME]\n[a;b|c]\n[]\n");
}

TEST(Process, RunsInTheWorkingDirectory) {
    test_support::TempDir dir;
    auto spec = captured({"pwd", "-P"});
    spec.working_dir = dir.path();
    auto r = platform::run_process(spec);
    EXPECT_EQ(r.out, std::filesystem::canonical(dir.path()).string() + "\n");
}

TEST(Process, ExitStatusAndSignals) {
    struct Case {
        std::string script;
        int code;
        bool signalled;
    };
    for (const auto& c :
         std::vector<Case>{{"exit 0", 0, false}, {"exit 3", 3, false}, {"kill -TERM $$", 128 + 15, true}}) {
        auto r = platform::run_process(captured({"sh", "-c", c.script}));
        EXPECT_EQ(r.exit_code, c.code) << c.script;
        EXPECT_EQ(r.signalled, c.signalled) << c.script;
    }
}

TEST(Process, StdinTextAndLargeOutputDoNotDeadlock) {
    std::string big(1 << 20, 'x');  // larger than a pipe buffer in both directions
    auto spec = captured({"cat"});
    // If the runner wrote all of stdin before reading stdout, it would block once cat filled the
    // output pipe.
    spec.stdin_mode = platform::Stdio::Pipe;
    spec.stdin_text = big;
    auto r = platform::run_process(spec);
    EXPECT_EQ(r.out.size(), big.size());
    EXPECT_EQ(r.out, big);
}

TEST(Process, NullStreamsGiveNothing) {
    // cat reads /dev/null from captured's spec and ends at once; stderr stays piped while stdout
    // is discarded.
    auto spec = captured({"sh", "-c", "cat; echo out; echo err >&2"});
    spec.stdout_mode = platform::Stdio::Null;
    auto r = platform::run_process(spec);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "err\n");
}

// Descriptors that this process holds without close-on-exec (as libraries open them) stay here.
TEST(Process, AChildGetsOnlyItsThreeStreams) {
    // These pipe ends are opened without close-on-exec. The fixture's output is read as one line
    // per open descriptor, number first, and only 0, 1 and 2 may appear.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    test_support::TempDir dir;
    auto spec = captured({(std::filesystem::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fd-java").string()});
    spec.working_dir = dir.path();
    auto r = platform::run_process(spec);
    ::close(fds[0]);
    ::close(fds[1]);
    ASSERT_TRUE(r.success()) << r.err;
    std::vector<std::string> numbers;
    for (const auto line : text::split(text::trim_end(r.out, "\n"), '\n'))
        numbers.emplace_back(line.substr(0, line.find(' ')));
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << r.out;
}

TEST(Process, StartFailuresNameTheProgram) {
    try {
        platform::run_process(captured({"valdrun-no-such-program"}));
        // This is reached only if starting a program that does not exist did not throw.
        FAIL();
    } catch (const errors::InstallerError& e) {
        EXPECT_NE(e.message().find("valdrun-no-such-program"), std::string::npos);
    }
    auto spec = captured({"true"});
    // A working directory that does not exist must also fail at start with InstallerError.
    spec.working_dir = "/nonexistent/valdrun";
    EXPECT_THROW(platform::run_process(spec), errors::InstallerError);
}

}  // namespace
