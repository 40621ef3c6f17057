#pragma once
// Running a part of this test program again on its own virtual X display.
#include <string>

#include "platform/platform.hpp"

namespace test_support {

/// Set (to "1") in the environment of the copy started by `run_tests_under_xvfb`; tests that
/// need a display skip themselves without it.
inline constexpr const char* UNDER_XVFB = "VALDRUN_TEST_UNDER_XVFB";

/// True inside such a copy.
bool under_xvfb();

/// Runs this test program in its own Xvfb server (tests/support/with_xvfb.sh) with
/// `--gtest_filter=<filter>`, WAYLAND_DISPLAY unset and `UNDER_XVFB` set; standard output and
/// error are captured.
platform::ProcessResult run_tests_under_xvfb(const std::string& filter);

/// Runs this test program with `--gtest_filter=<filter>` without any display (DISPLAY and
/// WAYLAND_DISPLAY unset) and with `UNDER_XVFB` set.
platform::ProcessResult run_tests_without_display(const std::string& filter);

/// The clipboard's text as `xclip -o` reads it, read again until it is `expected` or 60 s have
/// passed: the program that took the selection may still be on its way to owning it.
std::string clipboard_once_it_holds(const std::string& expected);

}  // namespace test_support
