#pragma once
// Default target directories of the three install modes, computed afresh on every call.
#include <filesystem>
#include <optional>
#include <string>

namespace ui {

/// The official launcher's game directory: home joined with the platform's game folder
/// (".minecraft" on Linux, "Library/Application Support/minecraft" on macOS); without a
/// home directory the current directory; without either "/".
std::string dot_minecraft_location();
/// The current directory; without it the home directory; without either "/".
std::string current_location();
/// The directory `current_location` would choose, joined with "server".
std::string server_location();

namespace detail {
/// The same rules over given directories (none: unavailable), for tests.
std::string dot_minecraft_location(const std::optional<std::filesystem::path>& home,
                                   const std::optional<std::filesystem::path>& current);
std::string current_location(const std::optional<std::filesystem::path>& home,
                             const std::optional<std::filesystem::path>& current);
std::string server_location(const std::optional<std::filesystem::path>& home,
                            const std::optional<std::filesystem::path>& current);
/// The game folder below the home directory on this platform.
const char* game_folder();
}  // namespace detail

}  // namespace ui
