#pragma once
// Small text checks shared by the installers and the front ends.
#include <string>
#include <string_view>

namespace text {

/// True when `bytes` are well-formed UTF-8 (no overlongs, surrogates or values past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);
/// One code point decoded from UTF-8, with the number of bytes it took.
struct Decoded {
    char32_t code_point;
    std::size_t length;
};
/// The code point of the UTF-8 sequence at `at` (less than `bytes.size()`); for an ill-formed
/// sequence U+FFFD and the length of its ill-formed start (at least 1), as `utf8_lossy` reads it.
Decoded decode_at(std::string_view bytes, std::size_t at);
/// `bytes` with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
/// `value` in double quotes with '"' and '\' escaped and control characters (C0, DEL, C1)
/// spelled out as \xNN or \uNNNN, so a message naming it stays on one line.
std::string quoted(std::string_view value);
/// Throws `errors::InstallerError` naming `what`, the value and the reason unless `value` can
/// be one path component: non-empty, not "." or "..", without "/", "\", NUL or a control
/// character. Used on every name from outside before it becomes a file, folder or entry.
void check_path_component(std::string_view what, std::string_view value);

}  // namespace text
