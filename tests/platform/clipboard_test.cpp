// The clipboard through the real xclip on a real (virtual) X display.
#include <unistd.h>

#include <cstdlib>

#include <gtest/gtest.h>

#include "platform/platform.hpp"

namespace {

// Set in the environment of the copy of this test program that runs under xvfb-run.
constexpr const char* UNDER_X = "VALDRUN_TEST_UNDER_XVFB";

std::string self_path() { return std::filesystem::read_symlink("/proc/self/exe").string(); }

std::string read_clipboard() {
    platform::ProcessSpec spec;
    spec.argv = {"xclip", "-o", "-selection", "clipboard"};
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto r = platform::run_process(spec);
    EXPECT_TRUE(r.success()) << r.err;
    return r.out;
}

// Runs only inside the xvfb-run copy started below.
TEST(ClipboardUnderX, TextRoundTrips) {
    if (!std::getenv(UNDER_X)) GTEST_SKIP() << "runs under xvfb-run from Clipboard.SetsTheSelectionOnAnXDisplay";
    platform::init_runtime();
    for (std::string text : std::vector<std::string>{"/tmp/out/Valdrun Gen2 Fabric 1.8.9.zip", "ünïcödé €\nsecond line",
                                                     "replaced again"}) {
        platform::set_clipboard(text);
        EXPECT_EQ(read_clipboard(), text);
    }
}

TEST(Clipboard, SetsTheSelectionOnAnXDisplay) {
    platform::ProcessSpec spec;
    spec.argv = {"env", "-u", "WAYLAND_DISPLAY", std::string(UNDER_X) + "=1", "xvfb-run", "-a", self_path(),
                 "--gtest_filter=ClipboardUnderX.*"};
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto r = platform::run_process(spec);
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

TEST(Clipboard, FailsWithoutADisplay) {
    // A child copy of this program without any display: the setter must report the failure.
    if (std::getenv(UNDER_X)) {
        EXPECT_THROW(platform::set_clipboard("x"), errors::InstallerError);
        return;
    }
    platform::ProcessSpec spec;
    spec.argv = {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", std::string(UNDER_X) + "=1", self_path(),
                 "--gtest_filter=Clipboard.FailsWithoutADisplay"};
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto r = platform::run_process(spec);
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

}  // namespace
