/*
 * Turns the parsed options into the game version, intermediary entry and loader release an
 * installer needs, and throws `errors::InstallerError` with text meant for the user when one of
 * them cannot be found. `get_minecraft_version` fetches through `get_minecraft_information`, which
 * filters the manifest with `supported_versions`, and then picks the wanted id with
 * `find_minecraft_version`. `get_loader_type` and `get_loader_version` only read options and
 * search a given list. Names given by the user pass through `text::escaped` before they go into a
 * message.
 */
#include "ui/cli/resolve.hpp"

#include "errors.hpp"
#include "text.hpp"
#include "ui/cli/output.hpp"

namespace ui::cli {

std::vector<net::manifest::MinecraftVersion> supported_versions(
    const std::vector<net::manifest::MinecraftVersion>& versions,
    const std::unordered_map<std::string, net::meta::IntermediaryVersion>& intermediary_versions) {
    std::vector<net::manifest::MinecraftVersion> kept;
    for (const auto& version : versions) {
        // Any one of the three keys is enough, so versions that exist for a single side stay
        // listed. The side is checked only when a version is picked.
        if (intermediary_versions.count(version.id) > 0 || intermediary_versions.count(version.id + "-client") > 0 ||
            intermediary_versions.count(version.id + "-server") > 0)
            kept.push_back(version);
    }
    return kept;
}

MinecraftInformation get_minecraft_information(const std::optional<std::uint32_t>& intermediary_generation) {
    net::manifest::VersionManifest manifest = net::manifest::fetch_versions(intermediary_generation);
    auto intermediary_versions = net::meta::fetch_intermediary_versions(intermediary_generation);
    MinecraftInformation information;
    information.supported_versions = supported_versions(manifest.versions, intermediary_versions);
    // The generation is kept so that later fetches, such as the loader releases during an install,
    // use the same one.
    information.intermediary_generation = intermediary_generation;
    information.intermediary_versions = std::move(intermediary_versions);
    return information;
}

std::pair<net::manifest::MinecraftVersion, net::meta::IntermediaryVersion> find_minecraft_version(
    const MinecraftInformation& information, const std::string& wanted, bool for_server) {
    const std::string side = for_server ? "server" : "client";
    const std::string other = for_server ? "client" : "server";
    const auto& map = information.intermediary_versions;
    for (const auto& version : information.supported_versions) {
        if (version.id != wanted) continue;
        // The bare key wins over the suffixed one. If a server is wanted for id "1.2" and only
        // "1.2-client" exists, the "client-only" error is thrown.
        if (auto it = map.find(wanted); it != map.end()) return {version, it->second};
        if (auto it = map.find(wanted + "-" + side); it != map.end()) return {version, it->second};
        if (map.count(version.id + "-" + other) > 0)
            throw errors::InstallerError("Cannot install " + text::escaped(wanted) + " for the " + side +
                                         "! This version is " + other + "-only!");
    }
    throw errors::InstallerError("Could not find Minecraft version " + text::escaped(wanted) +
                                 " among supported versions!");
}

std::tuple<net::manifest::MinecraftVersion, net::meta::IntermediaryVersion, MinecraftInformation> get_minecraft_version(
    const Matches& matches, bool for_server) {
    std::optional<std::uint32_t> generation = matches.get_u32("gen");
    if (generation) print_line(generation_note(*generation));
    MinecraftInformation information = get_minecraft_information(generation);
    std::string wanted = matches.get_one("minecraft-version").value_or("");
    auto [version, intermediary] = find_minecraft_version(information, wanted, for_server);
    return {std::move(version), std::move(intermediary), std::move(information)};
}

net::meta::LoaderType get_loader_type(const Matches& matches) {
    std::string text = matches.get_one("loader-type").value_or("");
    if (auto type = net::meta::loader_type_from_word(text)) return *type;
    throw errors::InstallerError("Unsupported loader type!");
}

net::meta::LoaderVersion get_loader_version(const Matches& matches,
                                            const std::vector<net::meta::LoaderVersion>& versions) {
    // An absent --loader-version means latest. The first entry counts as the newest in served
    // order, and the check is an exact comparison.
    std::string wanted = matches.get_one("loader-version").value_or("latest");
    if (wanted == "latest") {
        if (versions.empty()) throw errors::InstallerError("Failed to find loader version in list");
        return versions.front();
    }
    for (const auto& version : versions)
        if (version.version == wanted) return version;
    throw errors::InstallerError("Could not find loader version: " + text::escaped(wanted));
}

}  // namespace ui::cli
