#pragma once
// The launcher instance for Prism Launcher and MultiMC: instance settings, icon, component
// list and component patches, written as a directory or as one zip archive.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/actions.hpp"
#include "actions/prism_patches.hpp"
#include "actions/request.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

namespace actions::prism_pack {

/// Names of the compiled-in templates.
inline constexpr std::string_view INSTANCE_CFG_TEMPLATE = "instance.cfg";
inline constexpr std::string_view COMPONENT_LIST_TEMPLATE = "mmc-pack.json";
inline constexpr std::string_view INTERMEDIARY_PATCH_TEMPLATE = "net.fabricmc.intermediary.json";

// ---------------------------------------------------------------------------------------------
// Checks on values that come from the network

/// Throws `errors::InstallerError` naming `what` unless `value` is non-empty and holds no
/// control character (so it cannot break a line of a settings file).
void check_text_value(std::string_view what, std::string_view value);

// ---------------------------------------------------------------------------------------------
// Templates

/// The compiled-in template named `name`; throws `errors::InstallerError` when there is none.
std::string_view template_text(std::string_view name);
/// One pass over `text` that replaces each "${name}" whose name is among `values`; inserted
/// values are never searched again, other "${...}" spans stay as written.
std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values);
/// `text` escaped for use between the quote marks of a JSON string; throws
/// `errors::InstallerError` (JSON error text) when it is not UTF-8.
std::string json_escape(std::string_view text);

/// The values that the instance templates are filled with.
struct InstanceValues {
    std::string mc_version;          ///< the game version id
    std::string intermediary_ver;    ///< the intermediary record's version
    std::string intermediary_maven;  ///< the intermediary coordinate
    std::string loader_version;      ///< the loader release
    std::string loader_name;         ///< "Fabric Loader" or "Quilt Loader"
    std::string loader_uid;          ///< "net.fabricmc.fabric-loader" or "org.quiltmc.quilt-loader"
    std::string lwjgl_version;       ///< non-empty
    std::string maven_releases_url;  ///< the maker's Maven releases repository, no trailing "/"
};

/// "instance.cfg": the settings template with the instance name; throws
/// `errors::InstallerError` when the name is not a usable path component (so no line break).
std::string instance_cfg(std::string_view instance_name);
/// The intermediary patch: its template filled with JSON-escaped values, as text.
std::string intermediary_patch(const InstanceValues& values);
/// The component list: its template filled with JSON-escaped values and parsed (member order
/// kept); throws `errors::InstallerError` (JSON error text) when that fails.
nlohmann::ordered_json component_list(const InstanceValues& values);

// ---------------------------------------------------------------------------------------------
// The install

/// The game patch "patches/net.minecraft.json" as JSON text with two-space indentation, from
/// the game's launch description fetched for `minecraft_version` and the generation as given.
/// Throws `errors::InstallerError`: the fetch's error, or the JSON error text.
std::string get_mmc_launch_json(const net::manifest::MinecraftVersion& minecraft_version,
                                const std::optional<std::uint32_t>& intermediary_generation,
                                const std::string& lwjgl_version, const net::Json& loader_launch_json);

/// What only the Prism Launcher / MultiMC instance asks.
struct Options {
    /// Whether the instance's path is put on the clipboard.
    bool copy_profile_path = false;
    /// Whether the instance is one zip archive rather than a directory.
    bool generate_instance_zip = true;
};

/// Writes the instance named `client::profile_name(...)` into `request.location` (created when
/// missing): a directory, or with `options.generate_instance_zip` one zip archive "<name>.zip"
/// that replaces an earlier one only once complete; puts its path on the clipboard with
/// `options.copy_profile_path`; adds the Zelk agent with `request.include_zelk`. Blocks;
/// reports its steps on `sender`. Throws `errors::InstallerError`; after a failure neither a
/// new instance directory nor a new or partial archive is left, and an earlier archive is
/// untouched.
void install(ProgressSender sender, InstallRequest request, Options options);

}  // namespace actions::prism_pack
