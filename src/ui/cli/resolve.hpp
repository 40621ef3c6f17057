#pragma once
// From the options to what an installer needs: the supported game versions of a generation,
// the game version and its intermediary entry for a side, the loader family and release.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "ui/cli/command.hpp"

namespace ui::cli {

/// The supported game versions of one intermediary generation.
struct MinecraftInformation {
    /// The manifest's versions that have an intermediary entry, in manifest order.
    std::vector<net::manifest::MinecraftVersion> supported_versions;
    /// The generation it was fetched for (none: the plain endpoints).
    std::optional<std::uint32_t> intermediary_generation;
    /// The intermediary list of that generation, as fetched.
    std::unordered_map<std::string, net::meta::IntermediaryVersion> intermediary_versions;
};

/// The manifest's versions whose id, id + "-client" or id + "-server" is a key of
/// `intermediary_versions`, in manifest order (pure).
std::vector<net::manifest::MinecraftVersion> supported_versions(
    const std::vector<net::manifest::MinecraftVersion>& versions,
    const std::unordered_map<std::string, net::meta::IntermediaryVersion>& intermediary_versions);

/// Fetches the manifest, then the intermediary list, of `intermediary_generation` and keeps the
/// supported versions. Throws the fetch's `errors::InstallerError` (no second request after a
/// failed first).
MinecraftInformation get_minecraft_information(const std::optional<std::uint32_t>& intermediary_generation);

/// The supported version called `wanted` and its intermediary entry for the side (`for_server`
/// or client): the bare id's entry, else the side's suffixed one (pure). Throws
/// `errors::InstallerError` "Cannot install <v> for the <side>! This version is <other>-only!"
/// or "Could not find Minecraft version <v> among supported versions!".
std::pair<net::manifest::MinecraftVersion, net::meta::IntermediaryVersion> find_minecraft_version(
    const MinecraftInformation& information, const std::string& wanted, bool for_server);

/// Resolves --minecraft-version of `matches` (printing the generation note first when --gen
/// was given): the version, its intermediary entry and the information. Throws like
/// `get_minecraft_information` and `find_minecraft_version`.
std::tuple<net::manifest::MinecraftVersion, net::meta::IntermediaryVersion, MinecraftInformation> get_minecraft_version(
    const Matches& matches, bool for_server);

/// The family named by --loader-type, letters in any case. Throws `errors::InstallerError`
/// "Unsupported loader type!" for any other text.
net::meta::LoaderType get_loader_type(const Matches& matches);

/// The release named by --loader-version in `versions`: the first one for "latest" (exactly),
/// else the first whose version text equals it. Throws `errors::InstallerError` "Failed to
/// find loader version in list" or "Could not find loader version: <name>".
net::meta::LoaderVersion get_loader_version(const Matches& matches,
                                            const std::vector<net::meta::LoaderVersion>& versions);

}  // namespace ui::cli
