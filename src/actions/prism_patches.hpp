#pragma once
// The component patches of a Prism Launcher / MultiMC instance: pure builders from values
// already fetched, each returning the patch's JSON text.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace actions::prism_pack {

/// "https://" and the host of the game vendor's library repository (31 characters): an LWJGL
/// artifact served from there is known to the launchers and needs no patch of ours.
inline constexpr std::string_view VENDOR_LIBRARIES_PREFIX = "https://libraries.minecraft.net";

/// `value` as JSON text (compact for `indent` -1); throws `errors::InstallerError` (JSON error
/// text) when it cannot be serialised.
std::string dump_json(const nlohmann::ordered_json& value, int indent);

/// The intermediary coordinate: `maven` without its suffix ":" + `version`; none when
/// `maven` does not end with that suffix.
std::optional<std::string> intermediary_coordinate(std::string_view maven, std::string_view version);
/// "org.lwjgl3" when `lwjgl_version` starts with "3", else "org.lwjgl".
std::string lwjgl_uid(std::string_view lwjgl_version);
/// False only when `lwjgl_address` starts with `VENDOR_LIBRARIES_PREFIX`.
bool needs_lwjgl_patch(std::string_view lwjgl_address);
/// The LWJGL patch as compact JSON ("formatVersion", "name", "type", "uid", "version").
std::string lwjgl_patch(std::string_view lwjgl_version);

/// A profile library name cut at its first and last ":".
struct LibraryUpgrade {
    std::string uid;       ///< the name before the last ":", every ":" made "."
    std::string artifact;  ///< between the first and the last ":" (empty when they coincide)
    std::string version;   ///< after the last ":"
};
/// Cuts `name`; throws `errors::InstallerError` when it has no ":" or its uid cannot be a
/// file name.
LibraryUpgrade split_library_name(std::string_view name);
/// The library upgrade patch in its one-line form (values JSON-escaped, no line break).
std::string library_patch(std::string_view name, std::string_view url, const LibraryUpgrade& upgrade);
/// The Zelk agent patch as compact JSON.
std::string zelk_patch(std::string_view zelk_version, std::string_view maven_releases_url);

/// The game patch built from the game's launch description (`description`, already parsed),
/// the game version id, the LWJGL version and the loader's launch description, whose JVM
/// arguments become "+jvmArgs" as `net::meta::jvm_arguments` gives them (texts only); returned
/// as JSON text with two-space indentation. Throws `errors::InstallerError` (JSON error text)
/// when it cannot be serialised.
std::string build_game_patch(const nlohmann::ordered_json& description, std::string_view game_version_id,
                             std::string_view lwjgl_version, const nlohmann::ordered_json& loader_launch_json);

}  // namespace actions::prism_pack
