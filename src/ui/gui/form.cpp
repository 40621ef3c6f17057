// The rows of the form: mode, game version, loader, location, options and the Install button.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cfloat>
#include <filesystem>
#include <utility>

#include "i18n.hpp"
#include "text.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/drop_down.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/native_window.hpp"
#include "ui/gui/probe.hpp"

namespace ui::gui {
namespace {

// The form area's width before it has been measured; a row's available width is never taken
// as less, so the first measurement does not shrink the rows that depend on it.
constexpr float FORM_DEFAULT_WIDTH_POINTS = 630.0f;
constexpr float VERSION_FIELD_MAX_POINTS = 170.0f;
constexpr float LIST_MAX_HEIGHT_POINTS = 130.0f;
constexpr float COMBO_MIN_WIDTH_POINTS = 100.0f;
constexpr float LOCATION_FIELD_POINTS = 280.0f;
constexpr float INSTALL_MIN_WIDTH_POINTS = 100.0f;
constexpr float TOOLTIP_WIDTH_POINTS = 300.0f;
// The mode row's radio circles are this much smaller than the style's.
constexpr float RADIO_SHRINK_POINTS = 4.0f;

// A visible border around a field at rest (neither hovered nor focused): the rectangle grown
// as a hovered widget grows, stroked on its inside.
void draw_outline(ImVec2 min, ImVec2 max) {
    // Both are one point. The rectangle grows by inset = 1 − 0.5 = 0.5 point, and the 1-point
    // stroke is centred on that edge, so the line covers the band from 0 to 1 point outside the
    // field. The corner rounding grows by the same inset so the outline's corners follow the
    // frame's.
    const float expansion = pt(1), stroke = pt(1);
    const float inset = expansion - stroke / 2;
    ImGui::GetWindowDrawList()->AddRect(ImVec2(min.x - inset, min.y - inset), ImVec2(max.x + inset, max.y + inset),
                                        ImGui::GetColorU32(ImGuiCol_Border), ImGui::GetStyle().FrameRounding + inset, 0,
                                        stroke);
}

// This reads the last item's rectangle, so it must come straight after that item. It draws only
// while the item is neither hovered nor active.
void draw_outline_of_last_item() {
    if (ImGui::IsItemHovered() || ImGui::IsItemActive()) return;
    draw_outline(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Width of a combo box that shows each of `texts` whole, and at least the default width.
float combo_width(const std::vector<std::string>& texts) {
    // The result is the widest text plus the frame padding on both sides plus one frame height for
    // the arrow square, and never less than the minimum width. For example, widest 80, padding 8
    // and frame height 26 give 80 + 16 + 26 = 122.
    float widest = 0;
    for (const auto& text : texts) widest = std::max(widest, ImGui::CalcTextSize(text.c_str()).x);
    const ImGuiStyle& style = ImGui::GetStyle();
    return std::max(pt(COMBO_MIN_WIDTH_POINTS), widest + style.FramePadding.x * 2 + ImGui::GetFrameHeight());
}

// Notes a combo box's button, drawn at `pos` with `width`, for the layout log (its own item
// data is gone once its list has begun).
void note_combo(const std::string& name, ImVec2 pos, float width, ImGuiID id) {
    // The button's rectangle is rebuilt from the position the caller saved before BeginCombo, with
    // the standard frame height.
    note_rect(name, pos, ImVec2(pos.x + width, pos.y + ImGui::GetFrameHeight()));
    note_focus(name, id);
}

std::string loader_name(net::meta::LoaderType type) {
    return i18n::translate("gui.ui.selection.loader.name", {{"name", std::string(net::meta::display_text(type))}});
}

// "###name" makes the widget's identifier depend only on `name`, so a change of language keeps the
// same identifier. Returns true only on the frame of a click; ImGui has already flipped `value` by
// then.
bool checkbox(const std::string& text, const std::string& name, bool& value) {
    const bool clicked = ImGui::Checkbox((text + "###" + name).c_str(), &value);
    keyboard::tab_stop();
    note_item(name);
    return clicked;
}

}  // namespace

// Returns none to keep `current`, or the version to show instead. `current` is kept when the list
// contains it and `force` is false. Otherwise the first entry in list order that passes the betas
// filter is returned. For example, with the list {"1.2-beta", "1.1"}, no betas and the current
// "1.1" forced, the result is "1.1" again. A null list or one with no entry that passes gives "".
std::optional<std::string> reselect_loader_version(const std::vector<net::meta::LoaderVersion>* list,
                                                   const std::string& current, bool betas, bool force) {
    const auto names_current = [&](const net::meta::LoaderVersion& v) { return v.version == current; };
    const bool listed = list && std::any_of(list->begin(), list->end(), names_current);
    if (listed && !force) return std::nullopt;
    if (list) {
        for (const auto& version : *list)
            if (betas || version.is_stable()) return version.version;
    }
    // Nothing to choose: no version of another family stays on show.
    return std::string();
}

void App::add_environment_options() {
    const ImGuiStyle& style = ImGui::GetStyle();
    // A radio circle is as tall as a frame: less padding makes it smaller.
    ImGui::PushStyleVar(
        ImGuiStyleVar_FramePadding,
        ImVec2(style.FramePadding.x, std::max(0.0f, style.FramePadding.y - pt(RADIO_SHRINK_POINTS) / 2)));
    // Clicking the radio that is already selected still returns true, so the mode before the loop
    // is kept to tell a real change from a repeat click.
    const Mode before = selected_mode;
    bool clicked = false;
    const std::pair<const char*, Mode> radios[] = {
        {"gui.mode.client", Mode::Client}, {"gui.mode.prism", Mode::Prism}, {"gui.mode.server", Mode::Server}};
    for (const auto& [key, mode] : radios) {
        // Every radio after the first stays on the same row.
        if (mode != Mode::Client) ImGui::SameLine();
        const std::string name = std::string("mode.") + mode_word(mode);
        if (ImGui::RadioButton((i18n::translate(key) + "###" + name).c_str(), selected_mode == mode)) {
            selected_mode = mode;
            clicked = true;
        }
        keyboard::tab_stop();
        note_item(name);
    }
    ImGui::PopStyleVar();
    // The version list is filtered again only when the mode really changed.
    if (clicked && selected_mode != before) filter_minecraft_versions();
}

void App::add_minecraft_version() {
    // The available width is never taken as less than the default form width minus the window
    // padding on both sides. For example, 630 − 2 × 8 = 614 points, of which half (307) is capped
    // at the field maximum.
    const float available = std::max(ImGui::GetContentRegionAvail().x,
                                     pt(FORM_DEFAULT_WIDTH_POINTS) - ImGui::GetStyle().WindowPadding.x * 2);
    const float width = std::min(available / 2, pt(VERSION_FIELD_MAX_POINTS));
    // The values follow DropDownBox's field order: text, list id (the same every frame), entries,
    // hint, filtering, select-on-focus, width, list height, open flag, then the entry drawer.
    DropDownBox box{
        selected_minecraft_version,
        "versions",
        filtered_minecraft_versions,
        i18n::translate("gui.ui.search_available_versions"),
        true,
        true,
        width,
        pt(LIST_MAX_HEIGHT_POINTS),
        version_dropdown_open,
        [](const std::string& entry) {
            // Each entry spans the list's full width, so a click anywhere on its row picks it.
            const bool clicked =
                ImGui::Selectable(entry.c_str(), false, 0, ImVec2(ImGui::GetContentRegionAvail().x, 0));
            keyboard::enter_presses();
            note_item("version.entry:" + entry);
            return clicked;
        },
    };
    const DropDownResponse field = box.show();
    note_rect("version.field", field.min, field.max);
    note_focus("version.field", field.id);
    // The drop-down's field is not the last item once its list may have been drawn, so the
    // rectangle comes from the response rather than from draw_outline_of_last_item.
    if (!field.hovered && !field.focused) draw_outline(field.min, field.max);

    ImGui::SameLine();
    const bool snapshots = checkbox(i18n::translate("gui.ui.checkbox.snapshots"), "version.snapshots", show_snapshots);
    ImGui::SameLine();
    const bool historical =
        checkbox(i18n::translate("gui.ui.checkbox.historical"), "version.historical", show_historical);
    // Either checkbox changes which versions are listed.
    if (snapshots || historical) filter_minecraft_versions();
}

void App::add_loader() {
    using net::meta::LoaderType;
    bool family_changed = false;

    const std::string family = loader_name(selected_loader_type);
    std::vector<std::string> families;
    // The width is measured over every family, so it stays the same whichever family is selected.
    for (LoaderType type : net::meta::LOADER_TYPES) families.push_back(loader_name(type));
    const float family_width = combo_width(families);
    // The position is saved before the combo begins; note_combo needs it afterwards.
    ImVec2 pos = ImGui::GetCursorScreenPos();
    keyboard::tab_stop(ImGui::GetID("##loader_type"), false);
    ImGui::SetNextItemWidth(family_width);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(LIST_MAX_HEIGHT_POINTS)));
    if (ImGui::BeginCombo("##loader_type", family.c_str())) {
        for (LoaderType type : net::meta::LOADER_TYPES) {
            const bool selected = type == selected_loader_type;
            const std::string text = loader_name(type);
            // Re-clicking the family already selected is not a change, so the version is not
            // reselected.
            if (ImGui::Selectable(text.c_str(), selected) && !selected) {
                selected_loader_type = type;
                family_changed = true;
            }
            keyboard::enter_presses();
            note_item("loader.type:" + std::string(net::meta::display_text(type)));
            if (selected) ImGui::SetItemDefaultFocus();
        }
        ImGui::EndCombo();
    }
    note_combo("loader.type", pos, family_width, ImGui::GetID("##loader_type"));

    ImGui::SameLine();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::translate("gui.ui.loader_version").c_str());

    ImGui::SameLine();
    // A static empty list keeps `versions` a valid reference when this family has no versions
    // loaded.
    static const std::vector<net::meta::LoaderVersion> no_versions;
    const auto found = loader_versions.find(selected_loader_type);
    const auto& versions = found == loader_versions.end() ? no_versions : found->second;
    // The current selection is measured too, so the combo shows it whole even when the betas
    // filter hides it from the list.
    std::vector<std::string> shown_texts = {selected_loader_version};
    for (const auto& v : versions)
        if (show_loader_betas || v.is_stable()) shown_texts.push_back(v.version);
    const float version_width = combo_width(shown_texts);
    pos = ImGui::GetCursorScreenPos();
    keyboard::tab_stop(ImGui::GetID("##loader_version"), false);
    ImGui::SetNextItemWidth(version_width);
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(LIST_MAX_HEIGHT_POINTS)));
    if (ImGui::BeginCombo("##loader_version", selected_loader_version.c_str())) {
        for (const auto& v : versions) {
            if (!show_loader_betas && !v.is_stable()) continue;
            const bool selected = v.version == selected_loader_version;
            // The version string is pushed as an identifier so that each entry's identifier is
            // unique.
            ImGui::PushID(v.version.c_str());
            if (ImGui::Selectable(v.version.c_str(), selected) && !selected) selected_loader_version = v.version;
            keyboard::enter_presses();
            note_item("loader.version:" + v.version);
            if (selected) ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }
    note_combo("loader.version", pos, version_width, ImGui::GetID("##loader_version"));

    ImGui::SameLine();
    const bool betas_clicked = checkbox(i18n::translate("gui.ui.show_loader_betas"), "loader.betas", show_loader_betas);

    // The choice is forced when the betas box was toggled or the family changed. A family with no
    // loaded list passes null, which clears the selection to "".
    if (auto chosen =
            reselect_loader_version(found == loader_versions.end() ? nullptr : &found->second, selected_loader_version,
                                    show_loader_betas, betas_clicked || family_changed))
        selected_loader_version = *chosen;
}

std::string App::location_label() const {
    // The output wording applies only to the Prism mode when it produces an instance zip. Every
    // other case is an install location.
    if (selected_mode == Mode::Prism && generate_instance_zip) {
        // A rare joke for French speakers; never looked up, so never translated away.
        if (easter_egg && i18n::current_language() == "fr") return "Emplacement de detonation";
        return i18n::translate("gui.ui.output_location");
    }
    return i18n::translate("gui.ui.install_location");
}

void App::add_location_picker(GLFWwindow* window) {
    ImGui::SetNextItemWidth(pt(LOCATION_FIELD_POINTS));
    // Each mode has its own location string, and the field edits it in place.
    ImGui::InputText("##location", &location(selected_mode));
    keyboard::tab_stop(true);
    note_item("location.field");
    draw_outline_of_last_item();

    ImGui::SameLine();
    const bool clicked = ImGui::Button((i18n::translate("gui.ui.button.pick_location") + "###pick").c_str());
    keyboard::tab_stop();
    keyboard::enter_presses();
    note_item("location.pick");
    if (clicked) start_folder_pick(window);
}

void App::start_folder_pick(GLFWwindow* window) {
    platform::FolderPicker picker;
    // The dialog starts in the current location only when one is set.
    if (const std::string& current = location(selected_mode); !current.empty()) picker.start_dir = current;
    picker.parent_window = native_window_id(window);
    // The flag is set before the worker starts. The comment below says the form is disabled while
    // it is set.
    picking_location = true;
    // The dialog runs on a worker; the window goes on drawing (its form disabled) and takes the
    // answer from the pick queue, whose send wakes it.
    platform::spawn([picker, sender = file_pick_sender, mode = selected_mode] {
        std::optional<FilePickResult> message;
        // A cancelled dialog, or a path that is not valid UTF-8, still sends a message: an empty
        // one.
        if (auto path = platform::pick_folder(picker); path && text::is_valid_utf8(*path))
            message = FilePickResult{*path, mode};
        (void)sender.send(std::move(message));
    });
}

void App::add_additional_options() {
    checkbox(i18n::translate("gui.checkbox.include_zelk"), "option.zelk", include_zelk);
    if (ImGui::IsItemHovered()) {
        ImGui::BeginTooltip();
        ImGui::PushTextWrapPos(pt(TOOLTIP_WIDTH_POINTS));
        ImGui::TextUnformatted(i18n::translate("gui.zelk.description").c_str());
        ImGui::PopTextWrapPos();
        ImGui::EndTooltip();
    }
    // The options that depend on the mode follow on the same row as the first checkbox.
    switch (selected_mode) {
        case Mode::Client:
            ImGui::SameLine();
            checkbox(i18n::translate("gui.checkbox.generate_profile"), "option.profile", generate_profile);
            break;
        case Mode::Prism:
            ImGui::SameLine();
            checkbox(i18n::translate("gui.checkbox.copy_profile_path"), "option.copy_path", copy_profile_path);
            ImGui::SameLine();
            checkbox(i18n::translate("gui.checkbox.generate_instance_zip"), "option.zip", generate_instance_zip);
            break;
        case Mode::Server:
            ImGui::SameLine();
            checkbox(i18n::translate("gui.checkbox.download_minecraft_server"), "option.server_jar",
                     download_minecraft_server);
            break;
    }
}

void App::add_main_contents() {
    ImGui::PushFont(heading_font());
    const std::string label = i18n::translate("gui.button.install") + "###install";
    // Passing true to CalcTextSize measures only the text before "###", so the identifier suffix
    // adds no width.
    const float width = std::max(pt(INSTALL_MIN_WIDTH_POINTS), ImGui::CalcTextSize(label.c_str(), nullptr, true).x +
                                                                   ImGui::GetStyle().FramePadding.x * 2);
    bool clicked = false;
    draw_centred(width, [&] {
        clicked = ImGui::Button(label.c_str(), ImVec2(width, 0));
        keyboard::tab_stop();
        keyboard::enter_presses();
        // Back from the output view lands here.
        if (std::exchange(focus_install, false)) keyboard::focus(ImGui::GetItemID(), ImGui::GetCurrentWindow());
        note_item("install");
    });
    ImGui::PopFont();
    // The installation starts only after the heading font has been popped.
    if (clicked) run_installation();
}

}  // namespace ui::gui
