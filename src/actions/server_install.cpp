// The dedicated server install: libraries in Maven layout, downloaded in one round, then the
// launch archive and the game's server archive.
#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <system_error>
#include <utility>

#include "actions/client.hpp"
#include "actions/download_check.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "net/encoding.hpp"
#include "net/fetch.hpp"
#include "net/manifest.hpp"
#include "net/maven.hpp"
#include "net/meta.hpp"
#include "platform/platform.hpp"
#include "text.hpp"

namespace actions::server {
namespace {

namespace fs = std::filesystem;

/// The loader library: "net.fabricmc", ":", "fabric-loader", ":" anywhere in the name.
constexpr std::string_view LOADER_LIBRARY_MARK = "net.fabricmc:fabric-loader:";
constexpr std::string_view ZELK_ARTIFACT = "zelk";

/// The message arguments that name the install; network text loses its control characters.
std::vector<std::pair<std::string, std::string>> install_arguments(const InstallRequest& request) {
    return {{"version", text::strip_control_chars(request.minecraft_version.id)},
            {"loader", std::string(net::meta::display_text(request.loader_type))},
            {"loader_version", text::strip_control_chars(request.loader_version.version)},
            {"destination", request.location.string()}};
}

errors::InstallerError io_failure(const fs::filesystem_error& e) { return errors::InstallerError::from(e); }

void make_directories(const fs::path& path) { files::create_directories(path); }

/// True when `path`'s metadata can be read (following symbolic links).
bool metadata_readable(const fs::path& path) {
    std::error_code ec;
    return fs::exists(fs::status(path, ec));
}

/// How one download ended, as the install's completion loop sees it.
struct Completion {
    std::optional<std::size_t> index;  ///< the item now in place, by the order it was added
    std::string error;                 ///< otherwise: the failure's message
    bool abnormal = false;             ///< the download ended without a result of its own
};

/// The install's downloads: one round of transfers on a task of its own, started with the
/// libraries; more items join while it runs. Nothing is written before `complete()`; then
/// completions arrive on a queue in the order they happen. `stop` (also on destruction)
/// cancels what is still running and waits until the round has ended, so no file of a
/// cancelled transfer appears afterwards.
class Downloads {
public:
    Downloads(const std::vector<net::DownloadItem>& items, net::MemoryCeiling& ceiling)
        : round_(net::CLIENT, &ceiling) {
        for (const auto& item : items) round_.add(item);
        auto [tx, rx] = platform::channel<Completion>();
        rx_.emplace(std::move(rx));
        task_ = platform::spawn([this, tx = std::move(tx)] {
            try {
                round_.run([&](std::size_t index) { tx.send(Completion{index, {}, false}); });
            } catch (const errors::InstallerError& e) {
                if (!stopped_.load()) tx.send(Completion{std::nullopt, e.message(), false});
            } catch (const std::exception& e) {
                if (!stopped_.load()) tx.send(Completion{std::nullopt, e.what(), true});
            }
        });
    }
    Downloads(const Downloads&) = delete;
    Downloads& operator=(const Downloads&) = delete;
    ~Downloads() { stop(); }

    /// Adds one more transfer; only before `complete()`.
    void add(net::DownloadItem item) { round_.add(std::move(item)); }
    /// Every item is known and checked: files are written from now on.
    void complete() { round_.complete(); }

    /// The next completion; none once the transfers have ended and every completion was taken.
    std::optional<Completion> next() { return rx_->recv(); }

    void stop() {
        stopped_.store(true);
        round_.cancel();
        if (task_.valid()) task_.wait();
    }

private:
    net::DownloadRound round_;
    std::atomic<bool> stopped_{false};
    std::optional<platform::Receiver<Completion>> rx_;
    platform::Task<void> task_;
};

}  // namespace

std::string split_artifact(std::string_view name) {
    const auto parts = text::split(name, ':');
    if (parts.size() != 3 && parts.size() != 4)
        throw errors::InstallerError(
            fmt::format("library name {} is not a Maven name group:artifact:version", text::quoted(name)));
    const std::string what = fmt::format("library name {}: the part", text::quoted(name));
    std::string path;
    for (auto segment : text::split(parts[0], '.')) {
        text::check_path_component(what, segment);
        path.append(segment).append("/");
    }
    for (std::size_t i = 1; i < parts.size(); ++i) text::check_path_component(what, parts[i]);
    const std::string_view artifact = parts[1], version = parts[2];
    path += fmt::format("{}/{}/{}-{}", artifact, version, artifact, version);
    if (parts.size() == 4) path += fmt::format("-{}", parts[3]);  // the classifier
    return path + ".jar";
}

std::string library_address(std::string_view url, std::string_view path) {
    std::string address(url);
    if (address.empty() || address.back() != '/') address += '/';
    return address.append(net::encode_path(path));
}

ServerLaunchPlan read_server_launch_description(const net::Json& description, net::meta::LoaderType loader_type) {
    if (!description.is_object()) throw catalogue_error("server.error.wrong_type_from_endpoint");
    ServerLaunchPlan plan;

    auto text_member = [&](const char* key) {
        auto it = description.find(key);
        if (it == description.end() || !it->is_string())
            throw catalogue_error("server.error.could_not_find_main_class_entry");
        return it->get<std::string>();
    };
    if (loader_type == net::meta::LoaderType::Quilt) {
        plan.launcher_main_class = text_member("launcherMainClass");
    } else {
        plan.loader_main_class = text_member("mainClass");
        plan.launcher_main_class = FABRIC_SERVER_LAUNCHER;
    }

    plan.jvm_args = net::meta::jvm_arguments(description).value_or(std::vector<std::string>{});

    auto libraries = description.find("libraries");
    if (libraries == description.end() || !libraries->is_array()) throw catalogue_error("server.error.no_libraries");
    for (const auto& library : *libraries) {
        auto name = library.is_object() ? library.find("name") : library.end();
        if (!library.is_object() || name == library.end() || !name->is_string())
            throw catalogue_error("server.error.no_library_name");
        auto url = library.find("url");
        if (url == library.end() || !url->is_string()) throw catalogue_error("server.error.no_library_url");
        ServerLibrary entry{name->get<std::string>(), url->get<std::string>()};
        // What the entry says of its archive, where it says it in a usable form.
        if (auto sha1 = library.find("sha1"); sha1 != library.end() && sha1->is_string())
            entry.sha1 = sha1->get<std::string>();
        if (auto size = library.find("size"); size != library.end() && size->is_number_unsigned())
            entry.size = size->get<std::uint64_t>();
        // Every name must make a path inside "libraries" before the first download starts.
        try {
            (void)split_artifact(entry.name);
        } catch (const errors::InstallerError& e) {
            throw catalogue_error("server.error.library_failed", {{"error", e.message()}});
        }
        if (entry.name.find(LOADER_LIBRARY_MARK) != std::string::npos) plan.loader_library = entry.name;
        plan.libraries.push_back(std::move(entry));
    }
    return plan;
}

fs::path download_library(fs::path libraries_dir, std::string name, std::string url) {
    const std::string path = split_artifact(name);
    fs::path destination = libraries_dir / path;
    const std::string address = library_address(url, path);
    net::download_file(address, destination, archive_check(address));
    return destination;
}

void install(ProgressSender sender, InstallRequest request, Options options) {
    install_path(sender, request, options);
    sender.send(1.0F, i18n::translate("server.info.installed", install_arguments(request)));
}

namespace {

// The server directory (already made) in its canonical form, without the loaders' leftover
// caches.
fs::path prepare_server_dir(const fs::path& location) {
    try {
        fs::path canonical = fs::canonical(location);
        for (const char* leftover : {".fabric", ".quilt"})
            if (metadata_readable(canonical / leftover)) fs::remove_all(canonical / leftover);
        return canonical;
    } catch (const fs::filesystem_error& e) {
        throw io_failure(e);
    }
}

// The downloads of every library.
std::vector<net::DownloadItem> library_downloads(const ServerLaunchPlan& plan, const fs::path& libraries_dir) {
    std::vector<net::DownloadItem> items;
    items.reserve(plan.libraries.size() + 1);
    for (const auto& library : plan.libraries) {
        const std::string path = split_artifact(library.name);
        std::string address = library_address(library.url, path);
        net::DownloadCheck check = archive_check(address, {library.sha1, library.size});
        items.push_back({std::move(address), libraries_dir / path, std::move(check),
                         library.size.value_or(net::MAX_ARCHIVE_BYTES)});
    }
    return items;
}

// The download of the newest Zelk release, its version looked up and checked like every
// library name.
net::DownloadItem zelk_download(const fs::path& libraries_dir) {
    const std::string version = net::maven::get_latest_version(std::string(ZELK_ARTIFACT)).version;
    text::check_path_component("the Zelk version", version);
    // What `net::maven::download_latest_release` fetches, here as one of the transfers that
    // the first failure cancels.
    const std::string address = net::maven::latest_release_address(ZELK_ARTIFACT);
    return {address, libraries_dir / fmt::format("net/valdrunmc/zelk/zelk-{}.jar", version), archive_check(address)};
}

// Reports each completion of `downloads`, whose set `items` is complete; the first failure
// cancels the rest. Returns the paths in the order they completed.
std::vector<fs::path> download_all(const ProgressSender& sender, Downloads& downloads,
                                   const std::vector<net::DownloadItem>& items) {
    const std::size_t lib_count = items.size();
    std::vector<fs::path> downloaded;
    while (downloaded.size() < lib_count) {
        std::optional<Completion> done = downloads.next();
        if (!done || done->abnormal) {
            downloads.stop();
            throw catalogue_error("server.error.libraries_failed",
                                  {{"error", done ? done->error : "a download ended without a result"}});
        }
        if (!done->index) {
            downloads.stop();
            throw catalogue_error("server.error.library_failed", {{"error", done->error}});
        }
        const fs::path& path = items.at(*done->index).path;
        downloaded.push_back(path);
        const std::string name = path.has_filename() ? text::utf8_lossy(path.filename().string()) : "??.jar";
        const float fraction = static_cast<float>(downloaded.size()) / static_cast<float>(lib_count) * 0.5F + 0.2F;
        sender.send(fraction,
                    i18n::translate("server.info.downloaded_library", {{"name", name},
                                                                       {"num", std::to_string(downloaded.size())},
                                                                       {"lib_count", std::to_string(lib_count)}}));
    }
    sender.send(
        0.8F, i18n::translate("server.info.downloaded_libraries", {{"lib_count", std::to_string(downloaded.size())}}));
    return downloaded;
}

}  // namespace

files::Descriptor lock_server_folder(const ProgressSender& sender, const fs::path& location) {
    if (!metadata_readable(location)) make_directories(location);
    std::error_code ec;
    fs::path canonical = fs::canonical(location, ec);
    if (ec) throw errors::io_error("failed to resolve", location, ec);
    return lock_folder(sender, 0.1F, canonical);
}

void install_path(ProgressSender sender, const InstallRequest& request, const Options& options) {
    const files::OwnerHandover handover;
    const files::Descriptor lock = lock_server_folder(sender, request.location);
    install_path_locked(std::move(sender), request, options);
}

void install_path_locked(ProgressSender sender, const InstallRequest& request, const Options& options) {
    sender.send(0.1F, i18n::translate("server.info.starting_installation", install_arguments(request)));
    const fs::path canonical = prepare_server_dir(request.location);

    // The profile id that comes with the launch description is not needed here.
    const net::Json description =
        net::meta::fetch_launch_json(request.intermediary_version, request.loader_type, request.loader_version,
                                     request.intermediary_generation, true)
            .second;
    sender.send(0.2F, i18n::translate("server.info.installing_libraries"));
    ServerLaunchPlan plan = read_server_launch_description(description, request.loader_type);

    // Every library downloads at once while the Zelk version is looked up. Nothing is written
    // before that version has been checked: the round holds what arrives until its set is
    // complete.
    // One ceiling over every body this install holds in memory: the libraries arrive at once and
    // wait for the set to be complete, each freed once written, and the game's archive follows.
    net::MemoryCeiling ceiling(download_ceiling());
    const fs::path libraries_dir = canonical / "libraries";
    std::vector<net::DownloadItem> items = library_downloads(plan, libraries_dir);
    Downloads downloads(items, ceiling);
    std::optional<fs::path> zelk_destination;
    if (request.include_zelk) {
        items.push_back(zelk_download(libraries_dir));
        zelk_destination = items.back().path;
        downloads.add(items.back());
    }
    downloads.complete();
    const std::vector<fs::path> downloaded = download_all(sender, downloads, items);

    // The loader library names the class that starts a Fabric server.
    if (plan.loader_library)
        plan.launcher_main_class =
            read_jar_manifest_attribute(libraries_dir / split_artifact(*plan.loader_library), "Main-Class");

    // The game's own server archive.
    if (options.download_minecraft_server) {
        sender.send(0.9F, i18n::translate("server.info.downloading_server_jar"));
        net::manifest::VersionDownload server = net::manifest::fetch_version_download(request.minecraft_version, true);
        net::download_file(server.url, canonical / "server.jar",
                           archive_check(server.url, {server.sha1, std::uint64_t{server.size}}), server.size, &ceiling);
    }

    // The launch archive is what `run` takes for a complete install, so it is put in place
    // last: an install that fails or is stopped before leaves none naming this version.
    if (!metadata_readable(canonical)) make_directories(canonical);
    create_launch_jar(request.minecraft_version, canonical, request.loader_type, plan.loader_main_class,
                      plan.launcher_main_class, downloaded, zelk_destination, std::move(plan.jvm_args));
}

}  // namespace actions::server
