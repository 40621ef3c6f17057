#include "actions/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <initializer_list>
#include <optional>
#include <system_error>

#include "actions/download_check.hpp"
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

// The whole profiles file; any failure to read it (not a regular file, a permission, an I/O
// error) is the catalogue's read error.
std::string read_profiles_file(const std::filesystem::path& path) {
    try {
        return files::read_regular_file(path);
    } catch (const errors::InstallerError&) {
        throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");
    }
}

struct NamedItem {
    std::string_view what;
    std::string name;
};

// Every name fits the limit of the file system that holds `dir`, checked before the old
// folders go: a name that does not would fail only after they were removed.
void check_name_lengths(const std::filesystem::path& dir, std::initializer_list<NamedItem> items) {
    errno = 0;
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    if (limit < 0) return;  // no limit, or none that can be learnt: the writes will tell
    for (const auto& item : items) {
        if (item.name.size() <= static_cast<std::size_t>(limit)) continue;
        throw errors::InstallerError(
            fmt::format("{} {} cannot be a file name: it is {} bytes long, the file system "
                        "allows {}",
                        item.what, text::quoted(item.name), item.name.size(), limit));
    }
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

namespace {

// The profiles file an update changes: the Store file when present, else the plain one.
std::filesystem::path choose_profiles_file(const std::filesystem::path& location) {
    std::filesystem::path path = location / STORE_PROFILES_FILE;
    if (exists_no_throw(path)) return path;
    path = location / PROFILES_FILE;
    if (exists_no_throw(path)) return path;
    throw catalogue_error("client.error.could_not_find_launcher_profiles_json");
}

// Where the profiles file really lives: the rewrite follows a link at `path`, so the directory
// that must be writable, and that is locked, is the one of the file it leads to.
std::filesystem::path resolved(const std::filesystem::path& path) {
    std::error_code ec;
    auto real = std::filesystem::canonical(path, ec);
    return ec ? path : real;
}

// The profiles file as a document of the right shape.
Json read_profiles(const std::filesystem::path& path) {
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
    if (!document["profiles"].is_object()) throw catalogue_error("client.error.profiles_not_an_object");
    return document;
}

// Refuses to rewrite a profiles file its owner made read-only (no write bit, which holds for
// root as well), one this user may not write, or one in a directory that cannot take the new
// file; the error is the one a write of `path` would give.
void check_profiles_writable(const std::filesystem::path& path) {
    const std::filesystem::path real = resolved(path);
    auto refuse = [&](int code) {
        return errors::io_error("failed to write", path, std::error_code(code, std::generic_category()));
    };
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0) throw refuse(errno);
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw refuse(EACCES);
    if (::geteuid() != 0 && ::faccessat(AT_FDCWD, real.c_str(), W_OK, AT_EACCESS) != 0) throw refuse(errno);
    if (::faccessat(AT_FDCWD, real.parent_path().c_str(), W_OK, AT_EACCESS) != 0) throw refuse(errno);
}

// Points the profile `name` of `document` at `version_id`, adding the profile when missing.
void set_profile(Json& document, const std::string& name, const std::string& version_id) {
    Json& profiles = document["profiles"];
    auto existing = profiles.find(name);
    if (existing != profiles.end()) {
        if (!existing->is_object()) throw catalogue_error("client.error.cannot_update_profile", {{"name", name}});
        (*existing)["lastVersionId"] = version_id;
        return;
    }
    Json profile = Json::object();
    profile["name"] = name;
    profile["type"] = "custom";
    profile["created"] = format_rfc3339(std::chrono::system_clock::now());
    profile["lastUsed"] = format_rfc3339(std::chrono::system_clock::now());
    profile["icon"] = get_icon_string();
    profile["lastVersionId"] = version_id;
    profiles[name] = std::move(profile);
}

// Everything the rewrite of the profiles file will need, checked without writing: the file
// reads, has the right shape, takes the profile and may be written.
void check_profiles(const std::filesystem::path& path, const std::string& name, const std::string& version_id) {
    Json document = read_profiles(path);
    set_profile(document, name, version_id);
    check_profiles_writable(path);
}

// Reads the profiles file (again: the lock holder may not be its only writer), sets the profile
// and writes the file back through a temporary one. The caller holds the lock.
void rewrite_profiles(const std::filesystem::path& path, const std::string& name, const std::string& version_id) {
    Json document = read_profiles(path);
    set_profile(document, name, version_id);
    check_profiles_writable(path);
    std::string output;
    try {
        output = json_io::dump(document);
    } catch (const Json::exception& e) {
        throw errors::InstallerError::from(e);
    }
    // Users keep this file elsewhere and link to it: the file behind the link is updated.
    files::replace_atomically(files::followed(path), output);
}

// Keeps other installs from changing the profiles file at `path` while the returned handle lives.
files::Descriptor lock_profiles(const std::filesystem::path& path) {
    return files::lock_directory(resolved(path).parent_path(), PROFILES_LOCK_WAIT);
}

}  // namespace

void update_profiles(std::filesystem::path location, std::string version_id,
                     net::manifest::MinecraftVersion minecraft_version, net::meta::LoaderType loader_type,
                     std::uint32_t intermediary_generation) {
    const std::filesystem::path path = choose_profiles_file(location);
    const files::Descriptor lock = lock_profiles(path);
    rewrite_profiles(path, profile_name(intermediary_generation, loader_type, minecraft_version.id), version_id);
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
    if (loader_id == vanilla_name)
        throw errors::InstallerError(
            fmt::format("loader version folder {} cannot be the game version folder as well", text::quoted(loader_id)));

    sender.send(0.6F, i18n::translate("client.info.setting_up_destination"));
    const auto versions_dir = request.location / "versions";
    const auto vanilla_dir = versions_dir / vanilla_name;
    const auto loader_dir = versions_dir / loader_id;
    check_name_lengths(exists_no_throw(versions_dir) ? versions_dir : request.location,
                       {{"game version folder", vanilla_name},
                        {"game version file", vanilla_name + ".json"},
                        {"loader version folder", loader_id},
                        {"loader version file", loader_id + ".json"}});

    // Downloaded and checked before the disk is touched, so a failed or refused download leaves
    // the old folders.
    net::Bytes zelk;
    if (request.include_zelk) {
        zelk = net::maven::get_latest_release_file("zelk");
        check_archive(net::maven::latest_release_address("zelk"),
                      std::string_view(reinterpret_cast<const char*>(zelk.data()), zelk.size()));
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

    // The profiles file is locked and checked before the first removal, so that a file the
    // update could not read or write fails the install while the old folders are still whole;
    // the lock also keeps a parallel install of the same folders out.
    std::optional<std::filesystem::path> profiles_path;
    files::Descriptor profiles_lock;
    std::string name;
    if (options.generate_profile) {
        profiles_path = choose_profiles_file(request.location);
        profiles_lock = lock_profiles(*profiles_path);
        name = profile_name(resolved_generation, request.loader_type, request.minecraft_version.id);
        check_profiles(*profiles_path, name, loader_id);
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

    if (profiles_path) rewrite_profiles(*profiles_path, name, loader_id);

    sender.send(1.0F, i18n::translate("client.info.done"));
}

}  // namespace actions::client
