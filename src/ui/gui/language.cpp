// The language picker in the window's top right corner.
#include <imgui.h>

#include <algorithm>
#include <cfloat>

#include "i18n.hpp"
#include "ui/gui/app.hpp"
#include "ui/gui/look.hpp"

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
    ImGui::SetNextWindowSizeConstraints(ImVec2(0, 0), ImVec2(FLT_MAX, pt(130)));
    if (!ImGui::BeginCombo("##language", preview.c_str())) return;
    for (const auto& entry : language_entries(current)) {
        ImGui::PushID(entry.code.c_str());
        if (ImGui::Selectable(entry.text.c_str(), entry.selected) && entry.code != current) {
            i18n::set_language(entry.code);
            relayout_requested = true;
        }
        if (entry.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
    }
    ImGui::EndCombo();
}

}  // namespace ui::gui
