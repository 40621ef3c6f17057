// The rows of the form, the output view and the installation monitor. The rows come with the
// installation run; until then the form shows its labels and empty rows.
#include "i18n.hpp"
#include "ui/gui/app.hpp"

namespace ui::gui {

void App::add_environment_options() {}

void App::add_minecraft_version() {}

void App::add_loader() {}

std::string App::location_label() const { return i18n::translate("gui.ui.install_location"); }

void App::add_location_picker(GLFWwindow*) {}

void App::add_additional_options() {}

void App::add_main_contents() {}

void App::add_output(FrameContext&) {}

void App::add_back_button() {}

void App::monitor_installation(FrameContext&) {}

}  // namespace ui::gui
