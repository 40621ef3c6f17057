// The clipboard through the real xclip on a real (virtual) X display.
#include <gtest/gtest.h>

#include "platform/platform.hpp"
#include "support/xvfb.hpp"

namespace {

// Runs only inside the copies of this program started below.
TEST(ClipboardUnderX, TextRoundTrips) {
    if (!test_support::under_xvfb()) GTEST_SKIP() << "run by Clipboard.SetsTheSelectionOnAnXDisplay";
    platform::init_runtime();
    for (std::string text : std::vector<std::string>{"/tmp/out/Valdrun Gen2 Fabric 1.8.9.zip", "ünïcödé €\nsecond line",
                                                     "", "replaced again"}) {
        platform::set_clipboard(text);
        EXPECT_EQ(test_support::clipboard_once_it_holds(text), text);
    }
}

TEST(ClipboardWithoutDisplay, Throws) {
    if (!test_support::under_xvfb()) GTEST_SKIP() << "run by Clipboard.FailsWithoutADisplay";
    platform::init_runtime();
    EXPECT_THROW(platform::set_clipboard("x"), errors::InstallerError);
}

TEST(Clipboard, SetsTheSelectionOnAnXDisplay) {
    auto r = test_support::run_tests_under_xvfb("ClipboardUnderX.*");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

TEST(Clipboard, FailsWithoutADisplay) {
    auto r = test_support::run_tests_without_display("ClipboardWithoutDisplay.*");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

}  // namespace
