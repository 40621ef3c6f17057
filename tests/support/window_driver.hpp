#pragma once
// The installer's window driven end to end under its own Xvfb server (window_driver.py).
#include <cstddef>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"

namespace test_support {

/// The folder for the screenshots and the log of the window run `name`, emptied: window-shots/`name`
/// of the build directory, kept after the run for people to look at.
std::filesystem::path window_shots(const std::string& name);

/// One driven run of the window.
struct DrivenWindow {
    std::string log;                 ///< the installer's log, at debug level
    int status = -1;                 ///< the installer's exit status; -1 when unknown
    std::filesystem::path shots;     ///< the directory of the screenshots (NAME.png per shot step)
    platform::ProcessResult driver;  ///< the driver's outcome; `err` says why it gave up
    /// The driver's marks (mark:NAME steps): the number of log lines written before each.
    std::map<std::string, std::size_t> marks;
};

/// Runs the installer in its own Xvfb server (tests/support/with_xvfb.sh) with `env` entries set
/// ("NAME=value") or removed ("NAME"; the display, language and log variables are always removed
/// first), in `cwd`, and
/// performs `steps` (see tests/support/window_driver.py) before closing the window.
/// Screenshots and the log are kept in `window_shots(name)`.
DrivenWindow drive_window(const std::string& name, const std::vector<std::string>& env,
                          const std::optional<std::filesystem::path>& cwd, const std::vector<std::string>& steps);

}  // namespace test_support
