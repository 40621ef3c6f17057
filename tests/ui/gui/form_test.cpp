// The rows of the form, drawn in a headless ImGui context and clicked where the layout notes
// put their widgets.
#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <condition_variable>
#include <mutex>

#include "i18n.hpp"
#include "support/fake_zenity.hpp"
#include "support/headless_imgui.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/drop_down.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"

namespace {

using namespace ui::gui;
using net::manifest::MinecraftVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;

MinecraftVersion game(std::string id, std::string type) { return {std::move(id), std::move(type), "url", {}, "d"}; }
LoaderVersion loader(std::string version) { return {std::move(version), true, "maven", ".", 1}; }
std::vector<LoaderVersion> loaders(const std::vector<std::string>& versions) {
    std::vector<LoaderVersion> out;
    for (const auto& v : versions) out.push_back(loader(v));
    return out;
}

TEST(ReselectLoaderVersion, WhenAndWhatItChooses) {
    const auto list = loaders({"0.16.0-beta.1", "0.15.11", "0.15.10"});
    const auto only_betas = loaders({"1.0-rc1"});
    const std::vector<LoaderVersion> empty;
    struct Case {
        const std::vector<LoaderVersion>* list;
        std::string current;
        bool betas, force;
        std::optional<std::string> chosen;
    };
    const std::vector<Case> cases = {
        {&list, "0.16.0-beta.1", false, false, std::nullopt},  // listed: stays, even unstable
        {&list, "0.15.10", false, false, std::nullopt},
        {&list, "0.15.10", false, true, "0.15.11"},  // box or family changed
        {&list, "0.15.10", true, true, "0.16.0-beta.1"},
        {&list, "0.15.1", false, false, "0.15.11"},      // exact comparison only
        {&list, "0.9.0", true, false, "0.16.0-beta.1"},  // another family's version
        {&only_betas, "x", false, false, ""},            // nothing stable to choose
        {&only_betas, "x", true, false, "1.0-rc1"},
        {&empty, "0.15.11", false, false, ""},
        {nullptr, "0.15.11", true, false, ""},  // family not loaded at all
    };
    for (const auto& c : cases)
        EXPECT_EQ(reselect_loader_version(c.list, c.current, c.betas, c.force), c.chosen)
            << c.current << " betas " << c.betas << " force " << c.force;
}

TEST(LocationLabel, ByModeZipLanguageAndTheRareLabel) {
    struct Case {
        Mode mode;
        bool zip, egg;
        std::string language;
        std::string label;
    };
    const std::vector<Case> cases = {
        {Mode::Client, true, true, "fr", "Emplacement d'installation"},
        {Mode::Server, true, false, "en", "Install Location"},
        {Mode::Prism, true, false, "en", "Output Location"},
        {Mode::Prism, false, true, "fr", "Emplacement d'installation"},
        {Mode::Prism, true, false, "fr", "Emplacement de sortie"},
        {Mode::Prism, true, true, "fr", "Emplacement de detonation"},
        {Mode::Prism, true, true, "fr-FR", "Emplacement de sortie"},  // only exactly "fr"
        {Mode::Prism, true, true, "en", "Output Location"},
    };
    App app;
    for (const auto& c : cases) {
        i18n::set_language(c.language);
        app.selected_mode = c.mode;
        app.generate_instance_zip = c.zip;
        app.easter_egg = c.egg;
        EXPECT_EQ(app.location_label(), c.label) << c.language << " " << static_cast<int>(c.mode) << c.zip << c.egg;
    }
    i18n::set_language("en");
}

TEST(DropDownMatches, AnyCaseSubstring) {
    struct Case {
        std::string entry, typed;
        bool shown;
    };
    const std::vector<Case> cases = {
        {"b1.7.3", "B1.7", true},   {"1.8.9", "1.8", true},     {"1.18.2", "1.8", false},
        {"1.9.4", "", true},        {"Éclair", "éC", true},     {"ΣΟΦΙΑ", "σοφ", true},
        {"1.9.4", "1.9.4 ", false}, {"ab\xff", "AB\xff", true},  // invalid bytes compare as they are
    };
    for (const auto& c : cases) EXPECT_EQ(drop_down_matches(c.entry, c.typed), c.shown) << c.entry << " / " << c.typed;
}

// An App with plain lists, drawn frame by frame; widgets are found through the layout notes.
struct FormFixture : ::testing::Test {
    test_support::HeadlessImGui imgui;
    App app;

    FormFixture() {
        i18n::set_language("en");
        app.minecraft_versions = {game("1.9.4", "release"), game("16w05b", "snapshot"), game("1.8.9", "release"),
                                  game("1.2.5", "release"), game("b1.7.3", "old_beta")};
        app.available_intermediary_versions = {"1.9.4", "16w05b", "1.8.9", "1.2.5-server", "b1.7.3"};
        app.loader_versions = {{LoaderType::Fabric, loaders({"0.16.0-beta.1", "0.15.11", "0.15.10"})},
                               {LoaderType::Quilt, loaders({"0.26.0-beta.2", "0.25.0"})}};
        app.selected_loader_version = "0.16.0-beta.1";
        app.client_install_location = "/home/u/.minecraft";
        app.prism_output_location = "/home/u";
        app.server_install_location = "/home/u/server";
        app.filter_minecraft_versions();
        draw();
        draw();
    }
    void draw() {
        imgui.frame([&] {
            FrameContext frame;
            app.ui(frame);
        });
    }
    static ImVec2 centre(const std::string& name) {
        auto rect = noted_rect(name);
        EXPECT_TRUE(rect) << name << " is not on screen";
        if (!rect) return ImVec2(-1000, -1000);
        return ImVec2((*rect)[0] + (*rect)[2] / 2.0f, (*rect)[1] + (*rect)[3] / 2.0f);
    }
    void click(const std::string& name) {
        imgui.click(centre(name), [&] {
            FrameContext frame;
            app.ui(frame);
        });
        // A list opened by the click is measured in the next frame and shown in the one after.
        draw();
        draw();
    }
    void type(const char* text) {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        draw();
        draw();
    }
    void press(ImGuiKey key) {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyMap[key] = 300 + key;
        io.KeysDown[300 + key] = true;
        draw();
        io.KeysDown[300 + key] = false;
        draw();
    }
    // The keyboard as the window sets it up: ImGui's navigation on, Tab the window's own.
    void use_keyboard() {
        imgui.use_keyboard();
        keyboard::take_keys();
    }
    void tap(ImGuiKey key, bool shift = false) {
        imgui.tap(
            key,
            [&] {
                FrameContext frame;
                app.ui(frame);
            },
            shift);
    }
    void tab_to(const std::string& name) {
        for (int i = 0; i < 40 && focused_name() != name; ++i) tap(ImGuiKey_Tab);
        ASSERT_EQ(focused_name(), name);
    }
    static std::vector<std::string> entries_on_screen(const std::vector<std::string>& candidates) {
        std::vector<std::string> shown;
        for (const auto& id : candidates)
            if (noted_rect("version.entry:" + id)) shown.push_back(id);
        return shown;
    }
};

TEST_F(FormFixture, VersionDropDownOpensFiltersPicksAndCloses) {
    const std::vector<std::string> all = {"1.9.4", "16w05b", "1.8.9", "1.2.5", "b1.7.3"};
    EXPECT_FALSE(app.version_dropdown_open);
    click("version.field");  // a click toggles the list
    EXPECT_TRUE(app.version_dropdown_open);
    EXPECT_EQ(entries_on_screen(all), (std::vector<std::string>{"1.9.4", "1.8.9"}));
    click("version.field");
    EXPECT_FALSE(app.version_dropdown_open);

    type("1.8");  // typing opens it, filtered
    EXPECT_TRUE(app.version_dropdown_open);
    EXPECT_EQ(app.selected_minecraft_version, "1.8");
    EXPECT_EQ(entries_on_screen(all), (std::vector<std::string>{"1.8.9"}));
    // The list lies below the field, as wide as the field.
    const auto field = *noted_rect("version.field");
    const auto entry = *noted_rect("version.entry:1.8.9");
    EXPECT_GE(entry[1], field[1] + field[3]);
    EXPECT_LE(entry[2], field[2]);

    click("version.entry:1.8.9");
    EXPECT_EQ(app.selected_minecraft_version, "1.8.9");
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_EQ(entries_on_screen(all), std::vector<std::string>{});

    // Focus selects the whole text, so typing replaces it; the filter takes the new text.
    click("version.field");
    type("1.9");
    EXPECT_EQ(app.selected_minecraft_version, "1.9");
    EXPECT_TRUE(app.version_dropdown_open);
    EXPECT_EQ(entries_on_screen(all), (std::vector<std::string>{"1.9.4"}));
    // Deleting the text closes the list.
    for (int i = 0; i < 3; ++i) press(ImGuiKey_Backspace);
    EXPECT_EQ(app.selected_minecraft_version, "");
    EXPECT_FALSE(app.version_dropdown_open);

    // Losing the focus to another widget closes it too.
    type("b1");
    ASSERT_TRUE(app.version_dropdown_open);
    EXPECT_EQ(entries_on_screen(all), std::vector<std::string>{});  // b1.7.3 is not offered
    click("version.snapshots");
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_TRUE(app.show_snapshots);
    EXPECT_EQ(app.selected_minecraft_version, "b1");  // re-filtering keeps the text
}

TEST_F(FormFixture, ModeRadiosRefilterAndChooseTheOptionBoxes) {
    EXPECT_EQ(app.filtered_minecraft_versions, (std::vector<std::string>{"1.9.4", "1.8.9"}));
    auto x_of = [](const std::string& name) { return noted_rect(name).value_or(std::array<int, 4>{-1})[0]; };
    EXPECT_LT(x_of("option.zelk"), x_of("option.profile"));
    EXPECT_FALSE(noted_rect("option.server_jar"));

    click("mode.server");
    EXPECT_EQ(app.selected_mode, Mode::Server);
    EXPECT_EQ(app.filtered_minecraft_versions, (std::vector<std::string>{"1.9.4", "1.8.9", "1.2.5"}));
    EXPECT_FALSE(noted_rect("option.profile"));
    EXPECT_LT(x_of("option.zelk"), x_of("option.server_jar"));

    click("mode.prism");
    EXPECT_EQ(app.selected_mode, Mode::Prism);
    EXPECT_EQ(app.filtered_minecraft_versions, (std::vector<std::string>{"1.9.4", "1.8.9"}));
    EXPECT_LT(x_of("option.zelk"), x_of("option.copy_path"));
    EXPECT_LT(x_of("option.copy_path"), x_of("option.zip"));

    // Flags of hidden boxes keep their values.
    click("option.zip");
    EXPECT_FALSE(app.generate_instance_zip);
    click("mode.client");
    click("mode.prism");
    EXPECT_FALSE(app.generate_instance_zip);

    // The radio circles are 4 points smaller than the check boxes'.
    EXPECT_NEAR(noted_rect("mode.client")->at(3), noted_rect("option.zelk")->at(3) - pt(4), 1);
}

TEST_F(FormFixture, LoaderRowChoosesAgainOnBoxOrFamilyChange) {
    EXPECT_EQ(app.selected_loader_version, "0.16.0-beta.1");  // listed, so it stays
    click("loader.betas");
    EXPECT_TRUE(app.show_loader_betas);
    EXPECT_EQ(app.selected_loader_version, "0.16.0-beta.1");
    click("loader.betas");
    EXPECT_EQ(app.selected_loader_version, "0.15.11");

    click("loader.version");  // the list offers the stable versions only
    EXPECT_FALSE(noted_rect("loader.version:0.16.0-beta.1"));
    click("loader.version:0.15.10");
    EXPECT_EQ(app.selected_loader_version, "0.15.10");

    click("loader.type");
    click("loader.type:Quilt");
    EXPECT_EQ(app.selected_loader_type, LoaderType::Quilt);
    EXPECT_EQ(app.selected_loader_version, "0.25.0");
    click("loader.type");
    click("loader.type:Fabric");
    EXPECT_EQ(app.selected_loader_version, "0.15.11");  // not the one chosen before
}

TEST_F(FormFixture, InstallButtonIsCentredAndAtLeast100PointsWide) {
    const auto button = *noted_rect("install");
    const ImGuiWindow* form = ImGui::FindWindowByName("##valdrun_form");
    ASSERT_NE(form, nullptr);
    EXPECT_GE(button[2], pt(100) - 1);
    const float left = button[0] - form->Pos.x;
    const float right = form->Pos.x + form->Size.x - (button[0] + button[2]);
    EXPECT_NEAR(left, right, 2);
}

TEST_F(FormFixture, TabAndShiftTabReachEveryControlInReadingOrder) {
    use_keyboard();
    EXPECT_EQ(focused_name(), "");
    // The language picker lies above the first row, in the top right corner.
    const std::vector<std::string> order = {
        "language",          "mode.client",        "mode.prism",  "mode.server",    "version.field",
        "version.snapshots", "version.historical", "loader.type", "loader.version", "loader.betas",
        "location.field",    "location.pick",      "option.zelk", "option.profile", "install"};
    for (const auto& name : order) {
        tap(ImGuiKey_Tab);
        EXPECT_EQ(focused_name(), name);
    }
    tap(ImGuiKey_Tab);
    EXPECT_EQ(focused_name(), "language");  // and round again
    for (auto name = order.rbegin(); name != order.rend(); ++name) {
        tap(ImGuiKey_Tab, true);
        EXPECT_EQ(focused_name(), *name);
    }
    // Nothing was changed on the way.
    EXPECT_EQ(app.selected_mode, Mode::Client);
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_TRUE(app.include_zelk);
}

// A Tab in the frame right after a keyboard pick, before the version field has started taking
// typed text again, moves on: the field does not take the focus back.
TEST_F(FormFixture, ATabRightAfterAKeyboardPickMovesOn) {
    use_keyboard();
    tab_to("version.field");
    type("1.");
    tap(ImGuiKey_DownArrow);
    ASSERT_EQ(focused_name(), "version.entry:1.9.4");
    imgui.taps({ImGuiKey_Space, ImGuiKey_Tab}, [&] {
        FrameContext frame;
        app.ui(frame);
    });
    EXPECT_EQ(app.selected_minecraft_version, "1.9.4");
    EXPECT_EQ(focused_name(), "version.snapshots") << "a keyboard pick, then Tab";
}

// Tab in a combo box's open list closes it and moves on from the box, Shift-Tab back from it:
// not to the first or last control of the window.
TEST_F(FormFixture, TabFromAnOpenComboListMovesOnFromItsBox) {
    struct Row {
        const char* box;
        bool shift;
        const char* next;
    };
    for (const Row& row : {Row{"language", false, "mode.client"}, Row{"language", true, "install"},
                           Row{"loader.type", false, "loader.version"}, Row{"loader.type", true, "version.historical"},
                           Row{"loader.version", false, "loader.betas"}, Row{"loader.version", true, "loader.type"}}) {
        SCOPED_TRACE(std::string(row.box) + (row.shift ? " shift+Tab" : " Tab"));
        use_keyboard();
        tab_to(row.box);
        tap(ImGuiKey_Space);
        draw();
        ASSERT_TRUE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the list opened";
        ASSERT_NE(focused_name(), row.box) << "the focus is in the list";
        tap(ImGuiKey_Tab, row.shift);
        EXPECT_EQ(focused_name(), row.next);
        EXPECT_FALSE(ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId)) << "the list closed";
        tap(ImGuiKey_Tab, !row.shift);
        EXPECT_EQ(focused_name(), row.box) << "and the way back";
    }
}

TEST_F(FormFixture, KeysAloneChooseModeVersionLoaderAndLocation) {
    use_keyboard();
    tab_to("mode.server");
    tap(ImGuiKey_Space);
    EXPECT_EQ(app.selected_mode, Mode::Server);

    // A text field reached with Tab takes typed text, its old text selected.
    app.selected_minecraft_version = "old";
    tab_to("version.field");
    type("1.");
    EXPECT_EQ(app.selected_minecraft_version, "1.");
    EXPECT_TRUE(app.version_dropdown_open);
    tap(ImGuiKey_Escape);  // the version list keeps its own rules: Escape does not close it
    EXPECT_TRUE(app.version_dropdown_open);
    EXPECT_EQ(app.selected_minecraft_version, "1.");
    tap(ImGuiKey_DownArrow);  // from the field into the list
    EXPECT_EQ(focused_name(), "version.entry:1.9.4");
    tap(ImGuiKey_DownArrow);
    EXPECT_EQ(focused_name(), "version.entry:1.8.9");
    tap(ImGuiKey_Space);
    EXPECT_EQ(app.selected_minecraft_version, "1.8.9");
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_EQ(focused_name(), "version.field");  // the keyboard is back where the list hung
    // ... and the field takes typed text, the pick selected: the next key replaces it.
    type("2");
    EXPECT_EQ(app.selected_minecraft_version, "2");
    EXPECT_TRUE(app.version_dropdown_open);

    // Enter ends the typing (and the field lets go of its list); Enter again starts it and, as a
    // click does, opens the list.
    tap(ImGuiKey_Enter);
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_EQ(focused_name(), "version.field");
    tap(ImGuiKey_Enter);
    EXPECT_TRUE(app.version_dropdown_open);
    // Tab goes through the open list's entries; leaving them for another control closes it.
    type("1");
    EXPECT_EQ(app.selected_minecraft_version, "1");
    for (const char* name : {"version.entry:1.9.4", "version.entry:1.8.9", "version.entry:1.2.5"}) {
        tap(ImGuiKey_Tab);
        EXPECT_EQ(focused_name(), name);
        EXPECT_TRUE(app.version_dropdown_open);
    }
    tap(ImGuiKey_Tab);
    EXPECT_EQ(focused_name(), "version.snapshots");
    EXPECT_FALSE(app.version_dropdown_open);
    EXPECT_EQ(app.selected_minecraft_version, "1");

    // A combo box opens with Space, closes with Escape as the toolkit closes it, and its entries
    // are reached with the arrows.
    tab_to("loader.type");
    tap(ImGuiKey_Space);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 1);
    tap(ImGuiKey_Escape);
    EXPECT_EQ(ImGui::GetCurrentContext()->OpenPopupStack.Size, 0);
    EXPECT_EQ(focused_name(), "loader.type");
    EXPECT_EQ(app.selected_loader_type, LoaderType::Fabric);
    tap(ImGuiKey_Space);
    tap(ImGuiKey_DownArrow);
    tap(ImGuiKey_Space);
    EXPECT_EQ(app.selected_loader_type, LoaderType::Quilt);
    EXPECT_EQ(app.selected_loader_version, "0.25.0");
    EXPECT_EQ(focused_name(), "loader.type");
    // Enter picks an entry as Space does.
    tap(ImGuiKey_Space);
    tap(ImGuiKey_UpArrow);
    tap(ImGuiKey_Enter);
    EXPECT_EQ(app.selected_loader_type, LoaderType::Fabric);
    EXPECT_EQ(focused_name(), "loader.type");
    tap(ImGuiKey_Space);
    tap(ImGuiKey_DownArrow);
    tap(ImGuiKey_Enter);
    EXPECT_EQ(app.selected_loader_type, LoaderType::Quilt);
    // Escape on an ordinary control keeps the focus there.
    tap(ImGuiKey_Escape);
    EXPECT_EQ(focused_name(), "loader.type");

    tab_to("location.field");
    type("/srv/mine");
    EXPECT_EQ(app.server_install_location, "/srv/mine");
    EXPECT_EQ(app.client_install_location, "/home/u/.minecraft");
    tab_to("option.server_jar");
    tap(ImGuiKey_Space);
    EXPECT_FALSE(app.download_minecraft_server);
}

// The folder picker through a fake zenity: the form is disabled until the answer comes, and
// the answer sets the location of the mode the picker was opened for.
struct PickFixture : FormFixture {
    std::mutex mutex;
    std::condition_variable woken_cv;
    bool woken = false;

    PickFixture() {
        app.waker->attach([this] {
            std::lock_guard lock(mutex);
            woken = true;
            woken_cv.notify_all();
        });
    }
    ~PickFixture() override { app.waker->detach(); }
    // Waits for the pick task's message to wake the window, then draws.
    void wait_for_answer() {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(woken_cv.wait_for(lock, std::chrono::seconds(60), [&] { return woken; }));
        woken = false;
        lock.unlock();
        draw();
    }
};

TEST_F(PickFixture, PickedFolderReplacesTheLocationOfItsMode) {
    test_support::TempDir picked;
    const std::string server = (picked / "My Server").string();
    std::filesystem::create_directory(server);
    test_support::FakeZenity zenity({0, server, true});
    zenity.put_first_on_path();
    click("mode.server");
    click("location.pick");
    EXPECT_TRUE(app.picking_location);
    ASSERT_TRUE(zenity.wait_for_calls(1));
    // Disabled meanwhile: a click on a radio does nothing.
    click("mode.client");
    EXPECT_EQ(app.selected_mode, Mode::Server);
    zenity.release(1);
    wait_for_answer();
    EXPECT_FALSE(app.picking_location);
    EXPECT_EQ(app.server_install_location, server);
    EXPECT_EQ(app.client_install_location, "/home/u/.minecraft");
    EXPECT_EQ(app.prism_output_location, "/home/u");
    const auto argv = zenity.calls().at(0);
    EXPECT_EQ(argv, (std::vector<std::string>{"--file-selection", "--directory", "--filename=/home/u/server/"}));
}

TEST_F(PickFixture, CancelledOrUnreadablePickChangesNothing) {
    struct Case {
        test_support::FakeZenity::Options fake;
        std::string location;
        std::vector<std::string> argv;
    };
    test_support::TempDir picked;
    const std::string not_utf8 = (picked / "\xc3\x28").string();  // a folder that is there
    std::filesystem::create_directory(not_utf8);
    const std::vector<Case> cases = {
        {{1, "", false}, "/home/u/.minecraft", {"--file-selection", "--directory", "--filename=/home/u/.minecraft/"}},
        {{0, not_utf8, false}, "", {"--file-selection", "--directory"}},  // no start folder
    };
    for (const auto& c : cases) {
        test_support::FakeZenity zenity(c.fake);
        zenity.put_first_on_path();
        app.client_install_location = c.location;
        click("location.pick");
        wait_for_answer();
        EXPECT_FALSE(app.picking_location);
        EXPECT_EQ(app.client_install_location, c.location);
        ASSERT_TRUE(zenity.wait_for_calls(1));
        EXPECT_EQ(zenity.calls().at(0), c.argv);
    }
}

}  // namespace
