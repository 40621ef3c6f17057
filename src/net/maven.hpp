#pragma once
// The maker's Maven repository: the newest release of the maker's own artifacts.
#include <filesystem>
#include <string>

#include "net/fetch.hpp"
#include "net/settings.hpp"

namespace net::maven {

/// The path of the version lookup; the artifact follows it unchanged.
inline constexpr std::string_view LATEST_VERSION_PATH = "/api/maven/latest/version/releases/net/valdrunmc/";
/// The path of the file lookup; the artifact follows it unchanged.
inline constexpr std::string_view LATEST_FILE_PATH = "/api/maven/latest/file/releases/net/valdrunmc/";

/// The newest release of an artifact.
struct MavenVersion {
    bool isSnapshot = false;  ///< carried, not consulted
    std::string version;
    bool operator==(const MavenVersion&) const = default;
};

/// The newest release version of `artifact` (every caller passes "zelk"). Throws
/// `errors::InstallerError` (HTTP-client rendering, also for a body that does not decode).
MavenVersion get_latest_version(const std::string& artifact);
/// The address of the newest release file of `artifact` in the repository of `settings()`.
std::string latest_release_address(std::string_view artifact);
/// The newest release file of `artifact`, whole. Throws `errors::InstallerError`.
Bytes get_latest_release_file(const std::string& artifact);
/// Downloads the newest release file of `artifact` to `destination` like `net::download_file`.
void download_latest_release(const std::string& artifact, const std::filesystem::path& destination);

}  // namespace net::maven

namespace net {
template <>
struct JsonDecoder<maven::MavenVersion> {
    static maven::MavenVersion decode(const Json& value, const std::string& path);
};
}  // namespace net
