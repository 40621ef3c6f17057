#include "net/manifest.hpp"

namespace net::manifest {
namespace {
[[noreturn]] void todo() { throw errors::InstallerError("not implemented"); }
}  // namespace
std::optional<UtcTime> parse_rfc3339(std::string_view) { todo(); }
bool MinecraftVersion::is_historical() const { todo(); }
std::string manifest_url(const std::optional<std::uint32_t>&) { todo(); }
VersionManifest fetch_versions(const std::optional<std::uint32_t>&) { todo(); }
VersionDetails fetch_version_details(const MinecraftVersion&) { todo(); }
VersionDownload fetch_version_download(const MinecraftVersion&, bool) { todo(); }
std::pair<std::string, std::string> find_lwjgl_url_version(const MinecraftVersion&) { todo(); }
std::optional<std::pair<std::string, std::string>> find_lwjgl_in(const Json&) { todo(); }
std::string vanilla_profile_name(const std::string&, const std::optional<std::uint32_t>&) { todo(); }
std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion&, const std::optional<std::uint32_t>&) {
    todo();
}
}  // namespace net::manifest
