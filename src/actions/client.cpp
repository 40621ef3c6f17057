#include "actions/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

#include "assets.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "net/maven.hpp"
#include "text.hpp"

namespace actions::client {

namespace {

using Json = net::Json;

std::error_code last_error() { return {errno, std::generic_category()}; }

bool exists_no_throw(const std::filesystem::path& path) {
    std::error_code ec;
    auto status = std::filesystem::status(path, ec);
    return !ec && std::filesystem::exists(status);
}

// A path as people read it: its bytes as UTF-8, anything else replaced.
std::string shown(const std::filesystem::path& path) { return text::utf8_lossy(path.native()); }

errors::InstallerError catalogue_error(std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& arguments = {}) {
    return errors::InstallerError(i18n::translate(key, arguments));
}

// The length of the UTF-8 sequence at `at` when it is well formed, else the length of its
// longest well-formed prefix as a negative number (at least one byte is always consumed).
// Writes `text` over `path` without ever truncating it: a temporary file beside it is
// written in full and then renamed over it, so a failure leaves the old file whole. The old
// file's permission bits are kept; a symbolic link is followed, not replaced.
void replace_file(const std::filesystem::path& path, std::string_view text) {
    std::filesystem::path target = path;
    std::error_code ec;
    if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
        target = std::filesystem::canonical(path, ec);
        if (ec) throw errors::io_error("failed to resolve", path, ec);
    }
    struct stat old {};
    bool had_mode = ::stat(target.c_str(), &old) == 0;

    std::random_device seed;
    std::mt19937_64 random(seed());
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        temp = target;
        temp += fmt::format(".{:016x}.tmp", random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw errors::io_error("failed to create", temp, last_error());

    auto fail = [&](std::string_view what, std::error_code code) {
        if (fd >= 0) ::close(fd);
        ::unlink(temp.c_str());
        return errors::io_error(what, temp, code);
    };
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail("failed to write", last_error());
        }
        done += static_cast<std::size_t>(n);
    }
    if (had_mode && ::fchmod(fd, old.st_mode & 07777) != 0) throw fail("failed to set permissions of", last_error());
    if (::fsync(fd) != 0) throw fail("failed to write", last_error());
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) throw fail("failed to write", last_error());
    if (::rename(temp.c_str(), target.c_str()) != 0) {
        auto code = last_error();
        ::unlink(temp.c_str());
        throw errors::io_error("failed to replace", target, code);
    }
}

// The whole profiles file; any failure to read it (a directory, a permission, an I/O error)
// is the catalogue's read error.
std::string read_profiles_file(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            throw catalogue_error("client.error.failed_to_read_launcher_profiles_json");
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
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
    replace_file(path, output);
}

// ---------------------------------------------------------------------------------------------
// The install

void install(ProgressSender sender, net::manifest::MinecraftVersion minecraft_version,
             net::meta::IntermediaryVersion intermediary_version, net::meta::LoaderType loader_type,
             net::meta::LoaderVersion loader_version, std::optional<std::uint32_t> intermediary_generation,
             std::filesystem::path location, bool generate_profile, bool include_zelk) {
    if (!exists_no_throw(location))
        throw catalogue_error("client.error.directory_does_not_exist", {{"dir", shown(location)}});

    sender.send(0.2F, i18n::translate("client.info.installation_start",
                                      {{"version", minecraft_version.id},
                                       {"loader", std::string(net::meta::display_text(loader_type))},
                                       {"loader_version", loader_version.version},
                                       {"destination", shown(location)}}));

    // Only the profile name needs the generation; the fetches below get it as it was given.
    std::uint32_t resolved_generation = 0;
    if (generate_profile) {
        resolved_generation = intermediary_generation
                                  ? *intermediary_generation
                                  : net::meta::fetch_intermediary_generations().stableIntermediaryGeneration;
    }

    sender.send(0.4F, i18n::translate("client.info.fetching_launch_jsons"));
    auto [vanilla_name, vanilla_json] = net::manifest::fetch_launch_json(minecraft_version, intermediary_generation);
    auto [loader_id, loader_json] =
        net::meta::fetch_launch_json(intermediary_version, loader_type, loader_version, intermediary_generation, false);
    // Both names come from the network and name folders that are about to be removed.
    text::check_path_component("game version folder", vanilla_name);
    text::check_path_component("loader version folder", loader_id);

    sender.send(0.6F, i18n::translate("client.info.setting_up_destination"));
    const auto versions_dir = location / "versions";
    const auto vanilla_dir = versions_dir / vanilla_name;
    const auto loader_dir = versions_dir / loader_id;

    // Downloaded before the disk is touched, so a failed download leaves the old folders.
    net::Bytes zelk;
    if (include_zelk) zelk = net::maven::get_latest_release_file("zelk");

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

    if (include_zelk) {
        writer.write_file(loader_id + "/zelk.jar", std::span<const std::uint8_t>(zelk));
        // The launcher starts the game in its own working directory, so the agent path must
        // not depend on where the installer was started.
        std::error_code ec;
        auto base = std::filesystem::canonical(location, ec);
        if (ec) base = std::filesystem::absolute(location, ec);
        if (ec) throw errors::io_error("failed to resolve", location, ec);
        const auto zelk_path = base / "versions" / loader_id / "zelk.jar";
        add_agent_argument(loader_json, "-javaagent:" + zelk_path.string());
    }

    writer.write_file(vanilla_name + "/" + vanilla_name + ".json", vanilla_json);
    std::string loader_text;
    try {
        loader_text = loader_json.dump();
    } catch (const Json::exception& e) {
        throw errors::InstallerError::from(e);
    }
    writer.write_file(loader_id + "/" + loader_id + ".json", loader_text);

    if (generate_profile) update_profiles(location, loader_id, minecraft_version, loader_type, resolved_generation);

    sender.send(1.0F, i18n::translate("client.info.done"));
}

}  // namespace actions::client
