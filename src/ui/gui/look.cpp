#include "ui/gui/look.hpp"

#include <imgui_internal.h>

#include <algorithm>

namespace ui::gui {

Look& look() {
    static Look current;
    return current;
}

ImFont* heading_font() { return look().heading; }  // ImGui's PushFont takes null as the default font

void draw_centred(float width, const std::function<void()>& draw) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float avail = ImGui::GetContentRegionAvail().x;
    const float left = ImGui::GetCursorPosX();
    const ImVec2 max_before = window->DC.CursorMaxPos;
    const ImVec2 ideal_before = window->DC.IdealMaxPos;
    if (width < avail) ImGui::SetCursorPosX(left + (avail - width) / 2);
    draw();
    // Count the item as if it stood at the left edge: otherwise the centring offset of this
    // frame would hold the area at its old width in the next.
    const float right = window->Pos.x - window->Scroll.x + left + width;
    window->DC.CursorMaxPos.x = std::max(max_before.x, right);
    window->DC.IdealMaxPos.x = std::max(ideal_before.x, right);
}

}  // namespace ui::gui
