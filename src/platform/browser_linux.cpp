/*
 * Opens a URL through xdg-open with every stream discarded, reporting failure as false instead of
 * throwing.
 */
#include "platform/platform.hpp"

namespace platform {

bool open_url(const std::string& url) {
    ProcessSpec spec;
    spec.argv = {"xdg-open", url};
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Null;
    spec.stderr_mode = Stdio::Null;
    try {
        return run_process(spec).success();
    } catch (const errors::InstallerError&) {
        return false;  // no opener installed
    }
}

}  // namespace platform
