#pragma once
// Lines the command line prints on standard output.
#include <cstdint>
#include <string>
#include <string_view>

namespace ui::cli {

/// Writes `line` and a line end to standard output at once and flushes it. Control
/// characters are removed first: lines carry version names and error texts from the network.
void print_line(std::string_view line);

/// "Using Intermediary Generation: " + `generation` in decimal.
std::string generation_note(std::uint32_t generation);

}  // namespace ui::cli
