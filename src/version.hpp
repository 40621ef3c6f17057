#pragma once
#include <string_view>

/// The program's version, shown in the start log line, the window title, the user agent
/// and the command line's version output.
inline constexpr std::string_view VERSION = "0.5.1";
