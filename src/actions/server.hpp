#pragma once
// The dedicated server install: the libraries, the launch archive that starts the server with
// the right class path, and the server run.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/manifest.hpp"
#include "net/meta.hpp"

namespace actions::server {

// ---------------------------------------------------------------------------------------------
// Launch archive

/// Writes `server_dir`/"<fabric|quilt>-server-launch.jar" afresh: the launcher's entries copied
/// as stored, "valdrun-args.json" (with `zelk_destination`), the manifest, and for Fabric
/// "fabric-server-launch.properties". Every path must lie inside `server_dir`. Throws
/// `errors::InstallerError` (I/O, zip, or a value that would break a manifest or properties line).
void create_launch_jar(const net::manifest::MinecraftVersion& minecraft_version,
                       const std::filesystem::path& server_dir, const net::meta::LoaderType& loader_type,
                       std::string_view loader_main_class, std::string_view launcher_main_class,
                       const std::vector<std::filesystem::path>& downloaded_paths,
                       const std::optional<std::filesystem::path>& zelk_destination, std::vector<std::string> jvm_args);

/// `line` wrapped to manifest lines of at most 72 bytes: each break is CR LF and a space (two
/// spaces after a space); characters are never split; a line of exactly 72 bytes ends in a break.
std::string wrap_manifest_line(std::string_view line);

/// The value of the first line starting with "`attribute`: " in the archive's
/// "META-INF/MANIFEST.MF", trimmed. Throws `errors::InstallerError` (I/O, zip, not UTF-8,
/// "server.error.failed_to_find_manifest_attribute").
std::string read_jar_manifest_attribute(const std::filesystem::path& jar, std::string_view attribute);

}  // namespace actions::server
