// Installing from the window: starting the installer of the selected mode, the output view
// with its log and progress bar, and the closing popup.
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "actions/client.hpp"
#include "actions/prism_pack.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "logging.hpp"
#include "text.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"
#include "ui/links.hpp"

namespace ui::gui {
namespace {

constexpr float LOG_GAP_POINTS = 5.0f;
constexpr float BELOW_LOG_POINTS = 60.0f;
constexpr float LOG_MARGIN_RIGHT_POINTS = 2.0f;
constexpr float LOG_MARGIN_VERTICAL_POINTS = 6.0f;
constexpr float LOG_ROUNDING_POINTS = 8.0f;

// Truncation toward zero into 32 bits; out-of-range values stop at the limits.
std::int32_t saturating_truncate(float value) {
    if (std::isnan(value)) return 0;
    if (value >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
    if (value <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) text += '\n';
        text += lines[i];
    }
    return text;
}

// Scrolls the current window, the log's scroll area, so that the text cursor of the log's text
// box (item `id`, its frame from `box_min`, showing `text`) is in view, whenever the cursor moved
// since the last frame or the box has just started taking keys. The box is as large as its text
// and never scrolls itself: the cursor keys would move the cursor out of sight. Returns whether
// it scrolled.
bool follow_log_cursor(std::optional<int>& last, ImGuiID id, ImVec2 box_min, const std::string& text) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiInputTextState* state = g.ActiveId == id ? ImGui::GetInputTextState(id) : nullptr;
    if (!state) {
        last.reset();
        return false;
    }
    const int cursor = state->Stb.cursor;
    if (last == cursor) return false;
    last = cursor;
    // The cursor counts characters as the text box stores them, one per UTF-8 sequence.
    std::size_t at = 0;
    for (int i = 0; i < cursor && at < text.size(); ++i) {
        unsigned int c = 0;
        const int length = ImTextCharFromUtf8(&c, text.data() + at, text.data() + text.size());
        at += static_cast<std::size_t>(std::max(length, 1));
    }
    at = std::min(at, text.size());
    const std::size_t line_start = at == 0 ? 0 : text.rfind('\n', at - 1) + 1;  // npos + 1 is 0
    const auto line =
        static_cast<float>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
    const float x = ImGui::CalcTextSize(text.data() + line_start, text.data() + at).x;
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    const ImVec2 top(box_min.x + padding.x + x, box_min.y + padding.y + line * g.FontSize);
    // With room for a few characters around it, so the cursor is not on the very edge.
    const float room = ImGui::CalcTextSize("MMMM").x;
    ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), ImRect(top.x - room, top.y, top.x + room, top.y + g.FontSize),
                          ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    return true;
}

bool dark_mode() {
    const ImVec4& bg = ImGui::GetStyle().Colors[ImGuiCol_WindowBg];
    return 0.299f * bg.x + 0.587f * bg.y + 0.114f * bg.z < 0.5f;
}

// The bar's text at its left end, after the moving indicator (an arc turning) while the bar is
// not full.
// Draws the bar's text, after a turning spinner when `spinning`; returns the rectangle the
// spinner covers (x0, y0, x1, y1), if drawn.
std::optional<ImVec4> draw_bar_text(ImVec2 min, ImVec2 max, const std::string& text, bool spinning) {
    const float height = max.y - min.y;
    ImDrawList* draw = ImGui::GetWindowDrawList();
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_Text);
    float x = min.x + ImGui::GetStyle().FramePadding.x;
    std::optional<ImVec4> spinner;
    if (spinning) {
        const float radius = height * 0.3f;
        const ImVec2 centre(x + radius, (min.y + max.y) / 2);
        const float start = static_cast<float>(ImGui::GetTime()) * 6.0f;
        const float stroke = pt(1.5f);
        draw->PathArcTo(centre, radius, start, start + 4.5f, 16);
        draw->PathStroke(colour, 0, stroke);
        // The stroke's edge is smoothed a pixel beyond its width.
        const float reach = radius + stroke + 2.0f;
        spinner = ImVec4(centre.x - reach, centre.y - reach, centre.x + reach, centre.y + reach);
        x += radius * 2 + ImGui::GetStyle().ItemInnerSpacing.x;
    }
    const ImVec2 size = ImGui::CalcTextSize(text.c_str());
    draw->AddText(ImVec2(x, min.y + (height - size.y) / 2), colour, text.c_str());
    return spinner;
}

}  // namespace

std::int32_t log_percentage(float fraction) {
    // In single precision, as the fraction travels: 0.65 gives 65, not 64.
    const float scaled = fraction * 100.0f;
    return saturating_truncate(scaled);
}

std::int32_t bar_percentage(float fraction) {
    const float scaled = fraction * 100.0f;
    return saturating_truncate(std::fmin(scaled, 100.0f));  // fmin passes over a NaN
}

std::string bar_text(float fraction) { return std::to_string(bar_percentage(fraction)) + "%"; }

float bar_fill(float fraction) {
    if (std::isnan(fraction)) return 1.0f;
    return std::clamp(fraction, 0.0f, 1.0f);
}

std::string one_line(std::string_view text) {
    std::string spaced(text);
    std::replace(spaced.begin(), spaced.end(), '\n', ' ');
    return text::strip_control_chars(spaced);
}

std::string without_control_chars(std::string_view text) {
    std::string out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        out += text::strip_control_chars(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

Installers Installers::standard() {
    Installers installers;
    installers.client = actions::client::install;
    installers.server = actions::server::install;
    installers.prism = actions::prism_pack::install;
    return installers;
}

bool InstallationProgress::poll() {
    if (!task) return false;
    auto update = task->first.try_recv();
    if (!update) return false;
    // Installers put names from the network into their messages.
    std::string message = one_line(update->message);
    if (update->fraction <= 1.0f)
        logging::info(logging::GUI_TARGET, "{}% - {}", log_percentage(update->fraction), message);
    progress = update->fraction;
    if (!message.empty()) output.push_back(std::move(message));
    return true;
}

void App::run_installation() {
    const std::string failed_title = i18n::translate("gui.error.installation_failed");
    const auto game = std::find_if(minecraft_versions.begin(), minecraft_versions.end(),
                                   [&](const auto& v) { return v.id == selected_minecraft_version; });
    if (game == minecraft_versions.end()) {
        popups.push_back(
            ModalPopup::ok(failed_title, i18n::translate("gui.error.no_supported_minecraft_version_selected")));
        return;
    }

    const net::meta::LoaderVersion* loader = nullptr;
    if (const auto list = loader_versions.find(selected_loader_type); list != loader_versions.end()) {
        const auto entry = std::find_if(list->second.begin(), list->second.end(),
                                        [&](const auto& v) { return v.version == selected_loader_version; });
        if (entry != list->second.end()) loader = &*entry;
    }
    if (!loader) {
        // The loader row keeps the choice inside the family's list; only a family the service
        // listed nothing (stable) for gets here.
        popups.push_back(ModalPopup::ok(
            failed_title, i18n::translate("gui.error.failed_to_install",
                                          {{"error", i18n::translate("gui.error.loading.loader_versions")}})));
        return;
    }

    auto intermediary = intermediary_versions.find(game->id);
    if (intermediary == intermediary_versions.end())
        intermediary = intermediary_versions.find(game->id + (selected_mode == Mode::Server ? "-server" : "-client"));
    if (intermediary == intermediary_versions.end()) {
        popups.push_back(
            {failed_title,
             i18n::translate("gui.error.no_matching_intermediary_version", {{"version", one_line(game->id)}}),
             ButtonSet::Ok, [](DialogAnswer) {}});
        return;
    }

    auto queue = actions::progress_channel();
    actions::ProgressSender sender = std::move(queue.first);
    actions::ProgressReceiver receiver = std::move(queue.second);
    receiver.set_wake_hook([w = waker] { w->wake(); });
    if (!include_zelk) sender.send(0.0f, i18n::translate("gui.message.excluding_zelk"));

    actions::InstallRequest request{*game,        intermediary->second,    selected_loader_type, *loader,
                                    std::nullopt, location(selected_mode), include_zelk};
    platform::Task<void> task;
    switch (selected_mode) {
        case Mode::Client:
            if (!generate_profile) sender.send(0.0f, i18n::translate("gui.message.not_creating_profile"));
            task = platform::spawn(
                [install = installers.client, sender = std::move(sender), request,
                 options = actions::client::Options{generate_profile}] { install(sender, request, options); });
            break;
        case Mode::Server:
            task = platform::spawn(
                [install = installers.server, sender = std::move(sender), request,
                 options = actions::server::Options{download_minecraft_server}] { install(sender, request, options); });
            break;
        case Mode::Prism:
            task = platform::spawn([install = installers.prism, sender = std::move(sender), request,
                                    options = actions::prism_pack::Options{copy_profile_path, generate_instance_zip}] {
                install(sender, request, options);
            });
            break;
    }
    // The window must see the end even when the last progress step came long before it.
    task.on_finished([w = waker] { w->wake(); });

    installation_progress.emplace();
    installation_progress->task.emplace(std::move(receiver), task);
}

void App::add_output(FrameContext& frame) {
    InstallationProgress& installation = *installation_progress;
    installation.poll();
    const ImGuiStyle& style = ImGui::GetStyle();

    ImGui::TextUnformatted(i18n::translate("gui.ui.output").c_str());
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const float below_label = ImGui::GetCursorScreenPos().y - viewport->WorkPos.y;
    const float height = std::max(ImGui::GetTextLineHeight(),
                                  viewport->WorkSize.y - below_label - pt(LOG_GAP_POINTS) - pt(BELOW_LOG_POINTS));
    const float width = ImGui::GetContentRegionAvail().x;

    // The frame: the fill of an inactive widget, rounded, margins of 6 above and below and 2
    // on the right.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, style.Colors[ImGuiCol_FrameBg]);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, pt(LOG_ROUNDING_POINTS));
    ImGui::PushStyleVar(ImGuiStyleVar_ChildBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, pt(LOG_MARGIN_VERTICAL_POINTS)));
    ImGui::BeginChild(
        "##output_frame", ImVec2(width, height + pt(LOG_MARGIN_VERTICAL_POINTS) * 2), false,
        ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_AlwaysUseWindowPadding);
    ImGui::PopStyleVar();
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    // Lines are not wrapped (a copied line stays one line); one wider than the log, such as the
    // first, which names the target directory, is reached with a horizontal scroll bar. The
    // scroll area keeps its place between installations: a new log starts at its left edge.
    if (!std::exchange(installation.drawn, true)) ImGui::SetNextWindowScroll(ImVec2(0, 0));
    ImGui::BeginChild("##output_scroll", ImVec2(width - pt(LOG_MARGIN_RIGHT_POINTS), height), false,
                      ImGuiWindowFlags_HorizontalScrollbar);

    // The scroll area, its scroll bar along its bottom edge.
    note_rect(
        "output.area", ImGui::GetWindowPos(),
        ImVec2(ImGui::GetWindowPos().x + ImGui::GetWindowSize().x, ImGui::GetWindowPos().y + ImGui::GetWindowSize().y));
    ImGui::PushFont(look().monospace);
    std::string text = joined(installation.output);
    const float lines = static_cast<float>(std::max<std::size_t>(1, installation.output.size()));
    const float text_height = lines * ImGui::GetTextLineHeight() + style.FramePadding.y * 2;
    // The text box is as wide as the widest line (and room for the cursor after it), so it
    // never scrolls inside itself.
    const float text_width = std::max(ImGui::GetContentRegionAvail().x,
                                      ImGui::CalcTextSize(text.c_str()).x + style.FramePadding.x * 2 + pt(2));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, IM_COL32(0, 0, 0, 0));
    ImGui::InputTextMultiline("##output_log", &text, ImVec2(text_width, text_height), ImGuiInputTextFlags_ReadOnly);
    keyboard::tab_stop(true);
    const bool followed = follow_log_cursor(installation.log_cursor, ImGui::GetItemID(), ImGui::GetItemRectMin(), text);
    ImGui::PopStyleColor();
    ImGui::PopFont();
    note_item("output.log");
    // The whole text box, also where it is scrolled out of view: where the log is scrolled to.
    note_rect("output.text", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    // Stick to the bottom while the user has not scrolled up (or moved the cursor elsewhere).
    if (!followed && ImGui::GetScrollY() >= ImGui::GetScrollMaxY()) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar();
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();

    const float fill = bar_fill(installation.progress);
    ImGui::PushStyleColor(ImGuiCol_PlotHistogram,
                          dark_mode() ? IM_COL32(0, 0, 139, 255) : IM_COL32(173, 216, 230, 255));
    ImGui::ProgressBar(fill, ImVec2(width, ImGui::GetFrameHeight()), "");
    ImGui::PopStyleColor();
    note_item("output.bar");
    frame.ticking =
        draw_bar_text(ImGui::GetItemRectMin(), ImGui::GetItemRectMax(), bar_text(installation.progress), fill < 1.0f);
}

void App::add_back_button() {
    InstallationProgress& installation = *installation_progress;
    // Until the installer has finished the button only senses the pointer; it is not greyed.
    const bool clickable = !installation.task || installation.task->second.is_finished();
    ImGui::PushFont(heading_font());
    const std::string label = i18n::translate("gui.button.back") + "###back";
    const float width = ImGui::CalcTextSize(label.c_str(), nullptr, true).x + ImGui::GetStyle().FramePadding.x * 2;
    bool clicked = false;
    draw_centred(width, [&] {
        if (!clickable) ImGui::PushItemFlag(ImGuiItemFlags_Disabled, true);
        clicked = ImGui::Button(label.c_str(), ImVec2(width, 0)) && clickable;
        keyboard::tab_stop();
        keyboard::enter_presses();
        if (!clickable) ImGui::PopItemFlag();
        note_item("back");
    });
    ImGui::PopFont();
    if (!clicked) return;
    // Back in the very frame that first sees the installer finished: its result still gets
    // its popup.
    if (installation.task) hand_over_result();
    installation_progress.reset();
    focus_install = true;
}

void App::monitor_installation(FrameContext&) {
    if (!installation_progress || !installation_progress->task || !installation_progress->task->second.is_finished())
        return;
    hand_over_result();
}

void App::hand_over_result() {
    InstallationProgress& installation = *installation_progress;
    while (installation.poll()) {
    }
    platform::Task<void> installer = std::move(installation.task->second);
    installation.task.reset();

    auto result = platform::spawn([sender = popup_sender, installer, mode = selected_mode] {
        try {
            installer.get();
        } catch (const errors::InstallerError& e) {
            logging::error(logging::GUI_TARGET, "{}", one_line(e.message()));
            (void)sender.send(ModalPopup::ok(
                i18n::translate("gui.error.installation_failed"),
                i18n::translate("gui.error.failed_to_install", {{"error", without_control_chars(e.message())}})));
            return;
        }
        (void)sender.send({i18n::translate("gui.dialog.installation_successful"),
                           i18n::translate(mode == Mode::Server ? "gui.dialog.installation_successful.server.message"
                                                                : "gui.dialog.installation_successful.message"),
                           ButtonSet::YesNo, [sender](DialogAnswer answer) { post_installation(answer, sender); }});
    });
    result.on_finished([w = waker] { w->wake(); });
}

void App::post_installation(DialogAnswer answer, platform::Sender<ModalPopup> popup_sender) {
    if (answer != DialogAnswer::Yes && answer != DialogAnswer::Ok) return;
    // Opening the browser may take a while; the window does not wait for it.
    platform::spawn([sender = std::move(popup_sender)] {
        const std::string url = ui::standard_libraries_url();
        if (platform::open_url(url)) return;
        (void)sender.send(
            ModalPopup::ok(i18n::translate("gui.error.failed_to_open_modrinth"),
                           i18n::translate("gui.error.failed_to_open_modrinth.message", {{"vsl_url", url}})));
    });
}

}  // namespace ui::gui
