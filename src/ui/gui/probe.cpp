/*
 * Gathers, during each frame, the on-screen rectangles and the focused control that widgets report
 * by name, and writes them to the log as JSON lines. Everything lives in one static Notes. Widgets
 * call note_item, note_rect or note_focus while they draw. log_frame must run once at the end of
 * each frame. It logs the layout only when it differs from the one last logged, moves the frame's
 * focus into what focused_name returns, and logs the App's summary when its text changed.
 * noted_rect reads only the last finished frame's rectangles.
 */
#include "ui/gui/probe.hpp"

#include <imgui.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <map>
#include <nlohmann/json.hpp>
#include <utility>

#include "i18n.hpp"
#include "logging.hpp"
#include "net/meta.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"

namespace ui::gui {
namespace {

using Rect = std::array<int, 4>;

struct Notes {
    int frame_count = -1;  // the ImGui frame `frame` belongs to
    // Rectangles of the frame being drawn, as x, y, width and height relative to the main
    // viewport.
    std::map<std::string, Rect> frame;
    // Rectangles of the last finished frame, kept equal to what was last logged.
    std::map<std::string, Rect> logged;
    std::string frame_focus;
    // The finished frame's focus, read by focused_name; frame_focus is the one being gathered.
    std::string focus;
    // Text of the last logged State line, so an unchanged summary is not logged again.
    std::string state;
};

Notes& notes() {
    static Notes current;
    return current;
}

// The notes of the current frame; what was noted in a frame that never ended (a widget drawn
// outside the window's frame, as tests do) is dropped.
std::map<std::string, Rect>& current_frame() {
    Notes& n = notes();
    // The first note of a new ImGui frame clears whatever an unfinished earlier frame left behind.
    if (n.frame_count != ImGui::GetFrameCount()) {
        n.frame.clear();
        n.frame_focus.clear();
        n.frame_count = ImGui::GetFrameCount();
    }
    return n.frame;
}

std::string dump(const nlohmann::json& value) {
    // The JSON is written as one line; invalid UTF-8 is replaced rather than throwing.
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

void note_rect(const std::string& name, ImVec2 min, ImVec2 max) {
    const ImGuiWindow* window = ImGui::GetCurrentWindowRead();
    // A hidden window, or one skipping its items, is not on screen, so nothing is noted.
    if (!window || window->Hidden || window->SkipItems) return;
    const ImVec2 origin = ImGui::GetMainViewport()->Pos;
    // Rounded to whole pixels, e.g. min (110.4, 52.6) and max (210.4, 82.6) with origin (100, 50)
    // give {10, 3, 100, 30}.
    current_frame()[name] = {
        static_cast<int>(std::lround(min.x - origin.x)), static_cast<int>(std::lround(min.y - origin.y)),
        static_cast<int>(std::lround(max.x - min.x)), static_cast<int>(std::lround(max.y - min.y))};
}

void note_focus(const std::string& name, ImGuiID id) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    // The focus highlight is showing on this item: it has the nav id, and the highlight is enabled
    // or the item is active.
    const bool shown = g.NavWindow && g.NavId == id && (!g.NavDisableHighlight || g.ActiveId == id);
    // An item made active by any source other than the mouse also counts, for example a text field
    // taking keys.
    if (id != 0 && (shown || (g.ActiveId == id && g.ActiveIdSource != ImGuiInputSource_Mouse))) {
        // Runs the stale-frame reset first, so a later note in this frame cannot clear the focus
        // set here.
        current_frame();
        notes().frame_focus = name;
    }
}

std::string focused_name() { return notes().focus; }

void note_item(const std::string& name) {
    note_focus(name, ImGui::GetItemID());
    // Focus is noted even for an item scrolled out of view; only its rectangle is skipped.
    if (!ImGui::IsItemVisible()) return;
    // Only the part in view: the middle of an item half scrolled out of a list may lie on
    // whatever is beneath the list.
    const ImRect clip = ImGui::GetCurrentWindowRead()->ClipRect;
    // E.g. an item from y 90 to 130 in a list clipped at y 110 is noted 20 pixels high.
    note_rect(name, ImMax(ImGui::GetItemRectMin(), clip.Min), ImMin(ImGui::GetItemRectMax(), clip.Max));
}

std::optional<std::array<int, 4>> noted_rect(const std::string& name) {
    const auto& logged = notes().logged;
    const auto found = logged.find(name);
    if (found == logged.end()) return std::nullopt;
    return found->second;
}

void log_frame(const App& app) {
    Notes& n = notes();
    // Drops rectangles left from a stale frame, so a frame that noted nothing compares as empty.
    current_frame();
    if (n.frame != n.logged) {
        nlohmann::json layout = nlohmann::json::object();
        for (const auto& [name, rect] : n.frame) layout[name] = rect;
        logging::log(logging::Level::Debug, logging::GUI_TARGET, "Layout " + dump(layout));
        n.logged = n.frame;
    }
    n.frame.clear();
    // Hands the gathered focus over and starts the next frame with none.
    n.focus = std::exchange(n.frame_focus, std::string());

    const auto& progress = app.installation_progress;
    // The focus and the key count are part of the summary, so a change in either alone logs a new
    // State line.
    nlohmann::json state = {
        {"view", progress ? "output" : "form"},
        {"language", i18n::current_language()},
        {"mode", mode_word(app.selected_mode)},
        {"version", app.selected_minecraft_version},
        {"dropdown", app.version_dropdown_open},
        {"snapshots", app.show_snapshots},
        {"historical", app.show_historical},
        {"loader", std::string(net::meta::display_text(app.selected_loader_type))},
        {"loader_version", app.selected_loader_version},
        {"betas", app.show_loader_betas},
        {"location", app.location(app.selected_mode)},
        {"zelk", app.include_zelk},
        {"profile", app.generate_profile},
        {"server_jar", app.download_minecraft_server},
        {"copy_path", app.copy_profile_path},
        {"zip", app.generate_instance_zip},
        {"picking", app.picking_location},
        {"running", progress && progress->task.has_value()},
        {"lines", progress ? progress->output.size() : 0},
        {"popups", app.popups.size()},
        {"popup", app.popups.empty() ? std::string() : app.popups.back().title},
        {"focus", n.focus},
        {"keys_seen", keyboard::presses_seen()},
    };
    std::string text = dump(state);
    if (text != n.state) {
        logging::log(logging::Level::Debug, logging::GUI_TARGET, "State " + text);
        n.state = std::move(text);
    }
}

}  // namespace ui::gui
