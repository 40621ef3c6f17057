#pragma once
// The listing subcommands: intermediary generations, loader releases and game versions,
// printed as plain lines on standard output.
#include <string>
#include <vector>

#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "ui/cli/command.hpp"

namespace ui::cli {

/// The two lines of `intermediary-generations` (pure).
std::vector<std::string> generation_lines(const net::meta::IntermediaryGenerations& generations);

/// The three lines of `loader-versions` for one family's releases in served order: the
/// newest (first) release or "<not available>", the "Available" heading, and the stable
/// releases (every release with `show_betas`), each followed by a space (pure).
std::vector<std::string> loader_version_lines(net::meta::LoaderType loader_type,
                                              const std::vector<net::meta::LoaderVersion>& versions, bool show_betas);

/// The id line of `game-versions`: the ids of the kept versions, each followed by a space.
/// Kept: every version with both flags, else type "release", "snapshot" with
/// `show_snapshots`, and historical ones with `show_historical` (pure).
std::string game_version_line(const std::vector<net::manifest::MinecraftVersion>& versions, bool show_snapshots,
                              bool show_historical);

/// Fetches and prints `intermediary-generations`. Throws the fetch's `errors::InstallerError`.
void list_intermediary_generations();
/// Prints the generation note when --gen was given, fetches both families' releases and
/// prints `loader-versions`. Throws the fetch's `errors::InstallerError`.
void list_loader_versions(const Matches& matches);
/// Prints the generation note when --gen was given, fetches the supported versions and prints
/// `game-versions`. Throws the fetch's `errors::InstallerError`.
void list_game_versions(const Matches& matches);

}  // namespace ui::cli
