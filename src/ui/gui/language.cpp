// The language picker in the window's top right corner.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "i18n.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/keyboard.hpp"
#include "ui/gui/look.hpp"
#include "ui/gui/probe.hpp"

namespace ui::gui {

std::vector<LanguageEntry> language_entries(const std::string& current) {
    const auto english = i18n::try_translate("en", "language_name");
    std::vector<LanguageEntry> entries;
    for (const auto& code : i18n::available_languages()) {
        auto name = i18n::try_translate(code, "language_name");
        // A language without a name of its own would show as English; its code is clearer.
        std::string text = name && (name != english || code == "en") ? *name : code;
        entries.push_back({code, std::move(text), code == current});
    }
    return entries;
}

std::string language_button_text(const std::string& current) {
    return i18n::try_translate(current, "language_name").value_or("language_name");
}

void App::add_language_selector() {
    const std::string current = i18n::current_language();
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(i18n::translate("gui.ui.language").c_str());
    ImGui::SameLine();

    const std::string preview = language_button_text(current);
    const ImGuiStyle& style = ImGui::GetStyle();
    const float fitted = ImGui::CalcTextSize(preview.c_str()).x + style.FramePadding.x * 2 + ImGui::GetFrameHeight();
    ImGui::SetNextItemWidth(std::max(pt(20), fitted));
    const float width = std::max(pt(20), fitted);
    const ImVec2 pos = ImGui::GetCursorScreenPos();
    note_rect("language", pos, ImVec2(pos.x + width, pos.y + ImGui::GetFrameHeight()));
    note_focus("language", ImGui::GetID("##language"));
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(130)));
    keyboard::tab_stop(ImGui::GetID("##language"), false);
    if (!ImGui::BeginCombo("##language", preview.c_str())) return;
    for (const auto& entry : language_entries(current)) {
        ImGui::PushID(entry.code.c_str());
        if (ImGui::Selectable(entry.text.c_str(), entry.selected) && entry.code != current) {
            i18n::set_language(entry.code);
            // The new texts are measured one frame after the relayout and fitted the frame
            // after that; a click late in the frames that follow input would leave the window
            // at its old size until the next input, so the loop is woken for them.
            relayout_requested = true;
            waker->wake();
        }
        keyboard::enter_presses();
        note_item("language:" + entry.code);
        if (entry.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

}  // namespace ui::gui
