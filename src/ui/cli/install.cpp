/*
 * Runs a command-line install on a spawned task while the calling thread draws its progress.
 * `install` opens a progress channel and moves the sender into the task running `do_install`, then
 * drives `show_progress` with the receiver until the task ends. `do_install` checks the `client`,
 * `server` and `prism` subcommands in that order, builds an `InstallRequest` through `resolve`,
 * sends its notes and hands the sender to the chosen installer. Errors thrown inside the task come
 * back to the caller through `task.get()`.
 */
#include "ui/cli/install.hpp"

#include <chrono>

#include "actions/client.hpp"
#include "actions/prism_pack.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "net/meta.hpp"
#include "text.hpp"
#include "ui/cli/resolve.hpp"

namespace ui::cli {
namespace {

// How long the progress loop waits for a pair or the task's end before looking again.
constexpr std::chrono::milliseconds WAIT_LIMIT{100};
// Redraw interval of the steady tick, separate from progress pairs, so the bar is redrawn while a
// step sends nothing.
constexpr std::chrono::milliseconds TICK{100};

// The game version is resolved first, so a bad --minecraft-version is reported before any loader
// release is fetched. The releases come from the generation the version information was fetched
// for. `releases[loader_type]` picks that family's list. A missing --dir gives an empty path, and
// --exclude-zelk is inverted into `include_zelk`.
actions::InstallRequest resolve(const Matches& matches, bool for_server) {
    auto [minecraft_version, intermediary_version, information] = get_minecraft_version(matches, for_server);
    net::meta::LoaderType loader_type = get_loader_type(matches);
    auto releases = net::meta::fetch_loader_versions(information.intermediary_generation);
    net::meta::LoaderVersion loader_version = get_loader_version(matches, releases[loader_type]);
    return actions::InstallRequest{std::move(minecraft_version),
                                   std::move(intermediary_version),
                                   loader_type,
                                   std::move(loader_version),
                                   matches.get_u32("gen"),
                                   matches.get_path("dir").value_or(std::filesystem::path()),
                                   !matches.get_flag("exclude-zelk")};
}

}  // namespace

// Each pass takes the text up to the next space, or all of it when none is left, since `substr`
// with npos takes the rest. It then drops that part and the space. For example, "-Xmx2G -Xms1G"
// gives "-Xmx2G", then "-Xms1G" with no space left.
std::vector<std::string> split_java_args(std::string_view text) {
    std::vector<std::string> items;
    for (;;) {
        auto space = text.find(' ');
        items.emplace_back(text.substr(0, space));
        if (space == std::string_view::npos) return items;
        text.remove_prefix(space + 1);
    }
}

void print_note_excluding_zelk(const actions::ProgressSender& sender) { sender.send(0.0F, "Not installing Zelk."); }

// Only the first subcommand found is installed. The notes are sent before the installer starts, so
// they come before any installer output. --generate-profile, --download-minecraft and
// --generate-zip default to true when absent, and --copy-profile-path defaults to false.
InstallationResult do_install(Matches matches, actions::ProgressSender sender) {
    if (const Matches* client = matches.subcommand_matches("client")) {
        actions::InstallRequest request = resolve(*client, false);
        actions::client::Options options{.generate_profile = client->get_bool("generate-profile").value_or(true)};
        if (!options.generate_profile) sender.send(0.0F, "Not generating profile entry.");
        if (!request.include_zelk) print_note_excluding_zelk(sender);
        actions::client::install(std::move(sender), std::move(request), options);
        return InstallationResult::Installed;
    }
    if (const Matches* server = matches.subcommand_matches("server")) {
        actions::InstallRequest request = resolve(*server, true);
        if (!request.include_zelk) print_note_excluding_zelk(sender);
        // `run` takes precedence over the plain server install, and --download-minecraft is then
        // not read.
        if (const Matches* run = server->subcommand_matches("run")) {
            // `java_args` stays empty when --args is absent, which keeps that case apart from a
            // given --args text.
            actions::server::RunOptions options{.java_binary = run->get_path("java"), .java_args = std::nullopt};
            if (auto text = run->get_one("args")) options.java_args = split_java_args(*text);
            // A false return from `install_and_run` becomes `NothingInstalled` rather than an
            // error.
            bool installed = actions::server::install_and_run(std::move(sender), request, options);
            return installed ? InstallationResult::Installed : InstallationResult::NothingInstalled;
        }
        actions::server::Options options{.download_minecraft_server =
                                             server->get_bool("download-minecraft").value_or(true)};
        actions::server::install(std::move(sender), std::move(request), options);
        return InstallationResult::Installed;
    }
    if (const Matches* prism = matches.subcommand_matches("prism")) {
        actions::InstallRequest request = resolve(*prism, false);
        actions::prism_pack::Options options{.copy_profile_path = prism->get_bool("copy-profile-path").value_or(false),
                                             .generate_instance_zip = prism->get_bool("generate-zip").value_or(true)};
        if (!request.include_zelk) print_note_excluding_zelk(sender);
        actions::prism_pack::install(std::move(sender), std::move(request), options);
        return InstallationResult::Installed;
    }
    return InstallationResult::NothingInstalled;
}

void show_progress(actions::ProgressReceiver& receiver, const platform::Task<InstallationResult>& task,
                   ProgressBar& bar) {
    // Messages marked `always_shown` go through `println_always`, so a hidden bar still prints
    // them. Other messages use `println`, which a hidden bar drops. The position is set even when
    // an update has no message.
    auto apply = [&bar](const actions::ProgressUpdate& update) {
        // A wait is said even without a terminal: a silent pause of seconds looks like a hang.
        if (update.always_shown && !update.message.empty())
            bar.println_always(text::strip_control_chars(update.message));
        else if (!update.message.empty())
            bar.println(text::strip_control_chars(update.message));
        // The fraction becomes a position on the 0 to 100 scale, e.g. 0.42 gives 42.
        bar.set_position(bar_position(update.fraction));
    };
    for (;;) {
        // The queue is drained first, so pending pairs are applied before the task's state is
        // checked.
        if (auto update = receiver.try_recv()) {
            apply(*update);
            continue;
        }
        // Every pair is queued before the task counts as finished, so an empty queue seen
        // after the end stays empty.
        if (task.is_finished()) {
            // One more try after seeing the end: a pair queued between the empty `try_recv` and
            // `is_finished` would otherwise be lost.
            if (auto update = receiver.try_recv()) {
                apply(*update);
                continue;
            }
            return;
        }
        if (receiver.is_closed()) {
            task.wait_for(WAIT_LIMIT);  // no sender left: only the task's end can come
        } else if (auto update = receiver.recv_for(WAIT_LIMIT)) {
            apply(*update);
        }
    }
}

InstallationResult install(Matches matches) {
    auto [sender, receiver] = actions::progress_channel();
    // The sender moves into `do_install`, so the queue closes when the task's work ends.
    auto task = platform::spawn([matches = std::move(matches), sender = std::move(sender)]() mutable {
        return do_install(std::move(matches), std::move(sender));
    });
    auto bar = ProgressBar::for_stderr();
    // On a hidden bar this and the position call do nothing.
    bar->enable_steady_tick(TICK);
    bar->set_position(0);
    show_progress(receiver, task, *bar);
    // The bar is cleared before `get()` rethrows a task error, so a failed install also leaves no
    // bar behind.
    bar->finish_and_clear();
    return task.get();
}

}  // namespace ui::cli
