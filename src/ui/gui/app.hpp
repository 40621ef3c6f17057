#pragma once
// The window's whole state and the operations of its frame.
#include <imgui.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "actions/actions.hpp"
#include "actions/client.hpp"
#include "actions/prism_pack.hpp"
#include "actions/request.hpp"
#include "actions/server.hpp"
#include "net/manifest.hpp"
#include "net/meta.hpp"
#include "platform/platform.hpp"
#include "ui/gui/dialogs.hpp"
#include "ui/gui/waker.hpp"

struct GLFWwindow;

namespace ui::gui {

/// The installation target.
enum class Mode : std::uint8_t { Client = 0, Server = 1, Prism = 2 };

/// The mode's word, as the window's layout and state log lines name it: "client", "server", "prism".
inline const char* mode_word(Mode mode) {
    switch (mode) {
        case Mode::Server:
            return "server";
        case Mode::Prism:
            return "prism";
        case Mode::Client:
            break;
    }
    return "client";
}

/// The folder picked in one folder dialog, for the mode it was opened for.
struct FilePickResult {
    std::string path;
    Mode mode = Mode::Client;
};

/// One started installation as the output view shows it.
struct InstallationProgress {
    /// The receiving end of the installation's progress queue and the installer task.
    using Running = std::pair<actions::ProgressReceiver, platform::Task<void>>;

    std::vector<std::string> output;  ///< non-empty progress messages, oldest first
    std::optional<Running> task;      ///< held until the monitor has drained the finished task
    float progress = 0.0f;            ///< the last fraction received
    bool drawn = false;               ///< the output view has shown this installation
    /// Where the log's text cursor was in the last frame, while the log takes keys; the
    /// scroll area follows it when it moves.
    std::optional<int> log_cursor;

    /// Takes at most one progress pair: logs it at info level when its fraction is at most
    /// 1.0, stores the fraction, appends a non-empty message to `output`. Returns whether one
    /// was taken.
    bool poll();
};

/// The log line's percentage of a progress fraction: times 100, truncated toward zero,
/// saturating at the limits of a 32-bit integer (NaN gives 0).
std::int32_t log_percentage(float fraction);
/// The progress bar's percentage: times 100, at most 100, truncated toward zero (NaN gives
/// 100, a negative fraction a negative number).
std::int32_t bar_percentage(float fraction);
/// The progress bar's text: `bar_percentage` followed by "%".
std::string bar_text(float fraction);
/// How far the bar is filled: the fraction clamped to 0..1 (NaN fills it, as its text says 100%).
float bar_fill(float fraction);

/// `text` as a progress line or log record may show it: control characters removed, line
/// breaks included.
std::string one_line(std::string_view text);
/// `text` with control characters removed from each of its lines; the line breaks stay.
std::string without_control_chars(std::string_view text);

/// The installers the window starts, one per mode: the shared request and the mode's options.
/// The window passes no intermediary generation.
struct Installers {
    template <class Options>
    using Installer = std::function<void(actions::ProgressSender, actions::InstallRequest, Options)>;

    Installer<actions::client::Options> client;
    Installer<actions::server::Options> server;
    Installer<actions::prism_pack::Options> prism;

    /// The installers of the actions modules.
    static Installers standard();
};

/// The loader version the loader row chooses anew, or none when the current choice stays.
/// It chooses when `current` names no entry of `list` (null: the family has no list), or when
/// `force` (the family or the betas box changed this frame): the first entry when `betas`,
/// else the first stable one; the empty text when there is none.
std::optional<std::string> reselect_loader_version(const std::vector<net::meta::LoaderVersion>* list,
                                                   const std::string& current, bool betas, bool force);

/// The three plain (generation-less) lists the window is built from, one fetch each.
struct VersionSources {
    using Manifest = net::manifest::VersionManifest;
    using IntermediaryMap = decltype(net::meta::fetch_intermediary_versions(std::nullopt));
    using LoaderMap = decltype(net::meta::fetch_loader_versions(std::nullopt));

    std::function<Manifest()> versions;
    std::function<IntermediaryMap()> intermediary_versions;
    std::function<LoaderMap()> loader_versions;

    /// The maker's services through the shared HTTP client, generation absent.
    static VersionSources plain();
};

/// What the window shell hands one frame, and what the frame asks of it.
struct FrameContext {
    GLFWwindow* window = nullptr;    ///< parent of folder dialogs; none without a window
    std::optional<ImVec2> fit_size;  ///< set by the frame: the inner size the window should take
    bool animate = false;            ///< set by the frame: something moves across the window, draw again soon
    /// Set by the frame: the rectangle (x0, y0, x1, y1 in pixels) of a turning spinner, the one
    /// thing that moves when nothing else does; it is drawn again in steps.
    std::optional<ImVec4> ticking;
};

/// The window state. Created once by `create`, then owned by the window loop.
struct App {
    /// Empty lists, new queues, every flag at its initial value.
    App();

    platform::Sender<std::optional<FilePickResult>> file_pick_sender;
    platform::Receiver<std::optional<FilePickResult>> file_pick_receiver;
    platform::Sender<ModalPopup> popup_sender;
    platform::Receiver<ModalPopup> popup_receiver;
    std::string selected_minecraft_version;
    std::vector<net::manifest::MinecraftVersion> minecraft_versions;
    std::vector<std::string> available_intermediary_versions;
    std::vector<std::string> filtered_minecraft_versions;
    std::string selected_loader_version;
    std::string client_install_location;
    std::string prism_output_location;
    std::string server_install_location;
    std::vector<ModalPopup> popups;
    std::optional<InstallationProgress> installation_progress;
    VersionSources::IntermediaryMap intermediary_versions;
    VersionSources::LoaderMap loader_versions;
    bool show_snapshots = false;
    bool show_historical = false;
    net::meta::LoaderType selected_loader_type = net::meta::LoaderType::Fabric;
    bool show_loader_betas = false;
    bool generate_profile = true;
    bool copy_profile_path = false;
    bool generate_instance_zip = true;
    bool download_minecraft_server = true;
    bool picking_location = false;
    bool version_dropdown_open = false;
    bool easter_egg = false;
    bool include_zelk = true;
    bool relayout_requested = true;
    /// Set by Back: the Install button takes the keyboard focus when it is next drawn.
    bool focus_install = false;
    Mode selected_mode = Mode::Client;
    /// Wakes the window; the pick and popup queues call it on every send. Tasks that finish
    /// (installations) call it too.
    std::shared_ptr<Waker> waker = std::make_shared<Waker>();
    /// What Install starts.
    Installers installers = Installers::standard();

    /// Loads the three plain lists one after the other and builds the state. Throws
    /// `errors::InstallerError` after showing its dialogs (see `abort`), or with the text of
    /// "gui.error.no_available_minecraft_versions" when the manifest lists no version.
    static App create();
    /// The same over the given sources.
    static App create(const VersionSources& sources);
    /// Shows a native dialog with `title` and `message` (as `display_dialog`), then throws
    /// `errors::InstallerError` whose message is `title`.
    [[noreturn]] static void abort(const std::string& title, const std::string& message);

    /// Rebuilds `filtered_minecraft_versions` from the mode and the two check boxes, and
    /// logs the count.
    void filter_minecraft_versions();
    /// The location text of `mode`.
    std::string& location(Mode mode);
    const std::string& location(Mode mode) const;

    /// One frame: queues, form (or output view), window fit, language corner, popups, and
    /// the installation monitor. Needs a current ImGui frame.
    void ui(FrameContext& frame);

    // The rows of the form and the output view, drawn by `ui`.
    void add_environment_options();
    void add_minecraft_version();
    void add_loader();
    /// The label above the location row.
    std::string location_label() const;
    void add_location_picker(GLFWwindow* window);
    void add_additional_options();
    void add_main_contents();
    /// Checks the selection against the loaded lists and starts the installer of the selected
    /// mode as a task, or appends a failure popup to `popups` and starts nothing.
    void run_installation();
    void add_output(FrameContext& frame);
    void add_back_button();
    /// The language picker row.
    void add_language_selector();
    /// Looks after a started installation at the end of every frame: once the installer task
    /// has finished, drains its queue and starts the task that queues the closing popup.
    void monitor_installation(FrameContext& frame);
    /// The success popup's callback: Yes or Ok opens the standard-libraries page in the
    /// browser (on a task); when that fails, queues a popup with the page's address.
    static void post_installation(DialogAnswer answer, platform::Sender<ModalPopup> popup_sender);

    /// Takes at most one folder-pick message: ends the picking state and applies a picked folder.
    void take_file_pick();
    /// Takes at most one queued popup into `popups`, then draws and answers the list.
    void show_popups(FrameContext& frame);

private:
    using FilePickQueue =
        std::pair<platform::Sender<std::optional<FilePickResult>>, platform::Receiver<std::optional<FilePickResult>>>;
    using PopupQueue = std::pair<platform::Sender<ModalPopup>, platform::Receiver<ModalPopup>>;
    App(FilePickQueue pick, PopupQueue popup);
    void draw_form_body(FrameContext& frame);
    void start_folder_pick(GLFWwindow* window);
    /// Drains the finished installer's queue, lets go of it and starts the result task.
    void hand_over_result();
};

/// One entry of the language picker.
struct LanguageEntry {
    std::string code;
    std::string text;  ///< the language's own name, or its code when the catalogue lacks it
    bool selected = false;
};

/// The picker's entries for the current language `current`, in catalogue order.
std::vector<LanguageEntry> language_entries(const std::string& current);
/// The text of the picker's button for the current language `current`.
std::string language_button_text(const std::string& current);

}  // namespace ui::gui
