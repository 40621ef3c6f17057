#pragma once
// The desktop's own dialogs, shown by a child program: message boxes and the folder picker.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/task.hpp"

namespace platform {

/// The information level of a message dialog (its icon).
enum class MessageLevel { Info, Warning, Error };

/// A message box of the operating system, shown outside any window of the program.
struct MessageDialog {
    MessageLevel level = MessageLevel::Info;
    std::string title;
    std::string text;                  ///< shown as plain text (no markup)
    std::vector<std::string> buttons;  ///< one to three labels, in row order
};

/// The argument vector that shows `dialog` with zenity: markup off, no parent window; one
/// button gives an --info/--warning/--error box, two or three a --question box whose third
/// label is an extra button.
std::vector<std::string> message_dialog_argv(const MessageDialog& dialog);

/// Shows `dialog` and waits for the user (blocks the calling thread). Returns the index of
/// the pressed button, or none when the dialog was closed without one or could not be shown
/// at all (no dialog program, no display).
std::optional<std::size_t> show_message_dialog(const MessageDialog& dialog);

/// Keeps the process alive until `dialog` (a task showing a dialog) has finished: the process's
/// end waits for it in `wait_for_dialogs`.
void track_dialog(Task<void> dialog);

/// Waits until every tracked dialog has finished, those tracked meanwhile included.
void wait_for_dialogs();

// ---------------------------------------------------------------------------------------------
// Folder picker

/// A folder picker of the operating system.
struct FolderPicker {
    std::optional<std::filesystem::path> start_dir;  ///< the folder it opens in; none: its own choice
    std::optional<unsigned long> parent_window;      ///< the X11 window it belongs to, when known
};

/// The argument vector that shows `picker` with zenity: a directory selection, starting in
/// `start_dir` (given with a trailing "/", so zenity opens the folder itself), attached to
/// `parent_window`.
std::vector<std::string> folder_picker_argv(const FolderPicker& picker);

/// Shows `picker` and waits for the user (blocks the calling thread). Returns the picked
/// folder's path as zenity printed it (bytes, without the final line break), or none when the
/// picker was cancelled, failed, could not be shown at all, or printed a path that is not an
/// existing directory. Dialogs run with a UTF-8 character set (LC_ALL unset, LC_CTYPE
/// C.UTF-8) and the user's LANG, LC_MESSAGES and LANGUAGE.
std::optional<std::string> pick_folder(const FolderPicker& picker);

}  // namespace platform
