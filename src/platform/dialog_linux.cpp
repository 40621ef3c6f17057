#include "platform/platform.hpp"

namespace platform {
namespace {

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
