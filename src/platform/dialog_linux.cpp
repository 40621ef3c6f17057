#include "platform/locale.hpp"
#include "platform/platform.hpp"

namespace platform {
namespace {

// Dialog programs read their labels and print the picked path in the character set of their
// locale, and in one that is not UTF-8 (or is not installed) zenity turns every non-ASCII
// character into "?".
std::vector<std::string> dialog_environment() { return with_utf8_locale(); }

const char* level_option(MessageLevel level) {
    switch (level) {
        case MessageLevel::Warning:
            return "--warning";
        case MessageLevel::Error:
            return "--error";
        case MessageLevel::Info:
            break;
    }
    return "--info";
}

const char* level_icon(MessageLevel level) {
    switch (level) {
        case MessageLevel::Warning:
            return "--icon-name=dialog-warning";
        case MessageLevel::Error:
            return "--icon-name=dialog-error";
        case MessageLevel::Info:
            break;
    }
    return "--icon-name=dialog-information";
}

}  // namespace

std::vector<std::string> message_dialog_argv(const MessageDialog& dialog) {
    // Each option carries its value after "=", so a title or text that begins with "-" can
    // never be read as an option of its own.
    std::vector<std::string> argv = {"zenity"};
    const auto& b = dialog.buttons;
    if (b.size() <= 1) {
        argv.push_back(level_option(dialog.level));
    } else {
        argv.push_back("--question");
        argv.push_back(level_icon(dialog.level));
    }
    argv.push_back("--no-markup");
    argv.push_back("--title=" + dialog.title);
    argv.push_back("--text=" + dialog.text);
    if (!b.empty()) argv.push_back("--ok-label=" + b[0]);
    if (b.size() >= 2) argv.push_back("--cancel-label=" + b[1]);
    if (b.size() >= 3) argv.push_back("--extra-button=" + b[2]);
    return argv;
}

std::optional<std::size_t> show_message_dialog(const MessageDialog& dialog) {
    ProcessSpec spec;
    spec.argv = message_dialog_argv(dialog);
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Pipe;  // zenity names a pressed extra button here
    spec.stderr_mode = Stdio::Null;  // toolkit warnings are no concern of ours
    spec.environment = dialog_environment();
    ProcessResult result;
    try {
        result = run_process(spec);
    } catch (const errors::InstallerError&) {
        return std::nullopt;  // no dialog program: counts as dismissed
    }
    if (result.signalled) return std::nullopt;
    if (result.exit_code == 0) return 0;
    if (result.exit_code != 1) return std::nullopt;  // time-out or failure to show
    if (dialog.buttons.size() >= 3) {
        std::string out = result.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        if (out == dialog.buttons[2]) return 2;
    }
    // Exit 1 is the second button, and also the window closed or a display that could not be
    // opened; for a single button there is no second one to report.
    if (dialog.buttons.size() >= 2) return 1;
    return std::nullopt;
}

}  // namespace platform

namespace platform {

std::vector<std::string> folder_picker_argv(const FolderPicker& picker) {
    std::vector<std::string> argv = {"zenity", "--file-selection", "--directory"};
    if (picker.start_dir && !picker.start_dir->empty()) {
        // Without the trailing "/" zenity would open the parent and preselect the folder.
        std::string start = picker.start_dir->string();
        if (start.back() != '/') start += '/';
        argv.push_back("--filename=" + start);
    }
    if (picker.parent_window) argv.push_back("--attach=" + std::to_string(*picker.parent_window));
    return argv;
}

std::optional<std::string> pick_folder(const FolderPicker& picker) {
    ProcessSpec spec;
    spec.argv = folder_picker_argv(picker);
    spec.stdin_mode = Stdio::Null;
    spec.stdout_mode = Stdio::Pipe;
    spec.stderr_mode = Stdio::Null;
    spec.environment = dialog_environment();
    ProcessResult result;
    try {
        result = run_process(spec);
    } catch (const errors::InstallerError&) {
        return std::nullopt;  // no picker program: as if cancelled
    }
    // Exit 1 is Cancel or a closed dialog; anything else but 0 is a failure to show it.
    if (!result.success()) return std::nullopt;
    // The path's bytes as printed, only the line break after it taken off.
    std::string path = std::move(result.out);
    if (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty()) return std::nullopt;
    // Whatever the program printed, only a folder that is there is a pick.
    std::error_code ec;
    if (!std::filesystem::is_directory(path, ec)) return std::nullopt;
    return path;
}

}  // namespace platform
