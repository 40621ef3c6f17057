// The frame: what the window draws each time it redraws, in drawing order.
#include <imgui.h>
#include <imgui_internal.h>

#include <cfloat>
#include <functional>
#include <utility>

#include "i18n.hpp"
#include "logging.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"

namespace ui::gui {
namespace {

constexpr const char* FORM_AREA = "##valdrun_form";
constexpr const char* LANGUAGE_AREA = "##valdrun_language";
constexpr float POPUP_WIDTH_POINTS = 340.0f;

constexpr ImGuiWindowFlags AREA_FLAGS = ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings;

// Each popup is its own ImGui window, named after its texts. A popup whose texts repeat those
// of an earlier one in the list gets its own window too, because a modal window cannot be
// opened inside itself.
std::string popup_window_name(const std::vector<ModalPopup>& popups, std::size_t index) {
    const auto& popup = popups[index];
    std::size_t repeats = 0;
    for (std::size_t i = 0; i < index; ++i)
        if (popups[i].title == popup.title && popups[i].message == popup.message) ++repeats;
    return "##popup_" + std::to_string(std::hash<std::string>{}(popup.title + popup.message)) + "_" +
           std::to_string(repeats);
}

void centred_text(const std::string& text) {
    draw_centred(ImGui::CalcTextSize(text.c_str()).x, [&] { ImGui::TextUnformatted(text.c_str()); });
}

}  // namespace

void App::take_file_pick() {
    auto message = file_pick_receiver.try_recv();
    if (!message) return;
    picking_location = false;
    if (*message) location((*message)->mode) = (*message)->path;
}

void App::ui(FrameContext& frame) {
    keyboard::begin_frame();
    take_file_pick();

    // The form lives in one area at the window's origin that sizes itself to its content
    // (text never wraps, so a long text widens it); the window then takes the area's size.
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    if (std::exchange(relayout_requested, false)) ImGui::SetNextWindowSize(ImVec2(0, 0));
    ImGui::SetNextWindowPos(viewport->WorkPos);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(pt(8), pt(8)));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(FORM_AREA, nullptr, AREA_FLAGS | ImGuiWindowFlags_NoBringToFrontOnFocus);
    ImGui::PopStyleVar(3);
    ImGui::BeginDisabled(picking_location);
    draw_form_body(frame);
    ImGui::EndDisabled();
    const ImGuiWindow* area = ImGui::GetCurrentWindow();
    // A new area is measured invisibly first; its size means nothing until it is shown. The
    // size it wants is taken from its content: ImGui would cap its own size at the window's.
    const bool measured = !area->Hidden;
    const ImVec2 area_size(area->ContentSizeIdeal.x + area->WindowPadding.x * 2,
                           area->ContentSizeIdeal.y + area->WindowPadding.y * 2);
    ImGui::End();

    if (!installation_progress && measured)
        frame.fit_size = ImVec2(area_size.x + viewport->Size.x - viewport->WorkSize.x,
                                area_size.y + viewport->Size.y - viewport->WorkSize.y);

    ImGui::SetNextWindowPos(ImVec2(viewport->WorkPos.x + viewport->WorkSize.x - pt(5), viewport->WorkPos.y + pt(27)),
                            ImGuiCond_Always, ImVec2(1.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::Begin(LANGUAGE_AREA, nullptr, AREA_FLAGS | ImGuiWindowFlags_NoBackground);
    ImGui::PopStyleVar();
    // The window's own size, for the layout log.
    note_rect("window", viewport->Pos, ImVec2(viewport->Pos.x + viewport->Size.x, viewport->Pos.y + viewport->Size.y));
    ImGui::BeginDisabled(picking_location);
    {
        // Above the form's first row: first in the keyboard's order.
        keyboard::Leading leading;
        add_language_selector();
    }
    ImGui::EndDisabled();
    ImGui::End();

    show_popups(frame);
    monitor_installation(frame);
    keyboard::end_frame();
    log_frame(*this);
}

void App::draw_form_body(FrameContext& frame) {
    ImGui::PushFont(heading_font());
    centred_text(i18n::translate("gui.ui.title"));
    ImGui::PopFont();
    ImGui::Dummy(ImVec2(0, pt(15)));

    if (installation_progress) {
        ImGui::BeginGroup();
        add_output(frame);
        ImGui::EndGroup();
        add_back_button();
        return;
    }

    auto row = [](const std::string& label, const std::function<void()>& contents) {
        if (!label.empty()) ImGui::TextUnformatted(label.c_str());
        ImGui::BeginGroup();
        contents();
        ImGui::EndGroup();
        ImGui::Dummy(ImVec2(0, pt(10)));
    };
    row(i18n::translate("gui.ui.environment"), [&] { add_environment_options(); });
    row(i18n::translate("gui.ui.minecraft_version"), [&] { add_minecraft_version(); });
    row(i18n::translate("gui.ui.loader"), [&] { add_loader(); });
    row(location_label(), [&] { add_location_picker(frame.window); });
    row("", [&] { add_additional_options(); });
    add_main_contents();
}

void App::show_popups(FrameContext& frame) {
    if (auto popup = popup_receiver.try_recv()) {
        // One record per popup: a line break in a message (some carry network text) cannot
        // start a record of its own.
        logging::info(logging::GUI_TARGET, "Displaying dialog: {}: {}", one_line(popup->title),
                      one_line(popup->message));
        popups.push_back(std::move(*popup));
    }

    // The control under the first popup gets the focus back once the last one is answered.
    if (!popups.empty()) keyboard::keep_focus_under_popups();
    bool answered_any = false;

    // Each popup opens inside the one before it, so a later popup lies above an earlier one;
    // ImGui would close a sibling modal when another opens beside it.
    const std::size_t count = popups.size();
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float width = std::min(pt(POPUP_WIDTH_POINTS), viewport->WorkSize.x - pt(20));
    int depth = 0;
    for (std::size_t i = 0; i < count && i < popups.size(); ++i) {
        const std::string name = popup_window_name(popups, i);
        if (!ImGui::IsPopupOpen(name.c_str())) ImGui::OpenPopup(name.c_str());
        ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
        ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0), ImVec2(width, FLT_MAX));
        // No close button: a popup leaves only through one of its own buttons.
        if (!ImGui::BeginPopupModal(name.c_str(), nullptr,
                                    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_AlwaysAutoResize |
                                        ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings))
            break;
        ++depth;
        auto answer = draw_popup_body(popups[i]);
        if (!answer) continue;
        // Gone from the next frame on: a Tab there moves on from the view's controls.
        keyboard::leave_order(ImGui::GetCurrentWindow());
        ModalPopup answered = std::move(popups[i]);
        popups.erase(popups.begin() + static_cast<std::ptrdiff_t>(i));
        ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
        --depth;
        answered_any = true;
        if (answered.callback) answered.callback(*answer);
    }
    while (depth-- > 0) ImGui::EndPopup();
    if (answered_any && popups.empty()) keyboard::return_focus_from_popups();

    // The backdrop of a modal fades in over a few frames.
    if (!popups.empty() && ImGui::GetCurrentContext()->DimBgRatio < 1.0f) frame.animate = true;
}

}  // namespace ui::gui
