#pragma once
// The one home of text helpers: UTF-8 decoding and encoding, the control-character rule,
// trimming and splitting, and the checks on names from outside.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace text {

// ---------------------------------------------------------------------------------------------
// UTF-8

/// Decodes the code point that starts at byte `at` of `bytes` and moves `at` past it. An
/// ill-formed sequence (overlong, surrogate, past U+10FFFF, cut short) gives none and moves
/// `at` past its longest well-formed prefix, at least one byte. `at` must be before the end.
std::optional<char32_t> decode_code_point(std::string_view bytes, std::size_t& at);
/// Appends `code_point` (at most U+10FFFF) to `out` as UTF-8.
void append_utf8(std::string& out, char32_t code_point);
/// True when `bytes` are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// ---------------------------------------------------------------------------------------------
// Control characters: C0 (U+0000..U+001F, line breaks and tab included), DEL and C1
// (U+0080..U+009F), everywhere the same

/// True for a control character by the rule above.
bool is_control(char32_t code_point);
/// The length in bytes (1 or 2) of the control character that starts at byte `at` of the UTF-8
/// text `text`, or 0 when none starts there; other bytes, valid or not, are no control.
std::size_t control_length(std::string_view text, std::size_t at);
/// True when `text` holds a control character.
bool has_control(std::string_view text);
/// `text` without its control characters, for network text that reaches a terminal or a
/// log. Invalid UTF-8 is kept byte for byte.
std::string strip_control_chars(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Trimming and splitting

/// Space, tab, line feed, vertical tab, form feed and carriage return.
inline constexpr std::string_view WHITESPACE = " \t\n\v\f\r";
/// `text` without leading and trailing characters of `set`.
std::string_view trim(std::string_view text, std::string_view set = WHITESPACE);
/// `text` without trailing characters of `set`.
std::string_view trim_end(std::string_view text, std::string_view set = WHITESPACE);
/// `text` cut at every `separator`: n separators give n + 1 parts, empty ones included.
std::vector<std::string_view> split(std::string_view text, char separator);
/// `text` with the letters A-Z made lower case and every other byte kept, whatever the locale.
std::string ascii_lower(std::string_view text);

// ---------------------------------------------------------------------------------------------
// Names from outside

/// `value` as a message names it: in double quotes, '"' and '\' escaped, ill-formed UTF-8 as
/// U+FFFD, line feed, carriage return and tab as \n, \r and \t, other control characters as
/// \xNN (C0, DEL) or \uNNNN (C1), so the message stays on one line and a terminal acts on none
/// of it.
std::string quoted(std::string_view value);
/// `value` with its control characters written as `quoted` writes them (\n, \r, \t, \xNN,
/// \uNNNN) and every other byte kept: a value named inside a message of fixed wording.
std::string escaped(std::string_view value);
/// `path` as people read it: its bytes as UTF-8, ill-formed sequences replaced by U+FFFD.
std::string path_text(const std::filesystem::path& path);
/// Throws `errors::InstallerError` naming `what`, the value and the reason unless `value` can
/// be one path component: non-empty, not "." or "..", without "/", "\", NUL or a control
/// character. Used on every name from outside before it becomes a file, folder or entry.
void check_path_component(std::string_view what, std::string_view value);
/// Throws `errors::InstallerError` naming `what`, the value (ill-formed bytes shown as
/// U+FFFD) and the first invalid byte unless `value` is well-formed UTF-8. Used on every path
/// that becomes text in a file or on the clipboard, before anything is written.
void check_utf8(std::string_view what, std::string_view value);

}  // namespace text
