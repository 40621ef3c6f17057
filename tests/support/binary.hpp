#pragma once
// Running the real program from tests.
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.hpp"

namespace test_support {

/// What the command line prints on standard output after a client or instance install.
inline const std::string COMPLETION =
    "Installation complete!\n"
    "Valdrun has been successfully installed.\n"
    "Most mods require that you also download the Valdrun Standard Libraries mod and place it in your mods "
    "folder.\n"
    "You can find it at https://mods.valdrunmc.net/mod/vsl\n";

/// What the command line puts before the text of an error that ends it.
inline const std::string ERROR_PREFIX = "Error while running Valdrun Installer CLI: ";

/// The built installer program.
inline std::string installer_binary() { return VALDRUN_BINARY; }

/// Runs the installer with `args` under `env -i`-like control: `env` entries are set
/// ("NAME=value") or removed ("NAME" alone); stdout and stderr are captured.
platform::ProcessResult run_installer(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                                      const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                      const std::string& stdin_text = "");

/// A process of `argv` with standard input from /dev/null and stdout and stderr captured.
platform::ProcessSpec captured(std::vector<std::string> argv);

/// Runs `argv` in `cwd` with standard input from /dev/null and `env` applied to the inherited
/// environment (as `platform::ProcessSpec::environment`); stdout and stderr are captured.
platform::ProcessResult run_captured(std::vector<std::string> argv,
                                     const std::optional<std::filesystem::path>& cwd = std::nullopt,
                                     std::vector<std::string> env = {});

}  // namespace test_support
