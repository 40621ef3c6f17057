/*
 * Re-runs this test executable, found through /proc/self/exe, as a child process limited by
 * --gtest_filter. The child runs either inside its own Xvfb server or with no display at all, and
 * UNDER_XVFB is set in its environment. clipboard_once_it_holds polls xclip until the clipboard
 * shows the expected text.
 */
#include "support/xvfb.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace test_support {
namespace {

platform::ProcessResult run_self(std::vector<std::string> argv, const std::string& filter) {
    // The executable path and the filter follow the env prefix the caller passed, e.g. env -u
    // DISPLAY … VALDRUN_TEST_UNDER_XVFB=1 <exe> --gtest_filter=X.
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=" + filter);
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    return platform::run_process(spec);
}

}  // namespace

bool under_xvfb() { return std::getenv(UNDER_XVFB) != nullptr; }

platform::ProcessResult run_tests_under_xvfb(const std::string& filter) {
    return run_self({"env", "-u", "WAYLAND_DISPLAY", std::string(UNDER_XVFB) + "=1",
                     std::string(VALDRUN_SOURCE_DIR) + "/tests/support/with_xvfb.sh"},
                    filter);
}

platform::ProcessResult run_tests_without_display(const std::string& filter) {
    // There is no with_xvfb.sh here: the child gets no server and no display variables at all.
    return run_self({"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", std::string(UNDER_XVFB) + "=1"}, filter);
}

std::string clipboard_once_it_holds(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
        platform::ProcessSpec spec;
        spec.argv = {"xclip", "-o", "-selection", "clipboard"};
        spec.stdin_mode = platform::Stdio::Null;
        spec.stdout_mode = platform::Stdio::Pipe;
        spec.stderr_mode = platform::Stdio::Pipe;
        std::string text = platform::run_process(spec).out;
        // After 60 s the last text read is returned even if it differs, so the caller's own
        // comparison reports the mismatch.
        if (text == expected || std::chrono::steady_clock::now() > deadline) return text;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace test_support
