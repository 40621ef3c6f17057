#include "actions/client.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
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

// The immutable or append-only flag of the open file or folder `file`, as words for a message;
// empty when neither is set or the file system keeps no such flags.
std::string_view change_flag(const files::Descriptor& file) {
    int flags = 0;
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return {};
    if ((flags & FS_IMMUTABLE_FL) != 0) return "immutable";
    if ((flags & FS_APPEND_FL) != 0) return "append-only";
    return {};
}

// Refuses to rewrite a profiles file its owner made read-only (no write bit, which holds for
// root as well), one that cannot be opened for writing (this user may not, or it is immutable
// or append-only, which stops root too), or one in a folder that cannot take the new file (no
// write permission, or immutable or append-only: the rename into it would fail). The error is
// the one a write of `path` would give, or names the flag that stands in the way.
void check_profiles_writable(const std::filesystem::path& path) {
    const std::filesystem::path real = resolved(path);
    auto refuse = [&](int code) {
        return errors::io_error("failed to write", path, std::error_code(code, std::generic_category()));
    };
    struct stat info {};
    if (::stat(real.c_str(), &info) != 0) throw refuse(errno);
    if (!S_ISREG(info.st_mode))
        throw errors::InstallerError(fmt::format("failed to write {}: not a regular file", path.string()));
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) throw refuse(EACCES);
    // Opening for writing, without truncating, asks the file system itself; it never blocks
    // and never takes a terminal.
    const files::Descriptor file(::open(real.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file) {
        const int error = errno;
        if (error == EPERM) {
            const std::string_view flag =
                change_flag(files::Descriptor(::open(real.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC)));
            if (!flag.empty())
                throw errors::InstallerError(fmt::format("failed to write {}: the file is {}", path.string(), flag));
        }
        throw refuse(error);
    }
    if (::fstat(file.get(), &info) != 0) throw refuse(errno);
    if (!S_ISREG(info.st_mode))
        throw errors::InstallerError(fmt::format("failed to write {}: not a regular file", path.string()));
    const std::filesystem::path folder = real.parent_path();
    // The flag first: the access check of an immutable folder only says "Operation not permitted".
    const std::string_view flag =
        change_flag(files::Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
    if (!flag.empty())
        throw errors::InstallerError(
            fmt::format("failed to write {}: its folder {} is {}", path.string(), folder.string(), flag));
    if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) != 0) throw refuse(errno);
}

// Refuses, naming the flag, a folder that an immutable or append-only flag keeps from changing:
// `what` ("write", "replace") is what the install would fail to do to it. A folder that is
// missing or cannot be opened, or a file system that keeps no flags, passes.
void check_folder_flag(const std::filesystem::path& folder, std::string_view what) {
    const std::string_view flag =
        change_flag(files::Descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    if (!flag.empty())
        throw errors::InstallerError(fmt::format("failed to {} {}: the folder is {}", what, folder.string(), flag));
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

// The folder whose lock guards the profiles file at `path`.
std::filesystem::path profiles_lock_folder(const std::filesystem::path& path) { return resolved(path).parent_path(); }

// Keeps other installs from changing the profiles file at `path` while the returned handle lives.
files::Descriptor lock_profiles(const ProgressSender& sender, float fraction, const std::filesystem::path& path) {
    return lock_folder(sender, fraction, profiles_lock_folder(path));
}

// True when `a` and `b` are one folder.
bool same_folder(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::error_code ec;
    return std::filesystem::equivalent(a, b, ec) && !ec;
}

// Writes `bytes` as the new file `name` of the folder `dir` being filled, flushed to disk;
// failures name `shown`, where the file will be.
void write_new_file(const files::TemporaryDirectory& dir, const std::string& name, std::string_view bytes,
                    const std::filesystem::path& shown) {
    files::Descriptor file(::openat(dir.dir.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (!file) throw errors::io_error("failed to create", shown, files::last_error());
    files::write_all(file, bytes, shown);
    if (::fsync(file.get()) != 0) throw errors::io_error("failed to write", shown, files::last_error());
    files::give_to_folder_owner(file, dir.dir, shown);
    file.close(shown);
}

}  // namespace

void update_profiles(std::filesystem::path location, std::string version_id,
                     net::manifest::MinecraftVersion minecraft_version, net::meta::LoaderType loader_type,
                     std::uint32_t intermediary_generation) {
    const std::filesystem::path path = choose_profiles_file(location);
    const files::Descriptor lock = files::lock_directory(profiles_lock_folder(path), lock_wait());
    rewrite_profiles(path, profile_name(intermediary_generation, loader_type, minecraft_version.id), version_id);
}

// ---------------------------------------------------------------------------------------------
// The install

void install(ProgressSender sender, InstallRequest request, Options options) {
    const files::OwnerHandover handover;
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

    // The profiles file is checked before anything is made or written, so that a file the
    // update could not read or write fails the install while the old folders are still whole;
    // checked again once it is locked.
    std::optional<std::filesystem::path> profiles_path;
    std::string name;
    if (options.generate_profile) {
        profiles_path = choose_profiles_file(request.location);
        name = profile_name(resolved_generation, request.loader_type, request.minecraft_version.id);
        check_profiles(*profiles_path, name, loader_id);
    }

    // A flag that stops the replacement is found before anything is made there.
    if (exists_no_throw(versions_dir)) {
        check_folder_flag(versions_dir, "write");
        for (const auto* dir : {&vanilla_dir, &loader_dir}) check_folder_flag(*dir, "replace");
    } else {
        check_folder_flag(request.location, "write");
    }

    // One install at a time changes these version folders: the lock of the versions folder is
    // held for the rest of the install, whether or not a profile is written. The profiles file's
    // own lock comes second, always in that order; when the profiles file lives in the versions
    // folder itself, the one lock held already guards it.
    files::create_directories(versions_dir);
    const files::Descriptor versions_lock = lock_folder(sender, 0.6F, versions_dir);
    // What a replacement stopped half-way left is put right before anything else changes.
    for (const auto* dir : {&vanilla_dir, &loader_dir}) files::restore_set_aside(*dir);
    files::Descriptor profiles_lock;
    if (profiles_path) {
        if (!same_folder(profiles_lock_folder(*profiles_path), versions_dir))
            profiles_lock = lock_profiles(sender, 0.6F, *profiles_path);
        check_profiles(*profiles_path, name, loader_id);
    }

    // Each version folder is written complete under a hidden temporary name beside the old one
    // (such names always fit where the folder's own name does) and only then takes its place:
    // a failed write (a full disk) leaves the old folders as they were.
    sender.send(0.8F, i18n::translate("client.info.creating_files"));
    std::optional<files::TemporaryDirectory> new_vanilla;
    std::optional<files::TemporaryDirectory> new_loader;
    // Whatever ends the install, no temporary folder of it stays; one handed to
    // `replace_directory_with` is that call's own to remove.
    struct Discard {
        std::optional<files::TemporaryDirectory>& vanilla;
        std::optional<files::TemporaryDirectory>& loader;
        ~Discard() {
            for (const auto* made : {&vanilla, &loader})
                if (*made) files::discard_temporary_directory((*made)->path);
        }
    } discard{new_vanilla, new_loader};
    auto hand_over = [](std::optional<files::TemporaryDirectory>& made) {
        files::TemporaryDirectory taken = std::move(*made);
        made.reset();
        return taken;
    };
    new_vanilla = files::create_temporary_directory_beside(vanilla_dir);
    new_loader = files::create_temporary_directory_beside(loader_dir);
    if (request.include_zelk)
        write_new_file(*new_loader, "zelk.jar",
                       std::string_view(reinterpret_cast<const char*>(zelk.data()), zelk.size()),
                       loader_dir / "zelk.jar");
    write_new_file(*new_vanilla, vanilla_name + ".json", vanilla_json, vanilla_dir / (vanilla_name + ".json"));
    write_new_file(*new_loader, loader_id + ".json", loader_text, loader_dir / (loader_id + ".json"));
    files::replace_directory_with(hand_over(new_vanilla), vanilla_dir);
    files::replace_directory_with(hand_over(new_loader), loader_dir);

    if (profiles_path) rewrite_profiles(*profiles_path, name, loader_id);

    sender.send(1.0F, i18n::translate("client.info.done"));
}

}  // namespace actions::client
