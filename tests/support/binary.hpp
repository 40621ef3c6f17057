#pragma once
// Running the real program from tests.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace test_support {

/// The built installer program.
inline std::string installer_binary() { return VALDRUN_BINARY; }

/// Runs the installer with `args` under `env -i`-like control: `env` entries are set
/// ("NAME=value") or removed ("NAME" alone); stdout and stderr are captured.
platform::ProcessResult run_installer(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                      const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                      const std::string& stdin_text = "");

}  // namespace test_support
