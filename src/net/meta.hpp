#pragma once
// The maker's metadata service: loader families, the lists it publishes under "/v3/versions/"
// and the loader launch description.
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "net/fetch.hpp"
#include "net/settings.hpp"

namespace net::meta {

/// A loader family.
enum class LoaderType : std::uint8_t { Fabric = 0, Quilt = 1 };

/// Both families, in their order.
inline constexpr std::array<LoaderType, 2> LOADER_TYPES = {LoaderType::Fabric, LoaderType::Quilt};

/// What users see: "Fabric" / "Quilt".
std::string_view display_text(LoaderType type);
/// The word of service paths, the command line and archive names: "fabric" / "quilt".
std::string_view loader_word(LoaderType type);
/// The name of the family's release list: "fabric-loader" / "quilt-loader".
std::string_view list_word(LoaderType type);
/// The family whose loader word is `word` (ASCII case ignored); none otherwise.
std::optional<LoaderType> loader_type_from_word(std::string_view word);

/// One release of a loader family.
struct LoaderVersion {
    std::string version;
    bool stable = false;  ///< the service's flag; no decision reads it
    std::string maven;
    std::string separator;
    std::int32_t build = 0;

    /// True exactly when `version` holds no "-".
    bool is_stable() const;
    bool operator==(const LoaderVersion&) const = default;
};

/// One intermediary mapping release; `version` is the game version it maps.
struct IntermediaryVersion {
    std::string version;
    bool stable = false;
    std::string maven;
    bool operator==(const IntermediaryVersion&) const = default;
};

/// The latest and the stable intermediary generation.
struct IntermediaryGenerations {
    std::uint32_t latestIntermediaryGeneration = 0;
    std::uint32_t stableIntermediaryGeneration = 0;
    bool operator==(const IntermediaryGenerations&) const = default;
};

/// One extra library of a loader profile: its Maven coordinate and repository address.
struct ProfileJsonLibrary {
    std::string name;
    std::string url;
    bool operator==(const ProfileJsonLibrary&) const = default;
};

/// "/v3/versions/" plus "gen<N>/" when a generation is given (the path prefix of every list).
std::string versions_path(const std::optional<std::uint32_t>& intermediary_generation);

/// Both families' release lists, Fabric fetched first, then Quilt; the first failure ends it.
/// Throws `errors::InstallerError` (HTTP-client rendering).
std::map<LoaderType, std::vector<LoaderVersion>> fetch_loader_versions(
    const std::optional<std::uint32_t>& intermediary_generation);
/// One family's releases in served order, from "/v3/versions/[genN/]<list word>".
std::vector<LoaderVersion> fetch_loader_versions_type(const std::optional<std::uint32_t>& intermediary_generation,
                                                      LoaderType loader_type);
/// Intermediary releases by version text (a later duplicate replaces an earlier one), from
/// "/v3/versions/[genN/]intermediary".
std::unordered_map<std::string, IntermediaryVersion> fetch_intermediary_versions(
    const std::optional<std::uint32_t>& intermediary_generation);
/// The generation numbers, from "/v3/versions/intermediary_generations".
IntermediaryGenerations fetch_intermediary_generations();
/// The extra libraries for `game_version`, in served order, from
/// "/v3/versions/[genN/]libraries/<game_version as one encoded path segment>".
std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::optional<std::uint32_t>& intermediary_generation,
                                                        const std::string& game_version);

/// The address of a loader launch description: "/v3/versions/[genN/]<loader word>-loader/
/// <intermediary version>/<loader version>/(profile|server)/json", versions as encoded segments.
std::string launch_json_url(const IntermediaryVersion& intermediary_version, LoaderType loader_type,
                            const LoaderVersion& loader_version,
                            const std::optional<std::uint32_t>& intermediary_generation, bool for_server);

/// Rewrites the launch description's libraries in place (pure): entries named
/// "net.fabricmc:intermediary..." or "org.quiltmc:hashed..." get the Torvane name and
/// `releases_url`, then `profile_libraries` are appended as {"name","url"}; when "libraries"
/// is missing it is added as null and nothing else happens.
void rewrite_libraries(Json& launch_json, const std::vector<ProfileJsonLibrary>& profile_libraries,
                       const std::string& releases_url);

/// The JVM arguments of a loader launch description (pure): the text elements of its
/// "arguments"."jvm", in order; numbers, objects (rules), arrays and the other kinds are left
/// out. None when the description has no "arguments" object holding a "jvm" array.
std::optional<std::vector<std::string>> jvm_arguments(const Json& launch_json);

/// The loader launch description (client or server side) for one game and loader version:
/// returns (the served "id", the description inheriting from the vanilla profile name with
/// rewritten libraries). Requests, in order: the description, the generations (only without a
/// generation), the profile libraries. Throws `errors::InstallerError`: HTTP-client rendering,
/// or "meta.error.launch_json_no_id" when there is no text "id" (before further requests).
std::pair<std::string, Json> fetch_launch_json(const IntermediaryVersion& intermediary_version, LoaderType loader_type,
                                               const LoaderVersion& loader_version,
                                               const std::optional<std::uint32_t>& intermediary_generation,
                                               bool for_server);

}  // namespace net::meta

namespace net {
template <>
struct JsonDecoder<meta::LoaderVersion> {
    static meta::LoaderVersion decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<meta::IntermediaryVersion> {
    static meta::IntermediaryVersion decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<meta::IntermediaryGenerations> {
    static meta::IntermediaryGenerations decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<meta::ProfileJsonLibrary> {
    static meta::ProfileJsonLibrary decode(const Json& value, const std::string& path);
};
}  // namespace net
