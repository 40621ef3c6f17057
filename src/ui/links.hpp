#pragma once
// Addresses the front ends show to people.
#include <string>
#include <string_view>

namespace ui {

/// The mod-hosting service where the standard-libraries mod is published (a setting).
inline constexpr std::string_view MOD_HOSTING_URL = "https://mods.valdrunmc.net";

/// The standard-libraries mod's page: `MOD_HOSTING_URL` + "/mod/vsl"; printed by the command
/// line and offered by the window after an installation.
inline std::string standard_libraries_url() { return std::string(MOD_HOSTING_URL) + "/mod/vsl"; }

}  // namespace ui
