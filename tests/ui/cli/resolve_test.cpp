/*
 * Tests the command-line side of choosing what to install: which game versions count as supported,
 * which intermediary entry a wanted version maps to for the client or the server, how the loader
 * type and version come from parsed arguments, and the text lines printed for listings. Small
 * builders make manifest, intermediary and loader records. matches_of runs the real argument
 * parser over a built command tree and returns one subcommand's matches. information() builds a
 * shared fixture whose supported list comes from supported_versions itself, so the per-side cases
 * also depend on that function's result.
 */
#include "ui/cli/resolve.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "ui/cli/arguments.hpp"
#include "ui/cli/listings.hpp"

namespace {

using net::manifest::MinecraftVersion;
using net::meta::IntermediaryVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;

// Builds a manifest entry with only id and type set; type defaults to a release, so most cases
// need only the id.
MinecraftVersion version(std::string id, std::string type = "release") {
    MinecraftVersion v;
    v.id = std::move(id);
    v.type = std::move(type);
    return v;
}

IntermediaryVersion intermediary(std::string name) {
    // Every entry built here has its second field true, and the name given also serves as its map
    // key in information().
    return IntermediaryVersion{name, true, "net.valdrun:torvane:" + name};
}

// Only the version name varies between loader records; the other fields are fixed.
LoaderVersion loader(std::string name) { return LoaderVersion{std::move(name), false, "", ".", 0}; }

// The matches of the subcommand that `args` start with.
ui::cli::Matches matches_of(std::vector<std::string> args) {
    // The subcommand is read before the program name is prepended; after the insert, args.at(0)
    // would be the program name.
    const std::string subcommand = args.at(0);
    args.insert(args.begin(), "valdrun-installer");
    // std::get throws std::bad_variant_access if parsing yields something other than Matches, such
    // as a usage error, which fails the calling test.
    auto outcome = ui::cli::parse_arguments(ui::cli::build_command_tree({"/a", "/b", "/c"}), args);
    const auto* matches = std::get<ui::cli::Matches>(outcome).subcommand_matches(subcommand);
    // EXPECT_NE rather than an assertion lets the function still return; a missing subcommand
    // yields an empty Matches.
    EXPECT_NE(matches, nullptr) << subcommand;
    return matches ? *matches : ui::cli::Matches();
}

ui::cli::MinecraftInformation information() {
    ui::cli::MinecraftInformation info;
    // 9.9 has no intermediary key at all, and 1.2.5 and b1.7 are keyed only with a -client or
    // -server suffix, so each side rule is exercised.
    std::vector<MinecraftVersion> manifest = {version("1.20.1"), version("1.2.5", "old_release"),
                                              version("b1.7", "old_beta"), version("9.9"), version("1.14")};
    // 1.14 has the bare key and both suffixed keys, for the case where the bare id must win.
    for (const char* key : {"1.20.1", "1.2.5-client", "b1.7-server", "1.14", "1.14-client", "1.14-server"})
        info.intermediary_versions.emplace(key, intermediary(key));
    info.supported_versions = ui::cli::supported_versions(manifest, info.intermediary_versions);
    return info;
}

TEST(CliResolve, SupportedVersionsHaveAnIntermediaryEntry) {
    std::vector<std::string> ids;
    for (const auto& v : information().supported_versions) ids.push_back(v.id);
    // 9.9 has no entry under any of its three keys; manifest order is kept.
    EXPECT_EQ(ids, (std::vector<std::string>{"1.20.1", "1.2.5", "b1.7", "1.14"}));
}

// Each case either resolves or throws; a case expecting an error that instead resolves fails at
// the entry comparison, and a case expecting an entry that throws fails at the message comparison.
TEST(CliResolve, GameVersionPerSide) {
    struct Case {
        std::string wanted;
        bool for_server;
        std::string entry;  // the intermediary entry chosen, or the error text
    };
    // 1.20.1-client is rejected as a wanted id even though it is spelled like a key, and control
    // characters in the wanted id show up escaped in the error text.
    const std::vector<Case> cases = {
        {"1.20.1", false, "1.20.1"},
        {"1.20.1", true, "1.20.1"},
        {"1.2.5", false, "1.2.5-client"},
        {"1.2.5", true, "Cannot install 1.2.5 for the server! This version is client-only!"},
        {"b1.7", true, "b1.7-server"},
        {"b1.7", false, "Cannot install b1.7 for the client! This version is server-only!"},
        {"1.14", false, "1.14"},  // the bare id wins over both suffixed entries
        {"1.14", true, "1.14"},
        {"9.9", false, "Could not find Minecraft version 9.9 among supported versions!"},
        {"2.0", true, "Could not find Minecraft version 2.0 among supported versions!"},
        {"1.20.1-client", false, "Could not find Minecraft version 1.20.1-client among supported versions!"},
        {"a\nb\x1b", false, "Could not find Minecraft version a\\nb\\x1b among supported versions!"},
    };
    auto info = information();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wanted);
        try {
            // found must be the manifest entry with the wanted id, and entry the intermediary
            // chosen for the side: 1.2.5 for the client resolves through its -client key, while
            // for the server it has no -server key and throws.
            auto [found, entry] = ui::cli::find_minecraft_version(info, c.wanted, c.for_server);
            EXPECT_EQ(found.id, c.wanted);
            EXPECT_EQ(entry.version, c.entry);
        } catch (const errors::InstallerError& e) {
            EXPECT_EQ(e.message(), c.entry);
        }
    }
}

TEST(CliResolve, LoaderTypeAndRelease) {
    // With no --loader-type the type is Fabric; the value QUILT in capitals still selects Quilt.
    EXPECT_EQ(ui::cli::get_loader_type(matches_of({"client", "-m", "1"})), LoaderType::Fabric);
    EXPECT_EQ(ui::cli::get_loader_type(matches_of({"client", "-m", "1", "--loader-type", "QUILT"})), LoaderType::Quilt);

    const std::vector<LoaderVersion> list = {loader("0.17.0-beta.2"), loader("0.16.14"), loader("0.16.13")};
    struct Case {
        std::vector<std::string> args;
        std::vector<LoaderVersion> list;
        std::string result;  // the version chosen, or the error text
    };
    // An explicit version must match an entry exactly: 0.16 is not matched as a prefix, and Latest
    // is not taken as a keyword. An empty list with no flag gives its own error.
    const std::vector<Case> cases = {
        {{}, list, "0.17.0-beta.2"},  // "latest" is the first, whatever its stability
        {{"--loader-version", "0.16.13"}, list, "0.16.13"},
        {{"--loader-version", "Latest"}, list, "Could not find loader version: Latest"},
        {{"--loader-version", "0.16"}, list, "Could not find loader version: 0.16"},
        {{}, {}, "Failed to find loader version in list"},
    };
    for (const auto& c : cases) {
        // -m 1 is always added because the client subcommand requires a Minecraft version for
        // parsing to succeed; the case arguments follow it.
        std::vector<std::string> args = {"client", "-m", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        try {
            EXPECT_EQ(ui::cli::get_loader_version(matches_of(args), c.list).version, c.result);
        } catch (const errors::InstallerError& e) {
            EXPECT_EQ(e.message(), c.result);
        }
    }
}

// loader_version_lines puts the first entry on the latest line; with the third argument false the
// beta first entry is left out of the available line, with true all three appear. Each listed
// version is followed by a space, and an empty list gives <not available> and an empty line.
TEST(CliListings, Lines) {
    EXPECT_EQ(ui::cli::generation_lines({3, 2}),
              (std::vector<std::string>{"Latest Generation: 3", "Stable Generation: 2"}));

    const std::vector<LoaderVersion> fabric = {loader("0.17.0-beta.2"), loader("0.16.14"), loader("0.16.13")};
    EXPECT_EQ(ui::cli::loader_version_lines(LoaderType::Fabric, fabric, false),
              (std::vector<std::string>{"Latest Fabric Loader version: 0.17.0-beta.2",
                                        "Available Fabric Loader versions:", "0.16.14 0.16.13 "}));
    EXPECT_EQ(ui::cli::loader_version_lines(LoaderType::Fabric, fabric, true)[2], "0.17.0-beta.2 0.16.14 0.16.13 ");
    EXPECT_EQ(ui::cli::loader_version_lines(LoaderType::Quilt, {}, false),
              (std::vector<std::string>{"Latest Quilt Loader version: <not available>",
                                        "Available Quilt Loader versions:", ""}));

    const std::vector<MinecraftVersion> versions = {version("1.21"), version("24w10a", "snapshot"),
                                                    version("1.21-rc1", "pending"), version("b1.7", "old_beta"),
                                                    version("1.20")};
    struct Case {
        bool snapshots, historical;
        std::string line;
    };
    // Releases are always listed and manifest order is kept. Snapshots alone adds the snapshot
    // type, historical alone adds old_beta, and the pending entry appears only when both flags are
    // set.
    for (const auto& c : std::vector<Case>{{false, false, "1.21 1.20 "},
                                           {true, false, "1.21 24w10a 1.20 "},
                                           {false, true, "1.21 b1.7 1.20 "},
                                           {true, true, "1.21 24w10a 1.21-rc1 b1.7 1.20 "}})
        EXPECT_EQ(ui::cli::game_version_line(versions, c.snapshots, c.historical), c.line);
}

}  // namespace
