#include "ui/cli/output.hpp"

#include <cstdio>

#include "text.hpp"

namespace ui::cli {

void print_line(std::string_view line) {
    std::string text = text::strip_control_chars(line);
    text += '\n';
    // One write per line: the install task and the main thread may both print.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string generation_note(std::uint32_t generation) {
    return "Using Intermediary Generation: " + std::to_string(generation);
}

}  // namespace ui::cli
