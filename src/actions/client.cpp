#include "actions/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "assets.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "net/maven.hpp"
#include "text.hpp"

namespace actions::client {

namespace {

using Json = net::Json;

bool exists_no_throw(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// The whole profiles file; any failure to read it (a directory, a permission, an I/O error)
// is the catalogue's read error.
std::string read_profiles_file(const std::filesystem::path& path) {
    files::Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Pure helpers

std::string profile_name(std::uint32_t intermediary_generation, net::meta::LoaderType loader_type,
                         std::string_view game_version) {
    return fmt::format("Valdrun Gen{} {} {}", intermediary_generation, net::meta::display_text(loader_type),
                       game_version);
}

std::string format_rfc3339(std::chrono::sys_time<std::chrono::nanoseconds> time) {
    using namespace std::chrono;
    auto day = floor<days>(time);
    year_month_day date{day};
    hh_mm_ss<nanoseconds> clock{time - day};
    std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(date.year()),
                                   static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                                   clock.hours().count(), clock.minutes().count(), clock.seconds().count());
    auto nanos = clock.subseconds().count();
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0)
            text += fmt::format(".{:03}", nanos / 1'000'000);
        else if (nanos % 1'000 == 0)
            text += fmt::format(".{:06}", nanos / 1'000);
        else
            text += fmt::format(".{:09}", nanos);
    }
    return text + "Z";
}

std::string base64_unpadded(std::span<const std::uint8_t> bytes) {
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        out += ALPHABET[v >> 6 & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        std::uint32_t v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += ALPHABET[v >> 18 & 63];
        out += ALPHABET[v >> 12 & 63];
        if (rest == 2) out += ALPHABET[v >> 6 & 63];
    }
    return out;
}

void add_agent_argument(Json& launch_json, const std::string& argument) {
    if (!launch_json.is_object()) return;
    if (!launch_json.contains("arguments")) launch_json["arguments"] = Json::object();
    Json& arguments = launch_json["arguments"];
    if (!arguments.is_object()) return;
    if (!arguments.contains("jvm")) arguments["jvm"] = Json::array();
    Json& jvm = arguments["jvm"];
    if (!jvm.is_array()) return;
    jvm.insert(jvm.begin(), argument);
}

// ---------------------------------------------------------------------------------------------
// The profiles file

std::string get_icon_string() { return "data:image/png;base64," + base64_unpadded(ICON_PNG); }

void update_profiles(std::filesystem::path location, std::string version_id,
                     net::manifest::MinecraftVersion minecraft_version, net::meta::LoaderType loader_type,
                     std::uint32_t intermediary_generation) {
    std::filesystem::path path = location / STORE_PROFILES_FILE;
    if (!exists_no_throw(path)) {
        path = location / PROFILES_FILE;
        if (!exists_no_throw(path)) throw catalogue_error("client.error.could_not_find_launcher_profiles_json");
    }

    std::string text = read_profiles_file(path);
    if (!text::is_valid_utf8(text)) throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");

    Json document;
    try {
        // Members the update does not touch are written back with their numbers as written.
        document = json_io::parse(text, {.keep_number_text = true});
    } catch (const json_io::ParseError&) {
        throw catalogue_error("client.error.failed_to_parse_launcher_profiles_json");
    }
    if (!document.is_object() || !document.contains("profiles"))
        throw catalogue_error("client.error.invalid_launcher_profiles_json");
    Json& profiles = document["profiles"];
    if (!profiles.is_object()) throw catalogue_error("client.error.profiles_not_an_object");

    const std::string name = profile_name(intermediary_generation, loader_type, minecraft_version.id);
    auto existing = profiles.find(name);
    if (existing != profiles.end()) {
        if (!existing->is_object()) throw catalogue_error("client.error.cannot_update_profile", {{"name", name}});
        (*existing)["lastVersionId"] = version_id;
    } else {
        Json profile = Json::object();
        profile["name"] = name;
        profile["type"] = "custom";
        profile["created"] = format_rfc3339(std::chrono::system_clock::now());
        profile["lastUsed"] = format_rfc3339(std::chrono::system_clock::now());
        profile["icon"] = get_icon_string();
        profile["lastVersionId"] = version_id;
        profiles[name] = std::move(profile);
    }

    std::string output;
    try {
        output = json_io::dump(document);
    } catch (const Json::exception& e) {
        throw errors::InstallerError::from(e);
    }
    files::replace_atomically(path, output);
}

// ---------------------------------------------------------------------------------------------
// The install

void install(ProgressSender sender, InstallRequest request, Options options) {
    if (!exists_no_throw(request.location))
        throw catalogue_error("client.error.directory_does_not_exist", {{"dir", text::path_text(request.location)}});

    sender.send(0.2F, i18n::translate("client.info.installation_start",
                                      {{"version", request.minecraft_version.id},
                                       {"loader", std::string(net::meta::display_text(request.loader_type))},
                                       {"loader_version", request.loader_version.version},
                                       {"destination", text::path_text(request.location)}}));

    // Only the profile name needs the generation; the fetches below get it as it was given.
    std::uint32_t resolved_generation = 0;
    if (options.generate_profile) {
        resolved_generation = request.intermediary_generation
                                  ? *request.intermediary_generation
                                  : net::meta::fetch_intermediary_generations().stableIntermediaryGeneration;
    }

    sender.send(0.4F, i18n::translate("client.info.fetching_launch_jsons"));
    auto [vanilla_name, vanilla_json] =
        net::manifest::fetch_launch_json(request.minecraft_version, request.intermediary_generation);
    auto [loader_id, loader_json] =
        net::meta::fetch_launch_json(request.intermediary_version, request.loader_type, request.loader_version,
                                     request.intermediary_generation, false);
    // Both names come from the network and name folders that are about to be removed.
    text::check_path_component("game version folder", vanilla_name);
    text::check_path_component("loader version folder", loader_id);

    sender.send(0.6F, i18n::translate("client.info.setting_up_destination"));
    const auto versions_dir = request.location / "versions";
    const auto vanilla_dir = versions_dir / vanilla_name;
    const auto loader_dir = versions_dir / loader_id;

    // Downloaded before the disk is touched, so a failed download leaves the old folders.
    net::Bytes zelk;
    if (request.include_zelk) {
        zelk = net::maven::get_latest_release_file("zelk");
        // The launcher starts the game in its own working directory, so the agent path must
        // not depend on where the installer was started.
        std::error_code ec;
        auto base = std::filesystem::canonical(request.location, ec);
        if (ec) base = std::filesystem::absolute(request.location, ec);
        if (ec) throw errors::io_error("failed to resolve", request.location, ec);
        // JSON text holds only UTF-8: a location that is not is refused before anything changes.
        text::check_utf8("the location", base.native());
        const auto zelk_path = base / "versions" / loader_id / "zelk.jar";
        add_agent_argument(loader_json, "-javaagent:" + zelk_path.string());
    }
    std::string loader_text;
    try {
        loader_text = loader_json.dump();
    } catch (const Json::exception& e) {
        throw errors::InstallerError::from(e);
    }

    for (const auto& dir : {vanilla_dir, loader_dir}) {
        std::error_code ec;
        if (!std::filesystem::exists(std::filesystem::symlink_status(dir, ec)) || ec) continue;
        std::filesystem::remove_all(dir, ec);
        if (ec) throw errors::io_error("failed to remove", dir, ec);
    }

    DirectoryWriter writer(versions_dir);
    sender.send(0.8F, i18n::translate("client.info.creating_files"));
    writer.create_dir(vanilla_name);
    writer.create_dir(loader_id);

    if (request.include_zelk) writer.write_file(loader_id + "/zelk.jar", std::span<const std::uint8_t>(zelk));
    writer.write_file(vanilla_name + "/" + vanilla_name + ".json", vanilla_json);
    writer.write_file(loader_id + "/" + loader_id + ".json", loader_text);

    if (options.generate_profile)
        update_profiles(request.location, loader_id, request.minecraft_version, request.loader_type,
                        resolved_generation);

    sender.send(1.0F, i18n::translate("client.info.done"));
}

}  // namespace actions::client
