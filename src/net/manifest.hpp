#pragma once
// The maker's web site: game version manifests per intermediary generation, version details
// and downloads, the LWJGL lookup, and the vanilla launch description.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "net/fetch.hpp"
#include "net/settings.hpp"

namespace net::manifest {

/// A UTC instant: the whole seconds and the fraction of the second apart, so that every year
/// from 0000 to 9999 fits (nanoseconds since 1970 in 64 bits reach only 1677 to 2262).
struct UtcTime {
    std::chrono::sys_seconds seconds{};
    std::uint32_t nanoseconds = 0;  ///< 0 to 999,999,999
    auto operator<=>(const UtcTime&) const = default;
};

/// An RFC 3339 date-time with an offset ("Z" or "+hh:mm"; a space is accepted instead of
/// "T", fractions of any length, digits past the ninth ignored; years 0000 to 9999) as a UTC
/// instant; none when `text` is not one. A leap second (:60) is the last nanosecond of its
/// minute.
std::optional<UtcTime> parse_rfc3339(std::string_view text);

/// The newest version id per channel (decoded, not consulted).
struct LatestVersions {
    std::string old_alpha;
    std::string classic_server;
    std::string alpha_server;
    std::string old_beta;
    std::string snapshot;
    std::string release;
    std::string pending;
    bool operator==(const LatestVersions&) const = default;
};

/// One game version of a manifest.
struct MinecraftVersion {
    std::string id;
    std::string type;  ///< release channel: "release", "snapshot", "pending", "old_beta", ...
    std::string url;   ///< the game's launch description
    /// Read by `parse_rfc3339`: a value that is not such a date-time fails the decoding,
    /// although nothing reads it afterwards.
    UtcTime releaseTime;
    std::string details;  ///< the version's details document

    /// False exactly for the types "release", "snapshot" and "pending".
    bool is_historical() const;
    bool operator==(const MinecraftVersion&) const = default;
};

/// A whole game version manifest; `versions` in document order.
struct VersionManifest {
    LatestVersions latest;
    std::vector<MinecraftVersion> versions;
    bool operator==(const VersionManifest&) const = default;
};

/// One downloadable game archive, with the SHA-1 and size that the download is checked against.
struct VersionDownload {
    std::string sha1;
    std::uint32_t size = 0;
    std::string url;
    bool operator==(const VersionDownload&) const = default;
};

/// The client and server archives; a missing or null member gives none.
struct VersionDownloads {
    std::optional<VersionDownload> client;
    std::optional<VersionDownload> server;
    bool operator==(const VersionDownloads&) const = default;
};

/// A version's details document.
struct VersionDetails {
    std::optional<Json> libraries;  ///< raw, not consulted
    std::string normalizedVersion;
    VersionDownloads downloads;
    bool operator==(const VersionDetails&) const = default;
};

/// The manifest's address: site + "/mc-versions/[genN/]version_manifest.json".
std::string manifest_url(const std::optional<std::uint32_t>& intermediary_generation);

/// The game version manifest of a generation (or the plain one). Throws
/// `errors::InstallerError` (HTTP-client rendering).
VersionManifest fetch_versions(const std::optional<std::uint32_t>& intermediary_generation);
/// The details document at the version's `details` address. Throws like `fetch_versions`.
VersionDetails fetch_version_details(const MinecraftVersion& minecraft_version);
/// The server (`for_server`) or client archive of the version. Throws the fetch's error, or
/// "manifest.error.no_download_for_version" with `side` "server"/"client" when absent.
VersionDownload fetch_version_download(const MinecraftVersion& minecraft_version, bool for_server);
/// From the game's launch description at `url`: (address, version) of the first library whose
/// name's second ":" part is "lwjgl"; the address is its top-level "artifact"."url" or "".
/// Throws the fetch's error, or "manifest.error.no_lwjgl" with `mc_version`.
std::pair<std::string, std::string> find_lwjgl_url_version(const MinecraftVersion& minecraft_version);
/// The same search over an already fetched launch description (pure); none when no entry
/// matches. Entries without a text "name" or with fewer than three ":" parts are skipped.
std::optional<std::pair<std::string, std::string>> find_lwjgl_in(const Json& launch_json);

/// The vanilla profile name "<version>-gen<N>"; without a generation N is the fetched
/// `stableIntermediaryGeneration` (fetched afresh each call). Throws that fetch's error.
std::string vanilla_profile_name(const std::string& version,
                                 const std::optional<std::uint32_t>& intermediary_generation);
/// The game's launch description with "id" set to the vanilla profile name (in place, or
/// appended): returns (name, compact JSON text). Throws the HTTP-client rendering; the
/// parse error's text + ": " + the body (control characters removed);
/// "manifest.error.fetching_launch_json" when not an object; the generations fetch's error.
std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion& minecraft_version,
                                                      const std::optional<std::uint32_t>& intermediary_generation);

}  // namespace net::manifest

namespace net {
template <>
struct JsonDecoder<manifest::UtcTime> {
    static manifest::UtcTime decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::LatestVersions> {
    static manifest::LatestVersions decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::MinecraftVersion> {
    static manifest::MinecraftVersion decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::VersionManifest> {
    static manifest::VersionManifest decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::VersionDownload> {
    static manifest::VersionDownload decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::VersionDownloads> {
    static manifest::VersionDownloads decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<manifest::VersionDetails> {
    static manifest::VersionDetails decode(const Json& value, const std::string& path);
};
}  // namespace net
