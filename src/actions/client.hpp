#pragma once
// The official launcher install: the game's and the loader's version folders under
// "versions", optionally the Zelk agent beside the loader, and the launcher profile.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "actions/actions.hpp"
#include "actions/request.hpp"
#include "net/json.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

namespace actions::client {

/// The Microsoft Store launcher's profiles file, preferred when present.
inline constexpr std::string_view STORE_PROFILES_FILE = "launcher_profiles_microsoft_store.json";
/// The launcher's profiles file.
inline constexpr std::string_view PROFILES_FILE = "launcher_profiles.json";

/// What only the official launcher install asks.
struct Options {
    /// Whether the launcher profile is added or updated.
    bool generate_profile = true;
};

/// Installs the loader into the launcher's game directory `request.location`: renews the
/// vanilla and the loader version folders under "versions", writes "zelk.jar" and its agent
/// argument when `request.include_zelk`, and adds or updates the launcher profile when
/// `options.generate_profile`. Sends its steps on `sender` (dropped on return). Blocks the
/// calling task; throws `errors::InstallerError` (catalogue, fetch, I/O, JSON or name-check
/// errors). The whole install holds the lock of the "versions" folder (`lock_folder`), then,
/// for a profile, the profiles file's lock. Every name is checked (also against the file
/// system's length limit) and the profiles file is read and checked as `update_profiles` does
/// before anything is written; so are the immutable and append-only flags of the game,
/// "versions" and version folders, refused naming the flag. Under the lock, a version folder
/// that a stopped install left set aside, as its record names, is put back first
/// (`files::restore_set_aside`). Each
/// version folder is written complete under a temporary name and then takes the old one's place
/// (`files::replace_directory_with`), so a failed write leaves the old folders; no temporary
/// folder outlives a failure.
void install(ProgressSender sender, InstallRequest request, Options options);

/// Adds or updates the profile "Valdrun Gen<N> <loader> <game version>" in the profiles file
/// of `location` (the Store file when present) so that it selects `version_id`; every other
/// member of the file keeps its place and its value (numbers their text) and the file is
/// rewritten compactly through a temporary file. The file is read, changed and written under
/// an exclusive lock on the directory that holds it (waiting at most `lock_wait()`).
/// A file that is not regular is a read error; one without a write bit (also for root), or
/// that this user or its directory does not let be written, is the I/O error of writing it; one
/// that is immutable or append-only, or whose directory is, is refused naming that flag (also
/// for root).
/// Throws `errors::InstallerError` (catalogue message, the lock's error, or the JSON or I/O
/// error of the rewrite); on any failure the file is left as it was.
void update_profiles(std::filesystem::path location, std::string version_id,
                     net::manifest::MinecraftVersion minecraft_version, net::meta::LoaderType loader_type,
                     std::uint32_t intermediary_generation);

/// "data:image/png;base64," and `ICON_PNG` in unpadded standard Base64.
std::string get_icon_string();

// ---------------------------------------------------------------------------------------------
// Pure helpers

/// "Valdrun Gen" + generation + " " + "Fabric"/"Quilt" + " " + `game_version`.
std::string profile_name(std::uint32_t intermediary_generation, net::meta::LoaderType loader_type,
                         std::string_view game_version);
/// `time` as RFC 3339 UTC text: "YYYY-MM-DDTHH:MM:SS", then ".mmm", ".uuuuuu" or ".nnnnnnnnn"
/// only as the sub-second part needs, then "Z".
std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> time);
/// `bytes` in standard Base64 (A-Z a-z 0-9 + /) without "=" padding.
std::string base64_unpadded(std::span<const std::uint8_t> bytes);
/// Puts `argument` first in the description's "arguments"."jvm", creating "arguments" (an
/// object) and "jvm" (an array) as last members where missing; leaves the description as it
/// is where one of them has another type.
void add_agent_argument(net::Json& launch_json, const std::string& argument);

}  // namespace actions::client
