#pragma once
// The dedicated server install: the libraries, the launch archive that starts the server with
// the right class path, and the server run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "actions/actions.hpp"
#include "actions/request.hpp"
#include "net/json.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"

namespace actions::server {

// ---------------------------------------------------------------------------------------------
// Install

/// What only the dedicated server install asks.
struct Options {
    /// Whether the game's own server archive is downloaded as "server.jar".
    bool download_minecraft_server = true;
};

/// Installs a dedicated server into `request.location` (created when missing) and sends its
/// steps on `sender`, ending with (1.0, "server.info.installed"). Blocks the calling task;
/// throws `errors::InstallerError` like `install_path`, after which nothing more is sent.
void install(ProgressSender sender, InstallRequest request, Options options);

/// The install without its completion message: removes ".fabric" and ".quilt", downloads every
/// library of the loader's server launch description (and the newest Zelk archive when
/// `request.include_zelk`, its version looked up while the libraries download) in one round
/// under "libraries", writing nothing before every name is checked, then writes the launch
/// archive and, when `options.download_minecraft_server`, "server.jar". Every download must
/// open as a zip archive and match the SHA-1 and size its description gives (a library entry's
/// "sha1" and "size", the version details' server download) before it replaces a file. Sends
/// (0.1 .. 0.9, message) on `sender`.
/// Throws `errors::InstallerError` (catalogue, fetch, I/O, zip or name-check errors); the first
/// failed download stops the others: a library whose file was already written stays, one still
/// downloading or waiting leaves no file. The bodies held in memory at once count against one
/// ceiling (`download_ceiling`), which a body past it fails as "answer too large". The whole
/// install holds the server folder's lock (`lock_server_folder`).
void install_path(ProgressSender sender, const InstallRequest& request, const Options& options);

/// Makes the server folder `location` when missing and takes its install lock
/// (`actions::lock_folder`): one install at a time writes a server folder.
files::Descriptor lock_server_folder(const ProgressSender& sender, const std::filesystem::path& location);

/// `install_path` for a caller that holds `lock_server_folder` already.
void install_path_locked(ProgressSender sender, const InstallRequest& request, const Options& options);

/// Downloads the library `name` from the repository at `url` to `libraries_dir`/
/// `split_artifact(name)` (through a temporary file that must open as a zip archive) and
/// returns that path. Throws `errors::InstallerError` (name check, HTTP status or transport, a
/// body that is no archive, I/O).
std::filesystem::path download_library(std::filesystem::path libraries_dir, std::string name, std::string url);

/// The path of the Maven name group:artifact:version[:classifier] in a repository:
/// "g/r/o/u/p/artifact/version/artifact-version[-classifier].jar". Throws
/// `errors::InstallerError` when the name has not three or four parts or a part (each "."-part
/// of the group) cannot be one path component.
std::string split_artifact(std::string_view name);

/// `url`, "/" unless `url` already ends with one, and `path` with each segment percent-encoded
/// (`net::encode_path`), so a version id with a space or "%" still names its own file.
std::string library_address(std::string_view url, std::string_view path);

/// The launcher main class of a Fabric server until the loader library names its own.
inline constexpr std::string_view FABRIC_SERVER_LAUNCHER = "net.fabricmc.loader.launch.server.FabricServerLauncher";

/// One library of a server launch description.
struct ServerLibrary {
    std::string name;
    std::string url;
    std::optional<std::string> sha1 = std::nullopt;    ///< the entry's "sha1" when it is a text
    std::optional<std::uint64_t> size = std::nullopt;  ///< the entry's "size" when it is a whole number from 0
    bool operator==(const ServerLibrary&) const = default;
};

/// What an install takes from the loader's server launch description.
struct ServerLaunchPlan {
    std::string launcher_main_class;
    std::string loader_main_class;  ///< Fabric's "mainClass"; empty for Quilt
    std::vector<std::string> jvm_args;
    std::vector<ServerLibrary> libraries;       ///< in description order
    std::optional<std::string> loader_library;  ///< the last name holding "net.fabricmc:fabric-loader:"
};

/// Reads the main classes, JVM arguments and libraries from `description` and checks every
/// library name with `split_artifact`. Throws `errors::InstallerError`:
/// "server.error.wrong_type_from_endpoint", "...could_not_find_main_class_entry",
/// "...no_libraries", "...no_library_name", "...no_library_url", or "...library_failed" with
/// the name check's text.
ServerLaunchPlan read_server_launch_description(const net::Json& description, net::meta::LoaderType loader_type);

// ---------------------------------------------------------------------------------------------
// Server run

/// How the server run starts Java.
struct RunOptions {
    /// The Java program; none (or a path that is not UTF-8) runs "java".
    std::optional<std::filesystem::path> java_binary;
    /// Arguments given to Java before "-jar".
    std::optional<std::vector<std::string>> java_args;
};

/// Installs into `request.location` (with the game's server archive) unless its launch archive
/// already names the game version, then starts the Java program of `options` with its
/// arguments, "-jar", the launch archive and "nogui" in that directory, sharing this process's
/// standard streams; the process's end waits for the server. Returns whether it installed.
/// Throws `errors::InstallerError` (the install's error, or the failed start).
bool install_and_run(ProgressSender sender, const InstallRequest& request, const RunOptions& options);

/// The launch archive of `loader_type` in `server_dir`: "<fabric|quilt>-server-launch.jar".
std::filesystem::path launch_jar_path(const std::filesystem::path& server_dir, net::meta::LoaderType loader_type);

/// True when the launch archive at `launch_jar` is missing, unreadable, or names another game
/// version than `game_version` in its "Minecraft-Version" attribute.
bool needs_install(const std::filesystem::path& launch_jar, std::string_view game_version);

/// The server's command line: `program`, every `java_args` item, "-jar", `launch_jar`, "nogui".
std::vector<std::string> server_command(std::string program, const std::filesystem::path& launch_jar,
                                        const std::optional<std::vector<std::string>>& java_args);

// ---------------------------------------------------------------------------------------------
// Launch archive

/// Writes `server_dir`/"<fabric|quilt>-server-launch.jar" afresh: the launcher's entries copied
/// as stored, "valdrun-args.json" (with `zelk_destination`), the manifest, and for Fabric
/// "fabric-server-launch.properties". Every path must lie inside `server_dir`. The archive is
/// written beside its place and renamed over it (a link there is replaced, not followed).
/// Throws `errors::InstallerError` (I/O, zip, or a value that would break a manifest or
/// properties line); an earlier archive then stays whole.
void create_launch_jar(const net::manifest::MinecraftVersion& minecraft_version,
                       const std::filesystem::path& server_dir, net::meta::LoaderType loader_type,
                       std::string_view loader_main_class, std::string_view launcher_main_class,
                       const std::vector<std::filesystem::path>& downloaded_paths,
                       const std::optional<std::filesystem::path>& zelk_destination, std::vector<std::string> jvm_args);

/// `line` wrapped to manifest lines of at most 72 bytes: each break is CR LF and a space (two
/// spaces after a space); characters are never split; a line of exactly 72 bytes ends in a break.
std::string wrap_manifest_line(std::string_view line);

/// The value of the first line starting with "`attribute`: " in the archive's
/// "META-INF/MANIFEST.MF", trimmed. Throws `errors::InstallerError` (I/O, zip, not UTF-8, a
/// manifest over 1 MiB naming the archive, "server.error.failed_to_find_manifest_attribute").
std::string read_jar_manifest_attribute(const std::filesystem::path& jar, std::string_view attribute);

}  // namespace actions::server
