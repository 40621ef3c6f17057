/*
 * Tests App::create and the version filter of the graphical installer. Lists serves the game
 * manifest, the intermediary map and the loader map through three VersionSources callables,
 * recording each call and throwing on a named one. The tests can then check which lists were
 * fetched and in what order, and how a failure surfaces: as a thrown InstallerError and, for fetch
 * failures, as one error dialog through a fake zenity placed first on PATH. Other tests check the
 * App's initial fields, that its popup and file-pick queues deliver and wake an attached window,
 * and which versions the filter offers for each mode and check box.
 */
#include "ui/gui/app.hpp"

#include <gtest/gtest.h>

#include "errors.hpp"
#include "i18n.hpp"
#include "platform/dialog.hpp"
#include "support/fake_zenity.hpp"
#include "ui/locations.hpp"

namespace {

using namespace ui::gui;
using net::manifest::MinecraftVersion;
using net::meta::IntermediaryVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;
using test_support::option_value;

// Manifest record whose url and details are fixed; only id and type vary.
MinecraftVersion game(std::string id, std::string type) {
    return {std::move(id), std::move(type), "url", {}, "details"};
}
LoaderVersion loader(std::string version) { return {std::move(version), true, "maven", ".", 1}; }

// The three lists as plain data, with a record of which were asked for.
struct Lists {
    std::vector<MinecraftVersion> games = {game("1.20.1", "release"), game("23w31a", "snapshot"),
                                           game("1.19.4", "release"), game("b1.7.3", "old_beta")};
    // 1.19.4 has its second field false and b1.7.3 is keyed only with -client, so create's
    // dropping of that entry and the client-only key can both be checked.
    VersionSources::IntermediaryMap intermediary = {
        {"1.20.1", {"1.20.1", true, "m:1.20.1"}},
        {"23w31a", {"23w31a", true, "m:23w31a"}},
        {"1.19.4", {"1.19.4", false, "m:1.19.4"}},
        {"b1.7.3-client", {"b1.7.3-client", true, "m:b1.7.3"}},
    };
    VersionSources::LoaderMap loaders = {{LoaderType::Fabric, {loader("0.16.0-beta.1"), loader("0.15.11")}},
                                         {LoaderType::Quilt, {loader("0.26.0")}}};
    std::optional<std::string> failing;  // "versions", "intermediary" or "loaders"
    std::vector<std::string> asked;

    // Each callable captures this, so the Lists must outlive the VersionSources it returns. fetch
    // runs before any data is returned, so a failing list is still recorded in asked.
    VersionSources sources() {
        auto fetch = [this](const std::string& name) {
            asked.push_back(name);
            if (failing == name) throw errors::InstallerError("connection refused");
        };
        return {
            [=, this] {
                fetch("versions");
                net::manifest::VersionManifest m;
                m.versions = games;
                return m;
            },
            [=, this] {
                fetch("intermediary");
                return intermediary;
            },
            [=, this] {
                fetch("loaders");
                return loaders;
            },
        };
    }
};

TEST(AppCreate, InitialStateFromTheLists) {
    Lists lists;
    App app = App::create(lists.sources());
    // create fetches the three lists exactly once each, in this order.
    EXPECT_EQ(lists.asked, (std::vector<std::string>{"versions", "intermediary", "loaders"}));

    ASSERT_EQ(app.minecraft_versions.size(), 4u);
    EXPECT_EQ(app.minecraft_versions.front().id, "1.20.1");  // manifest order kept
    // Copied and sorted because the order of the available list is not checked; 1.19.4 is absent
    // since its only entry is not stable.
    std::vector<std::string> stable = app.available_intermediary_versions;
    std::sort(stable.begin(), stable.end());
    EXPECT_EQ(stable, (std::vector<std::string>{"1.20.1", "23w31a", "b1.7.3-client"}));
    EXPECT_EQ(app.intermediary_versions.size(), 3u);
    // intermediary_versions keeps only the same three stable entries.
    EXPECT_EQ(app.intermediary_versions.count("1.19.4"), 0u);
    // Only releases with a stable intermediary version are offered at first.
    EXPECT_EQ(app.filtered_minecraft_versions, (std::vector<std::string>{"1.20.1"}));
    // The first Fabric entry, stable or not.
    EXPECT_EQ(app.selected_loader_version, "0.16.0-beta.1");
    // Two entries, as in the Fabric list, the default loader type.
    EXPECT_EQ(app.loader_versions.size(), 2u);

    // Each mode's default location comes from the shared ui location helpers.
    EXPECT_EQ(app.client_install_location, ui::dot_minecraft_location());
    EXPECT_EQ(app.prism_output_location, ui::current_location());
    EXPECT_EQ(app.server_install_location, ui::server_location());

    EXPECT_EQ(app.selected_minecraft_version, "");
    EXPECT_EQ(app.selected_mode, Mode::Client);
    EXPECT_EQ(app.selected_loader_type, LoaderType::Fabric);
    EXPECT_TRUE(app.popups.empty());
    EXPECT_FALSE(app.installation_progress);
    // Each flag is paired with whether it holds its expected default, so a failure names the flag.
    const std::vector<std::pair<const char*, bool>> flags = {
        {"show_snapshots", app.show_snapshots == false},
        {"show_historical", app.show_historical == false},
        {"show_loader_betas", app.show_loader_betas == false},
        {"generate_profile", app.generate_profile == true},
        {"copy_profile_path", app.copy_profile_path == false},
        {"generate_instance_zip", app.generate_instance_zip == true},
        {"download_minecraft_server", app.download_minecraft_server == true},
        {"picking_location", app.picking_location == false},
        {"version_dropdown_open", app.version_dropdown_open == false},
        {"include_zelk", app.include_zelk == true},
        {"relayout_requested", app.relayout_requested == true},
    };
    for (const auto& [name, as_expected] : flags) EXPECT_TRUE(as_expected) << name;

    // The queues are live: what a task sends, the window takes.
    ASSERT_TRUE(app.popup_sender.send(ModalPopup::ok("t", "m")));
    EXPECT_EQ(app.popup_receiver.try_recv()->title, "t");
    ASSERT_TRUE(app.file_pick_sender.send(FilePickResult{"/x", Mode::Server}));
    // The received value is an optional FilePickResult, so it is dereferenced once before path is
    // read.
    EXPECT_EQ((*app.file_pick_receiver.try_recv())->path, "/x");
}

TEST(AppCreate, EdgesOfTheLists) {
    {
        Lists lists;  // every intermediary version unstable
        // With no stable entry nothing is available, and the filtered list is empty rather than an
        // error, since the manifest itself is not empty.
        for (auto& [key, v] : lists.intermediary) v.stable = false;
        App app = App::create(lists.sources());
        EXPECT_TRUE(app.available_intermediary_versions.empty());
        EXPECT_TRUE(app.filtered_minecraft_versions.empty());
    }
    {
        Lists lists;  // no Fabric list, then an empty one
        // A missing Fabric key and an empty Fabric list both leave the selected loader version
        // empty rather than throwing.
        lists.loaders.erase(LoaderType::Fabric);
        EXPECT_EQ(App::create(lists.sources()).selected_loader_version, "");
        lists.loaders[LoaderType::Fabric] = {};
        EXPECT_EQ(App::create(lists.sources()).selected_loader_version, "");
    }
}

TEST(AppCreate, SendsWakeTheWindow) {
    Lists lists;
    App app = App::create(lists.sources());
    std::atomic<int> posted{0};
    // Each send calls the attached callback once, while take reports pending wakeups once and then
    // clears them: two sends give one true, then false.
    app.waker->attach([&] { ++posted; });
    app.popup_sender.send(ModalPopup::ok("t", "m"));
    app.file_pick_sender.send(std::nullopt);
    EXPECT_EQ(posted.load(), 2);
    EXPECT_TRUE(app.waker->take());
    EXPECT_FALSE(app.waker->take());
    app.waker->detach();
    app.popup_sender.send(ModalPopup::ok("t", "m"));
    EXPECT_EQ(posted.load(), 2);  // detached: the toolkit is no longer called
}

TEST(AppCreate, FailureTable) {
    i18n::set_language("en");
    auto t = [](const char* key) { return i18n::translate(key); };
    struct Case {
        std::optional<std::string> failing;
        bool empty_manifest;
        std::vector<std::string> asked;
        std::optional<std::string> dialog_message;  // title is always "gui.error.loading"
        std::string error;
    };
    // A failing list stops create there, so later lists are never fetched, and the thrown error
    // text is the same for all three fetch failures.
    const std::vector<Case> cases = {
        {"versions", false, {"versions"}, t("gui.error.loading.minecraft_versions"), t("gui.error.loading")},
        {"intermediary",
         false,
         {"versions", "intermediary"},
         t("gui.error.loading.intermediary_versions"),
         t("gui.error.loading")},
        {"loaders",
         false,
         {"versions", "intermediary", "loaders"},
         t("gui.error.loading.loader_versions"),
         t("gui.error.loading")},
        // No version at all: the intermediary list is still read, the loaders are not, and no
        // dialog is shown here (the caller shows the error).
        {std::nullopt,
         true,
         {"versions", "intermediary"},
         std::nullopt,
         t("gui.error.no_available_minecraft_versions")},
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity;
        // The fake takes the place of the real dialog program by being first on PATH, and it
        // records each call's arguments.
        zenity.put_first_on_path();
        Lists lists;
        lists.failing = c.failing;
        if (c.empty_manifest) lists.games.clear();
        try {
            App::create(lists.sources());
            ADD_FAILURE() << "no error for " << c.failing.value_or("empty manifest");
        } catch (const errors::InstallerError& e) {
            EXPECT_EQ(e.message(), c.error);
        }
        // Dialogs run apart from create, so this wait ensures the fake has recorded its call
        // before the calls are read.
        platform::wait_for_dialogs();
        EXPECT_EQ(lists.asked, c.asked);
        auto calls = zenity.recorded_calls();
        if (!c.dialog_message) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        // Only cases that expect a dialog reach here, so c.failing holds a value for the message.
        ASSERT_EQ(calls.size(), 1u) << *c.failing;
        EXPECT_EQ(option_value(calls[0], "--title"), t("gui.error.loading"));
        EXPECT_EQ(option_value(calls[0], "--text"), c.dialog_message);
    }
}

// The dialog text must be the French translation, which differs from the English one. English is
// restored before the assertions, so a failed assertion does not leave later tests in French.
TEST(AppCreate, DialogsUseTheCurrentLanguage) {
    i18n::set_language("fr-FR");
    test_support::FakeZenity zenity;
    zenity.put_first_on_path();
    Lists lists;
    lists.failing = "loaders";
    EXPECT_THROW(App::create(lists.sources()), errors::InstallerError);
    platform::wait_for_dialogs();
    auto calls = zenity.recorded_calls();
    ASSERT_EQ(calls.size(), 1u);
    const auto french = i18n::try_translate("fr", "gui.error.loading.loader_versions");
    i18n::set_language("en");
    ASSERT_TRUE(french);
    EXPECT_NE(french, i18n::try_translate("en", "gui.error.loading.loader_versions"));
    EXPECT_EQ(option_value(calls[0], "--text"), french);
}

// Filtering depends on the mode and both check boxes, and it leaves the typed selection as it is.
TEST(FilterMinecraftVersions, ModeAndCheckBoxes) {
    Lists lists;
    lists.games = {game("1.20.1", "release"), game("23w31a", "snapshot"), game("1.2.5", "release"),
                   game("b1.7.3", "old_beta"), game("1.21-pre1", "pending")};
    lists.intermediary = {{"1.20.1", {"1.20.1", true, "m"}},
                          {"23w31a", {"23w31a", true, "m"}},
                          {"1.2.5-server", {"1.2.5-server", true, "m"}},
                          {"b1.7.3-client", {"b1.7.3-client", true, "m"}},
                          {"1.21-pre1", {"1.21-pre1", true, "m"}}};
    App app = App::create(lists.sources());
    app.selected_minecraft_version = "typed text";
    struct Case {
        Mode mode;
        bool snapshots, historical;
        std::vector<std::string> offered;
    };
    // Server mode offers 1.2.5, keyed only as -server, and never b1.7.3, keyed only as -client;
    // client mode does the reverse, and b1.7.3 needs the historical box. Snapshots alone adds the
    // snapshot but not the pending entry, which needs both boxes.
    const std::vector<Case> cases = {
        {Mode::Client, false, false, {"1.20.1"}},
        {Mode::Server, false, false, {"1.20.1", "1.2.5"}},
        {Mode::Prism, true, false, {"1.20.1", "23w31a"}},
        {Mode::Client, false, true, {"1.20.1", "b1.7.3"}},
        {Mode::Server, false, true, {"1.20.1", "1.2.5"}},
        {Mode::Client, true, true, {"1.20.1", "23w31a", "b1.7.3", "1.21-pre1"}},
    };
    for (const auto& c : cases) {
        app.selected_mode = c.mode;
        app.show_snapshots = c.snapshots;
        app.show_historical = c.historical;
        app.filter_minecraft_versions();
        EXPECT_EQ(app.filtered_minecraft_versions, c.offered)
            << static_cast<int>(c.mode) << c.snapshots << c.historical;
    }
    EXPECT_EQ(app.selected_minecraft_version, "typed text");
}

}  // namespace
