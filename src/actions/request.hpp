#pragma once
// What the user chose for an installation, shared by the three install modes; each mode adds
// a small options record of its own.
#include <cstdint>
#include <filesystem>
#include <optional>

#include "net/manifest.hpp"
#include "net/meta.hpp"

namespace actions {

/// The game version, loader and destination of one installation.
struct InstallRequest {
    net::manifest::MinecraftVersion minecraft_version;
    net::meta::IntermediaryVersion intermediary_version;
    net::meta::LoaderType loader_type = net::meta::LoaderType::Fabric;
    net::meta::LoaderVersion loader_version;
    /// The generation asked for; none lets the metadata service choose its stable one.
    std::optional<std::uint32_t> intermediary_generation;
    std::filesystem::path location;
    /// Whether the Zelk agent is installed beside the loader.
    bool include_zelk = true;
};

}  // namespace actions
