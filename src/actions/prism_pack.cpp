#include "actions/prism_pack.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "assets.hpp"
#include "errors.hpp"

namespace actions::prism_pack {
namespace {

using ojson = nlohmann::ordered_json;

// A value shown inside an error message: quoted, with control characters escaped, so that
// whatever the network sent cannot break the line it is shown on.
std::string shown(std::string_view value) {
    return ojson(utf8_lossy(value)).dump(-1, ' ', false, ojson::error_handler_t::replace);
}

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string dump(const ojson& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& e) {
        throw errors::InstallerError::from(e);
    }
}

}  // namespace

void check_path_component(std::string_view what, std::string_view value) {
    bool bad = value.empty() || value == "." || value == "..";
    for (unsigned char c : value) bad = bad || c == '/' || c == '\\' || c == '\0' || is_control(c);
    if (bad) throw errors::InstallerError(fmt::format("The {} {} cannot be used as a file name", what, shown(value)));
}

void check_text_value(std::string_view what, std::string_view value) {
    bool bad = value.empty() || std::any_of(value.begin(), value.end(), [](char c) { return is_control(c); });
    if (bad) throw errors::InstallerError(fmt::format("The {} {} is empty or holds a control character", what, shown(value)));
}

std::string_view template_text(std::string_view name) {
    for (const auto& file : assets::TEMPLATES)
        if (file.name == name) return file.text();
    throw errors::InstallerError(fmt::format("The template {} is missing from the program", name));
}

std::string fill_template(std::string_view text, const std::vector<std::pair<std::string, std::string>>& values) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        bool replaced = false;
        if (text.compare(pos, 2, "${") == 0) {
            for (const auto& [name, value] : values) {
                std::size_t len = name.size() + 3;
                if (text.compare(pos + 2, name.size(), name) == 0 && pos + len <= text.size() &&
                    text[pos + 2 + name.size()] == '}') {
                    out += value;
                    pos += len;
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[pos++];
    }
    return out;
}

std::string json_escape(std::string_view text) {
    std::string quoted = dump(ojson(std::string(text)), -1);
    return quoted.substr(1, quoted.size() - 2);
}

std::string instance_cfg(std::string_view instance_name) {
    // The name ends up on one "key=value" line; a line break in it would add settings.
    check_path_component("instance name", instance_name);
    return fill_template(template_text(INSTANCE_CFG_TEMPLATE), {{"profile_name", std::string(instance_name)}});
}

std::string intermediary_patch(const InstanceValues& v) {
    return fill_template(template_text(INTERMEDIARY_PATCH_TEMPLATE),
                         {{"mc_version", json_escape(v.mc_version)},
                          {"intermediary_ver", json_escape(v.intermediary_ver)},
                          {"intermediary_maven", json_escape(v.intermediary_maven)},
                          {"maven_releases_url", json_escape(v.maven_releases_url)}});
}

ojson component_list(const InstanceValues& v) {
    std::string major = v.lwjgl_version.substr(0, 1);
    std::string text = fill_template(template_text(COMPONENT_LIST_TEMPLATE),
                                     {{"mc_version", json_escape(v.mc_version)},
                                      {"intermediary_ver", json_escape(v.intermediary_ver)},
                                      {"loader_version", json_escape(v.loader_version)},
                                      {"loader_name", json_escape(v.loader_name)},
                                      {"loader_uid", json_escape(v.loader_uid)},
                                      {"lwjgl_version", json_escape(v.lwjgl_version)},
                                      {"lwjgl_major_ver", json_escape(major)},
                                      {"lwjgl_uid", json_escape(lwjgl_uid(v.lwjgl_version))}});
    try {
        return ojson::parse(text);
    } catch (const nlohmann::json::exception& e) {
        throw errors::InstallerError::from(e);
    }
}

std::optional<std::string> intermediary_coordinate(std::string_view maven, std::string_view version) {
    std::string suffix = ":" + std::string(version);
    if (maven.size() < suffix.size() || maven.substr(maven.size() - suffix.size()) != suffix) return std::nullopt;
    return std::string(maven.substr(0, maven.size() - suffix.size()));
}

std::string lwjgl_uid(std::string_view lwjgl_version) {
    return !lwjgl_version.empty() && lwjgl_version.front() == '3' ? "org.lwjgl3" : "org.lwjgl";
}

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
    return dump(patch, -1);
}

LibraryUpgrade split_library_name(std::string_view name) {
    auto first = name.find(':');
    auto last = name.rfind(':');
    if (first == std::string_view::npos)
        throw errors::InstallerError(fmt::format("The library name {} is not a Maven coordinate", shown(name)));
    LibraryUpgrade upgrade;
    upgrade.uid = std::string(name.substr(0, last));
    std::replace(upgrade.uid.begin(), upgrade.uid.end(), ':', '.');
    upgrade.artifact = first == last ? "" : std::string(name.substr(first + 1, last - first - 1));
    upgrade.version = std::string(name.substr(last + 1));
    check_path_component("library", upgrade.uid);
    return upgrade;
}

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
    agent["url"] = std::string(maven_releases_url) + "/";
    ojson patch;
    patch["formatVersion"] = 1;
    patch["name"] = "Zelk";
    patch["type"] = "release";
    patch["uid"] = "net.valdrunmc.zelk";
    patch["version"] = std::string(zelk_version);
    patch["+agents"] = ojson::array({agent});
    return dump(patch, -1);
}

std::string build_game_patch(const ojson& description, std::string_view game_version_id,
                             std::string_view lwjgl_version, const ojson& loader_launch_json) {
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
    if (game.is_array() && !game.empty()) {
        std::string joined;
        for (const auto& a : game)
            if (a.is_string()) joined += a.get<std::string>() + " ";
        constexpr std::string_view space = " \t\n\v\f\r";
        auto begin = joined.find_first_not_of(space);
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
    patch["requires"] = ojson::array({ojson::object({{"suggests", std::string(lwjgl_version)},
                                                     {"uid", lwjgl_uid(lwjgl_version)}})});
    patch["type"] = member(description, "type");
    patch["uid"] = "net.minecraft";
    patch["version"] = std::string(game_version_id);
    if (!traits.empty()) patch["+traits"] = traits;
    ojson jvm = member(member(loader_launch_json, "arguments"), "jvm");
    if (jvm.is_array()) patch["+jvmArgs"] = jvm;
    return dump(patch, 2);
}

std::string utf8_lossy(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        std::size_t len = c < 0x80 ? 1 : (c >= 0xc2 && c <= 0xdf) ? 2 : (c >= 0xe0 && c <= 0xef) ? 3 : (c >= 0xf0 && c <= 0xf4) ? 4 : 0;
        bool ok = len > 0 && i + len <= n;
        for (std::size_t k = 1; ok && k < len; ++k) ok = (s[i + k] & 0xc0) == 0x80;
        // Overlong forms, surrogates and code points above U+10FFFF.
        if (ok && len == 3) ok = !(c == 0xe0 && s[i + 1] < 0xa0) && !(c == 0xed && s[i + 1] >= 0xa0);
        if (ok && len == 4) ok = !(c == 0xf0 && s[i + 1] < 0x90) && !(c == 0xf4 && s[i + 1] >= 0x90);
        if (ok) {
            out.append(text.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

}  // namespace actions::prism_pack
