#include "actions/prism_pack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>

#include "actions/client.hpp"
#include "assets.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "net/maven.hpp"
#include "platform/platform.hpp"
#include "text.hpp"

namespace actions::prism_pack {
namespace {

using ojson = nlohmann::ordered_json;

// A value from the network inside an error message, without anything a terminal would act on.
std::string shown(std::string_view value) { return "\"" + net::strip_control_chars(text::utf8_lossy(value)) + "\""; }

bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

std::string dump(const ojson& value, int indent) {
    try {
        return value.dump(indent);
    } catch (const nlohmann::json::exception& e) {
        throw errors::InstallerError::from(e);
    }
}

}  // namespace

void check_text_value(std::string_view what, std::string_view value) {
    bool bad = value.empty() || std::any_of(value.begin(), value.end(), [](char c) { return is_control(c); });
    if (bad)
        throw errors::InstallerError(
            fmt::format("The {} {} is empty or holds a control character", what, shown(value)));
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
    text::check_path_component("instance name", instance_name);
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
    std::string text =
        fill_template(template_text(COMPONENT_LIST_TEMPLATE), {{"mc_version", json_escape(v.mc_version)},
                                                               {"intermediary_ver", json_escape(v.intermediary_ver)},
                                                               {"loader_version", json_escape(v.loader_version)},
                                                               {"loader_name", json_escape(v.loader_name)},
                                                               {"loader_uid", json_escape(v.loader_uid)},
                                                               {"lwjgl_version", json_escape(v.lwjgl_version)},
                                                               {"lwjgl_major_ver", json_escape(major)},
                                                               {"lwjgl_uid", json_escape(lwjgl_uid(v.lwjgl_version))}});
    try {
        return json_io::parse(text);
    } catch (const json_io::ParseError& e) {
        throw errors::InstallerError(e.what());
    }
}

std::optional<std::string> intermediary_coordinate(std::string_view maven, std::string_view version) {
    const std::string suffix = fmt::format(":{}", version);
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
    text::check_path_component("library", upgrade.uid);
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

std::string build_game_patch(const ojson& description, std::string_view game_version_id, std::string_view lwjgl_version,
                             const ojson& loader_launch_json) {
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
    patch["requires"] =
        ojson::array({ojson::object({{"suggests", std::string(lwjgl_version)}, {"uid", lwjgl_uid(lwjgl_version)}})});
    patch["type"] = member(description, "type");
    patch["uid"] = "net.minecraft";
    patch["version"] = std::string(game_version_id);
    if (!traits.empty()) patch["+traits"] = traits;
    ojson jvm = member(member(loader_launch_json, "arguments"), "jvm");
    if (jvm.is_array()) patch["+jvmArgs"] = jvm;
    return dump(patch, 2);
}

std::string get_mmc_launch_json(const net::manifest::MinecraftVersion& minecraft_version,
                                const std::optional<std::uint32_t>& intermediary_generation,
                                const std::string& lwjgl_version, const net::Json& loader_launch_json) {
    std::string text = net::manifest::fetch_launch_json(minecraft_version, intermediary_generation).second;
    ojson description;
    try {
        description = json_io::parse(text);
    } catch (const json_io::ParseError& e) {
        throw errors::InstallerError(e.what());
    }
    return build_game_patch(description, minecraft_version.id, lwjgl_version, loader_launch_json);
}

namespace {

void report(const ProgressSender& sender, float fraction, std::string_view key,
            const std::vector<std::pair<std::string, std::string>>& arguments = {}) {
    sender.send(fraction, i18n::translate(key, arguments));
}

// What this install has put on disk so far, taken away again unless it succeeds.
class Output {
public:
    ~Output() {
        if (committed_) return;
        std::error_code ec;
        writer_.reset();  // an archive is completed on release, before its file goes
        if (!zip_part_.empty()) std::filesystem::remove(zip_part_, ec);
        if (!instance_dir_.empty()) std::filesystem::remove_all(instance_dir_, ec);
    }

    // Creates the instance directory and starts writing into it; false when something is
    // already at `path`.
    bool start_directory(const std::filesystem::path& path) {
        try {
            if (!std::filesystem::create_directory(path)) return false;
        } catch (const std::filesystem::filesystem_error& e) {
            throw errors::InstallerError::from(e);
        }
        instance_dir_ = path;
        writer_ = std::make_unique<DirectoryWriter>(path);
        return true;
    }

    // Starts the archive under a fresh hidden name beside `target`; `target` itself is only
    // replaced by `commit`, so an earlier archive survives a failure.
    void start_archive(const std::filesystem::path& target) {
        for (unsigned attempt = 0;; ++attempt) {
            auto part =
                target.parent_path() / fmt::format(".{}.{}-{}.part", target.filename().string(), ::getpid(), attempt);
            int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                ::close(fd);
                zip_part_ = part;
                break;
            }
            if (errno != EEXIST || attempt >= 1000)
                throw errors::io_error("failed to create", part, {errno, std::generic_category()});
        }
        writer_ = std::make_unique<ZipWriter>(zip_part_);
    }

    Writer& writer() { return *writer_; }

    // Completes the output; reports a failure to do so.
    void finish() { writer_->finish(); }

    // Puts a completed archive in its place; the output is kept from now on.
    void commit(const std::filesystem::path& target) {
        writer_.reset();
        if (!zip_part_.empty()) {
            std::error_code ec;
            std::filesystem::rename(zip_part_, target, ec);
            if (ec) throw errors::io_error("failed to rename", zip_part_, ec);
        }
        committed_ = true;
    }

private:
    std::unique_ptr<Writer> writer_;
    std::filesystem::path instance_dir_;
    std::filesystem::path zip_part_;
    bool committed_ = false;
};

ojson library_component(const std::string& artifact, const std::string& version, const std::string& uid) {
    ojson component;
    component["cachedName"] = artifact;
    component["cachedVersion"] = version;
    component["uid"] = uid;
    return component;
}

}  // namespace

void install(ProgressSender sender, net::manifest::MinecraftVersion minecraft_version,
             net::meta::IntermediaryVersion intermediary_version, net::meta::LoaderType loader_type,
             net::meta::LoaderVersion loader_version, std::optional<std::uint32_t> intermediary_generation,
             std::filesystem::path location, bool copy_profile_path, bool generate_instance_zip, bool include_zelk) {
    const std::string loader_display(net::meta::display_text(loader_type));
    report(sender, 0.1F, "mmc.info.starting_installation",
           {{"version", net::strip_control_chars(minecraft_version.id)},
            {"loader", loader_display},
            {"loader_version", net::strip_control_chars(loader_version.version)},
            {"destination", location.string()}});

    std::filesystem::path root;
    try {
        std::error_code ec;
        (void)std::filesystem::status(location, ec);
        if (ec) std::filesystem::create_directories(location);
        root = std::filesystem::canonical(location);
    } catch (const std::filesystem::filesystem_error& e) {
        throw errors::InstallerError::from(e);
    }

    report(sender, 0.2F, "mmc.info.fetching_version_information");
    auto coordinate = intermediary_coordinate(intermediary_version.maven, intermediary_version.version);
    if (!coordinate)
        throw errors::InstallerError(i18n::translate("mmc.error.failed_to_retrieve_intermediary_coordinates"));
    auto [lwjgl_url, lwjgl_version] = net::manifest::find_lwjgl_url_version(minecraft_version);
    std::uint32_t generation = intermediary_generation
                                   ? *intermediary_generation
                                   : net::meta::fetch_intermediary_generations().stableIntermediaryGeneration;

    report(sender, 0.4F, "mmc.info.transforming_templates");
    const std::string settings_url = net::settings().maven_releases_url();
    InstanceValues values{
        minecraft_version.id,
        intermediary_version.version,
        *coordinate,
        loader_version.version,
        loader_display + " Loader",
        loader_type == net::meta::LoaderType::Fabric ? "net.fabricmc.fabric-loader" : "org.quiltmc.quilt-loader",
        lwjgl_version,
        settings_url};
    // Every value from the network is checked before anything is written; the JSON templates
    // escape them as well, and the instance name also names a file.
    check_text_value("game version", values.mc_version);
    check_text_value("intermediary version", values.intermediary_ver);
    check_text_value("intermediary coordinate", values.intermediary_maven);
    check_text_value("loader version", values.loader_version);
    check_text_value("LWJGL version", values.lwjgl_version);
    const std::string name = client::profile_name(generation, loader_type, minecraft_version.id);
    text::check_path_component("instance name", name);

    ojson components = component_list(values);
    const std::string intermediary = intermediary_patch(values);
    const net::Json loader_json =
        net::meta::fetch_launch_json(intermediary_version, loader_type, loader_version, intermediary_generation, false)
            .second;
    const std::string game_patch =
        get_mmc_launch_json(minecraft_version, intermediary_generation, lwjgl_version, loader_json);

    Output output;
    const std::filesystem::path instance_path = root / (generate_instance_zip ? name + ".zip" : name);
    // The directory itself is made only once every name has been checked, just before writing.
    std::error_code exists_error;
    if (!generate_instance_zip && std::filesystem::exists(instance_path, exists_error))
        throw errors::InstallerError(i18n::translate("mmc.error.instance_already_exists"));

    report(sender, 0.5F, "mmc.info.fetching_library_information");
    std::string zelk_version;
    if (include_zelk) {
        zelk_version = net::maven::get_latest_version("zelk").version;
        check_text_value("Zelk version", zelk_version);
    }
    const auto libraries = net::meta::fetch_profile_libraries(intermediary_generation, minecraft_version.id);
    // The library uids name files beside our own patches: none may replace another.
    std::set<std::string> patch_names{"net.fabricmc.intermediary", "net.minecraft"};
    if (needs_lwjgl_patch(lwjgl_url)) patch_names.insert(lwjgl_uid(lwjgl_version));
    if (include_zelk) patch_names.insert("net.valdrunmc.zelk");
    std::vector<LibraryUpgrade> upgrades;
    for (const auto& library : libraries) {
        upgrades.push_back(split_library_name(library.name));
        if (!patch_names.insert(upgrades.back().uid).second)
            throw errors::InstallerError(
                fmt::format("The library {} would replace another patch of the instance", shown(library.name)));
    }
    report(sender, 0.6F, "mmc.info.found_library_upgrades", {{"num_libraries", std::to_string(libraries.size())}});

    if (generate_instance_zip) {
        report(sender, 0.65F, "mmc.info.generating_instance_zip");
        output.start_archive(instance_path);
    } else {
        report(sender, 0.65F, "mmc.info.generating_output_files");
        if (!output.start_directory(instance_path))
            throw errors::InstallerError(i18n::translate("mmc.error.instance_already_exists"));
    }
    Writer& writer = output.writer();
    writer.write_file("instance.cfg", instance_cfg(name));
    writer.write_file("valdrun.png", std::span<const std::uint8_t>(ICON_PNG.data(), ICON_PNG.size()));
    writer.create_dir("patches");
    writer.write_file("patches/net.fabricmc.intermediary.json", intermediary);
    writer.write_file("patches/net.minecraft.json", game_patch);

    report(sender, 0.75F, "mmc.info.adding_library_components");
    auto& component_array = components.at("components");
    for (std::size_t i = 0; i < libraries.size(); ++i) {
        const auto& u = upgrades[i];
        writer.write_file("patches/" + u.uid + ".json", library_patch(libraries[i].name, libraries[i].url, u));
        component_array.push_back(library_component(u.artifact, u.version, u.uid));
    }
    if (needs_lwjgl_patch(lwjgl_url))
        writer.write_file("patches/" + lwjgl_uid(lwjgl_version) + ".json", lwjgl_patch(lwjgl_version));
    if (include_zelk) {
        writer.write_file("patches/net.valdrunmc.zelk.json", zelk_patch(zelk_version, settings_url));
        component_array.push_back(library_component("Zelk", zelk_version, "net.valdrunmc.zelk"));
    }
    writer.write_file("mmc-pack.json", dump(components, 2));
    output.finish();

    if (copy_profile_path) {
        try {
            platform::set_clipboard(text::utf8_lossy(instance_path.string()));
        } catch (const std::exception&) {
            throw errors::InstallerError(i18n::translate("mmc.error.failed_to_copy_path"));
        }
    }
    output.commit(instance_path);
    report(sender, 1.0F, "mmc.info.done");
}

}  // namespace actions::prism_pack
