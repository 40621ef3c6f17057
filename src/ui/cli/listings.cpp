/*
 * Builds and prints the output of the listing subcommands. Pure line builders turn fetched data
 * into text, and the `list_*` functions read options, fetch and print each line through
 * `print_line`. The generation note is printed before any fetch, so it still appears when the
 * fetch then throws.
 */
#include "ui/cli/listings.hpp"

#include "ui/cli/output.hpp"
#include "ui/cli/resolve.hpp"

namespace ui::cli {

std::vector<std::string> generation_lines(const net::meta::IntermediaryGenerations& generations) {
    return {"Latest Generation: " + std::to_string(generations.latestIntermediaryGeneration),
            "Stable Generation: " + std::to_string(generations.stableIntermediaryGeneration)};
}

std::vector<std::string> loader_version_lines(net::meta::LoaderType loader_type,
                                              const std::vector<net::meta::LoaderVersion>& versions, bool show_betas) {
    std::string listed;
    for (const auto& version : versions)
        if (show_betas || version.is_stable()) listed += version.version + " ";
    std::string display(net::meta::display_text(loader_type));
    // The newest entry is the first release of all of them, even when betas are hidden, so it can
    // be a beta that is missing from the list below.
    std::string newest = versions.empty() ? std::string("<not available>") : versions.front().version;
    return {"Latest " + display + " Loader version: " + newest, "Available " + display + " Loader versions:", listed};
}

std::string game_version_line(const std::vector<net::manifest::MinecraftVersion>& versions, bool show_snapshots,
                              bool show_historical) {
    std::string line;
    for (const auto& version : versions) {
        // Both flags together keep every type, even types that are neither release nor snapshot.
        // With a single flag, only releases plus that flag's kind are kept: with just
        // `show_historical`, a "snapshot" entry stays only if `is_historical()` holds for it.
        bool keep = (show_snapshots && show_historical) || version.type == "release" ||
                    (show_snapshots && version.type == "snapshot") || (show_historical && version.is_historical());
        if (keep) line += version.id + " ";
    }
    return line;
}

void list_intermediary_generations() {
    for (const auto& line : generation_lines(net::meta::fetch_intermediary_generations())) print_line(line);
}

void list_loader_versions(const Matches& matches) {
    std::optional<std::uint32_t> generation = matches.get_u32("gen");
    if (generation) print_line(generation_note(*generation));
    // Both families are fetched before --loader-type is read, so an unsupported family is reported
    // only after the fetch.
    auto releases = net::meta::fetch_loader_versions(generation);
    net::meta::LoaderType loader_type = get_loader_type(matches);
    bool show_betas = matches.get_flag("show-betas");
    for (const auto& line : loader_version_lines(loader_type, releases[loader_type], show_betas)) print_line(line);
}

void list_game_versions(const Matches& matches) {
    bool show_snapshots = matches.get_flag("show-snapshots");
    bool show_historical = matches.get_flag("show-historical");
    std::optional<std::uint32_t> generation = matches.get_u32("gen");
    if (generation) print_line(generation_note(*generation));
    MinecraftInformation information = get_minecraft_information(generation);
    print_line("Available Minecraft versions:");
    // Prints a blank line between the heading and the id line.
    print_line("");
    print_line(game_version_line(information.supported_versions, show_snapshots, show_historical));
}

}  // namespace ui::cli
