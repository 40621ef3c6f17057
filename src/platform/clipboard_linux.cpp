#include <fmt/format.h>

#include <cstdlib>

#include "platform/platform.hpp"

namespace platform {

void set_clipboard(const std::string& text) {
    ProcessSpec spec;
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if (wayland && *wayland)
        spec.argv = {"wl-copy"};
    else
        spec.argv = {"xclip", "-selection", "clipboard"};
    spec.stdin_mode = Stdio::Pipe;
    spec.stdin_text = text;
    // The program forks a child that owns the selection until another program takes it. That
    // child inherits the output streams, so they must not be pipes we would wait on.
    spec.stdout_mode = Stdio::Null;
    spec.stderr_mode = Stdio::Null;
    ProcessResult result = run_process(spec);
    if (!result.success())
        throw errors::InstallerError(fmt::format("{} failed with status {}", spec.argv.front(), result.exit_code));
}

}  // namespace platform
