/*
 * Builds the window state from the three fetched version lists and keeps the choices that depend
 * on them consistent. `create` calls each source in turn and turns a failure into a native dialog
 * plus a thrown `InstallerError` through `abort`. It keeps only stable intermediary entries, picks
 * the first Fabric loader version, fills the default locations and then derives the filtered
 * Minecraft list. `filter_minecraft_versions` reads the mode and the two check boxes, so its list
 * matches them only as of its last call. The private constructor hooks both queue receivers to the
 * shared waker, so sends from other threads wake the window.
 */
#include "ui/gui/app.hpp"

#include <algorithm>
#include <random>

#include "errors.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "ui/locations.hpp"

namespace ui::gui {
namespace {

// Below this a uniform 64-bit draw happens with probability 0.001.
constexpr std::uint64_t EASTER_EGG_LIMIT = 18446744073709552ULL;

// One generator per thread, seeded once from `random_device`, so later calls on the same thread
// continue one sequence instead of reseeding.
bool draw_easter_egg() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return generator() < EASTER_EGG_LIMIT;
}

// Linear search over the whole vector.
bool contains(const std::vector<std::string>& list, const std::string& value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

// Each lambda fetches with no generation; nothing is fetched until `create` calls it, in its own
// order.
VersionSources VersionSources::plain() {
    return {
        [] { return net::manifest::fetch_versions(std::nullopt); },
        [] { return net::meta::fetch_intermediary_versions(std::nullopt); },
        [] { return net::meta::fetch_loader_versions(std::nullopt); },
    };
}

App::App() : App(platform::channel<std::optional<FilePickResult>>(), platform::channel<ModalPopup>()) {}

// The body runs after every member initialiser, including the default `waker`, so the hooks
// capture a non-null pointer; each hook holds its own copy of it.
App::App(FilePickQueue pick, PopupQueue popup)
    : file_pick_sender(std::move(pick.first)),
      file_pick_receiver(std::move(pick.second)),
      popup_sender(std::move(popup.first)),
      popup_receiver(std::move(popup.second)) {
    // Tasks send from worker threads; the hook makes the sleeping window take what came.
    file_pick_receiver.set_wake_hook([w = waker] { w->wake(); });
    popup_receiver.set_wake_hook([w = waker] { w->wake(); });
}

App App::create() { return create(VersionSources::plain()); }

App App::create(const VersionSources& sources) {
    logging::info(logging::GUI_TARGET, "Loading versions...");

    // Declared outside the `try` because `abort` never returns, so reaching the next lines means
    // it was assigned.
    VersionSources::Manifest manifest;
    try {
        manifest = sources.versions();
    } catch (const errors::InstallerError&) {
        abort(i18n::translate("gui.error.loading"), i18n::translate("gui.error.loading.minecraft_versions"));
    }
    App app;
    app.minecraft_versions = std::move(manifest.versions);

    VersionSources::IntermediaryMap fetched;
    try {
        fetched = sources.intermediary_versions();
    } catch (const errors::InstallerError&) {
        abort(i18n::translate("gui.error.loading"), i18n::translate("gui.error.loading.intermediary_versions"));
    }
    // Only stable entries survive, and the list and the map get the same keys. For example, a
    // stable "1.20.1" and an unstable entry yield just "1.20.1".
    for (const auto& [key, version] : fetched) {
        if (!version.stable) continue;
        app.available_intermediary_versions.push_back(key);
        app.intermediary_versions.emplace(key, version);
    }

    // This checks the manifest only; an empty intermediary list passes here and merely leaves the
    // filtered list empty.
    if (app.minecraft_versions.empty())
        throw errors::InstallerError(i18n::translate("gui.error.no_available_minecraft_versions"));

    logging::info(logging::GUI_TARGET, "Loaded {} Minecraft versions", app.minecraft_versions.size());
    logging::info(logging::GUI_TARGET, "Loaded {} Intermediary versions", app.available_intermediary_versions.size());

    // The loaders are fetched only after the manifest check, so an empty manifest throws without
    // this fetch.
    try {
        app.loader_versions = sources.loader_versions();
    } catch (const errors::InstallerError&) {
        abort(i18n::translate("gui.error.loading"), i18n::translate("gui.error.loading.loader_versions"));
    }
    logging::info(logging::GUI_TARGET, "Loaded versions for {} loaders", app.loader_versions.size());

    // The default is the first Fabric entry whatever its stability; with no Fabric list the
    // selection stays empty.
    auto fabric = app.loader_versions.find(net::meta::LoaderType::Fabric);
    if (fabric != app.loader_versions.end() && !fabric->second.empty())
        app.selected_loader_version = fabric->second.front().version;

    app.client_install_location = ui::dot_minecraft_location();
    app.prism_output_location = ui::current_location();
    app.server_install_location = ui::server_location();
    app.easter_egg = draw_easter_egg();

    // Runs last, so it sees the default mode and check boxes.
    app.filter_minecraft_versions();
    return app;
}

// `display_dialog` hands the dialog to a task and returns, so the throw follows without waiting
// for the user.
void App::abort(const std::string& title, const std::string& message) {
    display_dialog(title, message);
    throw errors::InstallerError(title);
}

void App::filter_minecraft_versions() {
    // Prism mode matches the client-suffixed ids.
    const std::string side = selected_mode == Mode::Server ? "server" : "client";
    filtered_minecraft_versions.clear();
    for (const auto& version : minecraft_versions) {
        // For example, in server mode "1.20.1" is known when the list holds "1.20.1" or
        // "1.20.1-server".
        bool known = contains(available_intermediary_versions, version.id) ||
                     contains(available_intermediary_versions, version.id + "-" + side);
        // With both boxes on, every type is shown, even one that is neither release, snapshot nor
        // historical.
        bool shown = version.type == "release" || (show_snapshots && version.type == "snapshot") ||
                     (show_historical && version.is_historical()) || (show_snapshots && show_historical);
        if (known && shown) filtered_minecraft_versions.push_back(version.id);
    }
    logging::info(logging::GUI_TARGET, "Filtered {} valid minecraft versions to display out of {} total",
                  filtered_minecraft_versions.size(), minecraft_versions.size());
}

// `Mode::Client`, and any value outside the three cases, falls through to the client location.
std::string& App::location(Mode mode) {
    switch (mode) {
        case Mode::Server:
            return server_install_location;
        case Mode::Prism:
            return prism_output_location;
        case Mode::Client:
            break;
    }
    return client_install_location;
}

// The const overload reuses the non-const one; nothing is written, and the reference comes back
// const.
const std::string& App::location(Mode mode) const { return const_cast<App*>(this)->location(mode); }

}  // namespace ui::gui
