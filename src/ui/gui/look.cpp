#include "ui/gui/look.hpp"

namespace ui::gui {

Look& look() {
    static Look current;
    return current;
}

ImFont* heading_font() { return look().heading; }  // ImGui's PushFont takes null as the default font

}  // namespace ui::gui
