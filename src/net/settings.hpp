#pragma once
// Where the maker's services live: compiled-in addresses, each overridable by the environment.
#include <optional>
#include <string>
#include <string_view>

namespace net {

/// Compiled-in base addresses (no trailing "/").
inline constexpr std::string_view DEFAULT_META_URL = "https://meta.valdrunmc.net";
inline constexpr std::string_view DEFAULT_SITE_URL = "https://valdrunmc.net";
inline constexpr std::string_view DEFAULT_MAVEN_URL = "https://maven.valdrunmc.net";
/// The user agent sent on every request: the command name, "/", and `VERSION`.
inline constexpr std::string_view USER_AGENT = "valdrun-installer/0.5.1";

/// The base addresses of the metadata service, the web site and the Maven repository.
struct Settings {
    std::string meta_url;
    std::string site_url;
    std::string maven_url;
    /// The Maven repository's releases address: `maven_url` + "/releases".
    std::string maven_releases_url() const { return maven_url + "/releases"; }
};

/// The addresses in use: the in-process override when set, else each compiled-in default
/// replaced by VALDRUN_META_URL / VALDRUN_SITE_URL / VALDRUN_MAVEN_URL when set and non-empty.
/// Trailing "/" are dropped. Read afresh on every call.
Settings settings();
/// Replaces the addresses for this process (tests); none goes back to defaults and environment.
void override_settings(std::optional<Settings> urls);

}  // namespace net
