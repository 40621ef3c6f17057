#include "actions/prism_pack.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <set>

#include "actions/client.hpp"
#include "actions/server.hpp"
#include "assets.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "net/maven.hpp"
#include "platform/platform.hpp"
#include "text.hpp"

namespace actions::prism_pack {
namespace {

using ojson = nlohmann::ordered_json;

}  // namespace

void check_text_value(std::string_view what, std::string_view value) {
    if (value.empty() || text::has_control(value))
        throw errors::InstallerError(
            fmt::format("The {} {} is empty or holds a control character", what, text::quoted(value)));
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
    std::string quoted = dump_json(ojson(std::string(text)), -1);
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
        if (zip_part_) ::unlink(zip_part_->path.c_str());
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
        // Opened right after it was made, never through a link, to note the owner it is kept for.
        files::give_to_folder_owner(
            files::Descriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)),
            files::Descriptor(::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), path);
        writer_ = std::make_unique<DirectoryWriter>(path);
        return true;
    }

    // Starts the archive under a fresh hidden name beside `target` (held by this install until
    // it is in place); `target` itself is only replaced by `commit`, so an earlier archive
    // survives a failure.
    void start_archive(const std::filesystem::path& target) {
        zip_part_ = files::create_temporary_beside(target);
        // Failures name the archive the user asked for, not its hidden part.
        writer_ = std::make_unique<ZipWriter>(zip_part_->file, target);
    }

    Writer& writer() { return *writer_; }

    // Completes the output; reports a failure to do so.
    void finish() { writer_->finish(); }

    // Puts a completed archive in its place; the output is kept from now on.
    void commit(const std::filesystem::path& target) {
        writer_.reset();
        if (zip_part_) {
            files::Temporary part = std::move(*zip_part_);
            zip_part_.reset();
            // The part is gone after this whether it succeeds or not.
            files::replace_with(std::move(part), target);
        }
        committed_ = true;
    }

private:
    std::unique_ptr<Writer> writer_;
    std::filesystem::path instance_dir_;
    std::optional<files::Temporary> zip_part_;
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

namespace {

// The location, created when missing, in its canonical form.
std::filesystem::path prepare_root(const std::filesystem::path& location) {
    try {
        std::error_code ec;
        (void)std::filesystem::status(location, ec);
        if (ec) files::create_directories(location);
        return std::filesystem::canonical(location);
    } catch (const std::filesystem::filesystem_error& e) {
        throw errors::InstallerError::from(e);
    }
}

// What the instance is made of, fetched and checked before anything is written.
struct Instance {
    std::string name;
    InstanceValues values;
    std::string lwjgl_url;
    ojson components;
    std::string intermediary_patch;
    std::string game_patch;
};

// Fetches the versions and launch descriptions and fills the templates. Every value from the
// network is checked first; the JSON templates escape them as well, and the instance name
// also names a file.
Instance describe_instance(const ProgressSender& sender, const InstallRequest& request) {
    report(sender, 0.2F, "mmc.info.fetching_version_information");
    auto coordinate = intermediary_coordinate(request.intermediary_version.maven, request.intermediary_version.version);
    if (!coordinate)
        throw errors::InstallerError(i18n::translate("mmc.error.failed_to_retrieve_intermediary_coordinates"));
    auto [lwjgl_url, lwjgl_version] = net::manifest::find_lwjgl_url_version(request.minecraft_version);
    std::uint32_t generation = request.intermediary_generation
                                   ? *request.intermediary_generation
                                   : net::meta::fetch_intermediary_generations().stableIntermediaryGeneration;

    report(sender, 0.4F, "mmc.info.transforming_templates");
    Instance instance;
    instance.lwjgl_url = lwjgl_url;
    instance.values = InstanceValues{request.minecraft_version.id,
                                     request.intermediary_version.version,
                                     *coordinate,
                                     request.loader_version.version,
                                     std::string(net::meta::display_text(request.loader_type)) + " Loader",
                                     request.loader_type == net::meta::LoaderType::Fabric ? "net.fabricmc.fabric-loader"
                                                                                          : "org.quiltmc.quilt-loader",
                                     lwjgl_version,
                                     net::settings().maven_releases_url()};
    const InstanceValues& values = instance.values;
    check_text_value("game version", values.mc_version);
    check_text_value("intermediary version", values.intermediary_ver);
    check_text_value("intermediary coordinate", values.intermediary_maven);
    check_text_value("loader version", values.loader_version);
    check_text_value("LWJGL version", values.lwjgl_version);
    instance.name = client::profile_name(generation, request.loader_type, request.minecraft_version.id);
    text::check_path_component("instance name", instance.name);

    instance.components = component_list(values);
    instance.intermediary_patch = intermediary_patch(values);
    const net::Json loader_json =
        net::meta::fetch_launch_json(request.intermediary_version, request.loader_type, request.loader_version,
                                     request.intermediary_generation, false)
            .second;
    instance.game_patch =
        get_mmc_launch_json(request.minecraft_version, request.intermediary_generation, lwjgl_version, loader_json);
    return instance;
}

// The libraries the service upgrades and the Zelk release, with the patch of each.
struct Libraries {
    std::vector<net::meta::ProfileJsonLibrary> served;
    std::vector<LibraryUpgrade> upgrades;  ///< one per served library, in order
    std::string zelk_version;              ///< empty without Zelk
};

// Looks the libraries up; their uids name files beside our own patches, so none may
// replace another.
Libraries find_libraries(const ProgressSender& sender, const InstallRequest& request, const Instance& instance) {
    report(sender, 0.5F, "mmc.info.fetching_library_information");
    Libraries libraries;
    if (request.include_zelk) {
        libraries.zelk_version = net::maven::get_latest_version("zelk").version;
        // The launcher turns the agent's Maven name into a path below its libraries folder.
        text::check_path_component("the Zelk version", libraries.zelk_version);
    }
    libraries.served =
        net::meta::fetch_profile_libraries(request.intermediary_generation, request.minecraft_version.id);
    const std::string& lwjgl_version = instance.values.lwjgl_version;
    std::set<std::string> patch_names{"net.fabricmc.intermediary", "net.minecraft"};
    if (needs_lwjgl_patch(instance.lwjgl_url)) patch_names.insert(lwjgl_uid(lwjgl_version));
    if (request.include_zelk) patch_names.insert("net.valdrunmc.zelk");
    for (const auto& library : libraries.served) {
        // The launcher makes a path of each library's Maven name, as the server install does.
        (void)server::split_artifact(library.name);
        libraries.upgrades.push_back(split_library_name(library.name));
        if (!patch_names.insert(libraries.upgrades.back().uid).second)
            throw errors::InstallerError(
                fmt::format("The library {} would replace another patch of the instance", text::quoted(library.name)));
    }
    report(sender, 0.6F, "mmc.info.found_library_upgrades",
           {{"num_libraries", std::to_string(libraries.served.size())}});
    return libraries;
}

// Writes every file of the instance.
void write_instance(const ProgressSender& sender, Writer& writer, Instance instance, const Libraries& libraries) {
    const std::string& lwjgl_version = instance.values.lwjgl_version;
    writer.write_file("instance.cfg", instance_cfg(instance.name));
    writer.write_file("valdrun.png", std::span<const std::uint8_t>(ICON_PNG.data(), ICON_PNG.size()));
    writer.create_dir("patches");
    writer.write_file("patches/net.fabricmc.intermediary.json", instance.intermediary_patch);
    writer.write_file("patches/net.minecraft.json", instance.game_patch);

    report(sender, 0.75F, "mmc.info.adding_library_components");
    auto& component_array = instance.components.at("components");
    for (std::size_t i = 0; i < libraries.served.size(); ++i) {
        const auto& u = libraries.upgrades[i];
        writer.write_file("patches/" + u.uid + ".json",
                          library_patch(libraries.served[i].name, libraries.served[i].url, u));
        component_array.push_back(library_component(u.artifact, u.version, u.uid));
    }
    if (needs_lwjgl_patch(instance.lwjgl_url))
        writer.write_file("patches/" + lwjgl_uid(lwjgl_version) + ".json", lwjgl_patch(lwjgl_version));
    if (!libraries.zelk_version.empty()) {
        writer.write_file("patches/net.valdrunmc.zelk.json",
                          zelk_patch(libraries.zelk_version, instance.values.maven_releases_url));
        component_array.push_back(library_component("Zelk", libraries.zelk_version, "net.valdrunmc.zelk"));
    }
    writer.write_file("mmc-pack.json", dump_json(instance.components, 2));
}

}  // namespace

void install(ProgressSender sender, InstallRequest request, Options options) {
    // Made before the output, so that a failed install's leftovers are gone before it ends.
    const files::OwnerHandover handover;
    report(sender, 0.1F, "mmc.info.starting_installation",
           {{"version", text::strip_control_chars(request.minecraft_version.id)},
            {"loader", std::string(net::meta::display_text(request.loader_type))},
            {"loader_version", text::strip_control_chars(request.loader_version.version)},
            {"destination", request.location.string()}});
    const std::filesystem::path root = prepare_root(request.location);
    Instance instance = describe_instance(sender, request);

    Output output;
    const std::filesystem::path instance_path =
        root / (options.generate_instance_zip ? instance.name + ".zip" : instance.name);
    // The clipboard carries text: a path that is not UTF-8 could only be copied changed.
    if (options.copy_profile_path) text::check_utf8("the instance location", instance_path.native());
    // The directory itself is made only once every name has been checked, just before writing.
    std::error_code exists_error;
    if (!options.generate_instance_zip && std::filesystem::exists(instance_path, exists_error))
        throw errors::InstallerError(i18n::translate("mmc.error.instance_already_exists"));

    const Libraries libraries = find_libraries(sender, request, instance);

    if (options.generate_instance_zip) {
        report(sender, 0.65F, "mmc.info.generating_instance_zip");
        output.start_archive(instance_path);
    } else {
        report(sender, 0.65F, "mmc.info.generating_output_files");
        if (!output.start_directory(instance_path))
            throw errors::InstallerError(i18n::translate("mmc.error.instance_already_exists"));
    }
    write_instance(sender, output.writer(), std::move(instance), libraries);
    output.finish();

    if (options.copy_profile_path) {
        try {
            platform::set_clipboard(instance_path.string());
        } catch (const std::exception&) {
            throw errors::InstallerError(i18n::translate("mmc.error.failed_to_copy_path"));
        }
    }
    output.commit(instance_path);
    report(sender, 1.0F, "mmc.info.done");
}

}  // namespace actions::prism_pack
