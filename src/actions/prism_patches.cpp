// The instance's patches, built from values the install has already fetched and checked.
#include "actions/prism_patches.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "actions/prism_pack.hpp"
#include "errors.hpp"
#include "net/meta.hpp"
#include "text.hpp"

namespace actions::prism_pack {
namespace {

using ojson = nlohmann::ordered_json;

}  // namespace

// Any nlohmann exception while dumping (such as a string that is not valid UTF-8) becomes an
// `errors::InstallerError`; an indent of -1 gives the compact one-line form.
std::string dump_json(const ojson& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& e) {
        throw errors::InstallerError::from(e);
    }
}

// Drops ":<version>" from the end of the Maven name: "net.fabricmc:intermediary:1.20.1" with
// version "1.20.1" gives "net.fabricmc:intermediary". If the name does not end with that suffix,
// the result is nullopt.
std::optional<std::string> intermediary_coordinate(std::string_view maven, std::string_view version) {
    const std::string suffix = fmt::format(":{}", version);
    if (maven.size() < suffix.size() || maven.substr(maven.size() - suffix.size()) != suffix) return std::nullopt;
    return std::string(maven.substr(0, maven.size() - suffix.size()));
}

// Only the first character counts: "3.3.1" gives "org.lwjgl3", while "2.9.4" and an empty version
// give "org.lwjgl".
std::string lwjgl_uid(std::string_view lwjgl_version) {
    return !lwjgl_version.empty() && lwjgl_version.front() == '3' ? "org.lwjgl3" : "org.lwjgl";
}

// True unless the address starts with the prefix; an address shorter than the prefix cannot match
// it, so it is true.
bool needs_lwjgl_patch(std::string_view lwjgl_address) {
    return lwjgl_address.substr(0, VENDOR_LIBRARIES_PREFIX.size()) != VENDOR_LIBRARIES_PREFIX;
}

std::string lwjgl_patch(std::string_view lwjgl_version) {
    ojson patch;
    patch["formatVersion"] = 1;
    patch["name"] = "LWJGL " + std::string(lwjgl_version.substr(0, 1));
    patch["type"] = "release";
    patch["uid"] = lwjgl_uid(lwjgl_version);
    patch["version"] = std::string(lwjgl_version);
    return dump_json(patch, -1);
}

// "net.fabricmc:sponge-mixin:0.12.5" has its first colon at 12 and last at 25, giving uid
// "net.fabricmc.sponge-mixin", artifact "sponge-mixin" and version "0.12.5". With a single colon,
// "a:b" gives uid "a", an empty artifact and version "b".
LibraryUpgrade split_library_name(std::string_view name) {
    auto first = name.find(':');
    auto last = name.rfind(':');
    if (first == std::string_view::npos)
        throw errors::InstallerError(fmt::format("The library name {} is not a Maven coordinate", text::quoted(name)));
    LibraryUpgrade upgrade;
    upgrade.uid = std::string(name.substr(0, last));
    std::replace(upgrade.uid.begin(), upgrade.uid.end(), ':', '.');
    upgrade.artifact = first == last ? "" : std::string(name.substr(first + 1, last - first - 1));
    upgrade.version = std::string(name.substr(last + 1));
    // The uid becomes the file name "patches/<uid>.json", so it is checked after the colons are
    // turned into dots.
    text::check_path_component("library", upgrade.uid);
    return upgrade;
}

// Every value passes through json_escape, so quotes or backslashes in the name or address cannot
// break out of their JSON strings.
std::string library_patch(std::string_view name, std::string_view url, const LibraryUpgrade& upgrade) {
    // The one-line form the launchers' own patches have: a space after every ":" and ","
    // except between the library's name and its address.
    return fmt::format(
        R"({{"formatVersion": 1, "libraries": [{{"name": "{}","url": "{}"}}], "name": "{}", "type": "release", "uid": "{}", "version": "{}"}})",
        json_escape(name), json_escape(url), json_escape(upgrade.artifact), json_escape(upgrade.uid),
        json_escape(upgrade.version));
}

std::string zelk_patch(std::string_view zelk_version, std::string_view maven_releases_url) {
    ojson agent;
    agent["name"] = "net.valdrunmc:zelk:" + std::string(zelk_version);
    // The stored repository address has no trailing "/", so one is appended here.
    agent["url"] = std::string(maven_releases_url) + "/";
    ojson patch;
    patch["formatVersion"] = 1;
    patch["name"] = "Zelk";
    patch["type"] = "release";
    patch["uid"] = "net.valdrunmc.zelk";
    patch["version"] = std::string(zelk_version);
    patch["+agents"] = ojson::array({agent});
    return dump_json(patch, -1);
}

std::string build_game_patch(const ojson& description, std::string_view game_version_id, std::string_view lwjgl_version,
                             const ojson& loader_launch_json) {
    // A missing key or a non-object both yield null, so nested lookups like member(member(d,
    // "downloads"), "client") never throw; the patch simply carries null in that place.
    auto member = [](const ojson& object, const char* key) -> ojson {
        if (object.is_object()) {
            auto it = object.find(key);
            if (it != object.end()) return *it;
        }
        return nullptr;
    };

    ojson client = member(member(description, "downloads"), "client");
    ojson main_jar;
    main_jar["downloads"] = ojson::object({{"artifact", client}});
    main_jar["name"] = "com.mojang:minecraft:" + std::string(game_version_id) + ":client";

    // The launchers bring their own ASM; the game's copy would clash with the loader's.
    ojson libraries = ojson::array();
    ojson served = member(description, "libraries");
    if (served.is_array()) {
        for (const auto& entry : served) {
            ojson name = member(entry, "name");
            // This is a substring match, so any library whose name contains "org.ow2.asm" anywhere
            // is left out.
            if (name.is_string() && name.get_ref<const std::string&>().find("org.ow2.asm") != std::string::npos)
                continue;
            libraries.push_back(entry);
        }
    }

    std::vector<std::string> traits;
    ojson main_class = member(description, "mainClass");
    if (main_class.is_string() && main_class.get_ref<const std::string&>().find("launchwrapper") != std::string::npos)
        traits.push_back("texturepacks");

    std::string arguments;
    ojson legacy = member(description, "minecraftArguments");
    if (legacy.is_string()) arguments = legacy.get<std::string>();
    ojson game = member(member(description, "arguments"), "game");
    // The newer "arguments.game" array replaces "minecraftArguments" when it is non-empty. Only
    // its string elements are joined; rule objects are dropped. For example, ["--username",
    // "${auth_player_name}", {...}] gives "--username ${auth_player_name}".
    if (game.is_array() && !game.empty()) {
        std::string joined;
        for (const auto& a : game)
            if (a.is_string()) joined += a.get<std::string>() + " ";
        constexpr std::string_view space = " \t\n\v\f\r";
        auto begin = joined.find_first_not_of(space);
        // The joined text always ends with a space; when it holds nothing but whitespace, or is
        // empty because the array had no strings, begin is npos and the arguments become "".
        arguments = begin == std::string::npos ? "" : joined.substr(begin, joined.find_last_not_of(space) - begin + 1);
        traits.push_back("FirstThreadOnMacOS");
    }

    ojson patch;
    patch["assetIndex"] = member(description, "assetIndex");
    patch["compatibleJavaMajors"] = ojson::array({25, 21, 17, 8});
    patch["compatibleJavaName"] = "java-runtime-epsilon";
    patch["formatVersion"] = 1;
    patch["libraries"] = std::move(libraries);
    patch["mainClass"] = main_class;
    patch["mainJar"] = std::move(main_jar);
    patch["minecraftArguments"] = arguments;
    patch["name"] = "Minecraft";
    patch["releaseTime"] = member(description, "releaseTime");
    patch["requires"] =
        ojson::array({ojson::object({{"suggests", std::string(lwjgl_version)}, {"uid", lwjgl_uid(lwjgl_version)}})});
    patch["type"] = member(description, "type");
    patch["uid"] = "net.minecraft";
    patch["version"] = std::string(game_version_id);
    // "+traits" and "+jvmArgs" are written only when there is something to put in them, so a plain
    // description adds neither key.
    if (!traits.empty()) patch["+traits"] = traits;
    if (auto jvm = net::meta::jvm_arguments(loader_launch_json)) patch["+jvmArgs"] = *jvm;
    return dump_json(patch, 2);
}

}  // namespace actions::prism_pack
