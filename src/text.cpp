/*
 * Decodes, encodes and checks UTF-8, finds control characters, trims and splits text, and escapes
 * values for messages. decode_code_point is the core step: is_valid_utf8, utf8_lossy and
 * check_utf8 each walk the bytes by calling it and letting it advance `at`. control_length is the
 * byte-level control rule shared by has_control, strip_control_chars, the escaper and
 * check_path_component. quoted makes its input well-formed with utf8_lossy before escaping it;
 * escaped keeps the bytes as they are.
 */
#include "text.hpp"

#include <fmt/format.h>

#include "errors.hpp"

namespace text {

// The lead byte gives the length and its payload bits, and each continuation byte adds six more
// bits. For example "\xE2\x82\xAC": E2 gives length 3 and 2; then (2<<6)|0x02 = 0x82; then
// (0x82<<6)|0x2C = 0x20AC, and `at` moves 3.
std::optional<char32_t> decode_code_point(std::string_view bytes, std::size_t& at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) {
        ++at;
        return lead;
    }
    std::size_t length;
    char32_t code_point;
    // Only the second byte's range is narrowed for E0, ED, F0 and F4; the loop resets it to 80..BF
    // for the bytes after it.
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code_point = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code_point = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlongs
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        ++at;
        return std::nullopt;
    }
    for (std::size_t k = 1; k < length; ++k) {
        // The bytes read so far form the ill-formed part; the offending byte starts anew.
        if (at + k >= bytes.size() || byte(at + k) < low || byte(at + k) > high) {
            // For "\xE2\x82A", k = 2 fails because 'A' is below 0x80, so `at` moves 2 and the next
            // call decodes 'A' by itself.
            at += k;
            return std::nullopt;
        }
        code_point = (code_point << 6) | (byte(at + k) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    at += length;
    return code_point;
}

// The range is not checked here. For example U+00E9 takes the two-byte branch and gives C3 A9.
void append_utf8(std::string& out, char32_t code_point) {
    if (code_point < 0x80) {
        out.push_back(static_cast<char>(code_point));
    } else if (code_point < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else if (code_point < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
    }
}

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();)
        if (!decode_code_point(bytes, at)) return false;
    return true;
}

// Well-formed sequences are copied as their original bytes, and each failed decode becomes one
// U+FFFD. Since that is three bytes, a single bad byte grows the output beyond the reserved size.
std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t from = at;
        if (decode_code_point(bytes, at))
            out.append(bytes.substr(from, at - from));
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

bool is_control(char32_t code_point) {
    return code_point < 0x20 || code_point == 0x7F || (code_point >= 0x80 && code_point <= 0x9F);
}

// Bytes are tested without decoding, and `at` must be inside `text`. A C1 control is recognised
// only as C2 followed by 80..9F.
std::size_t control_length(std::string_view text, std::size_t at) {
    const auto c = static_cast<unsigned char>(text[at]);
    if (c < 0x80) return is_control(c) ? 1 : 0;
    // A C1 control is C2 80 .. C2 9F in UTF-8.
    if (c == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

bool has_control(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i)
        if (control_length(text, i) > 0) return true;
    return false;
}

std::string strip_control_chars(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t control = control_length(text, i);
        if (control == 0) out.push_back(text[i]);
        // A C1 control is skipped as both of its bytes, so its continuation byte is never copied
        // on its own.
        i += control == 0 ? 1 : control;
    }
    return out;
}

std::string_view trim(std::string_view text, std::string_view set) {
    const auto first = text.find_first_not_of(set);
    if (first == std::string_view::npos) return {};
    // Once `first` is found, find_last_not_of cannot return npos, so the length is positive.
    return text.substr(first, text.find_last_not_of(set) - first + 1);
}

std::string_view trim_end(std::string_view text, std::string_view set) {
    const auto last = text.find_last_not_of(set);
    return last == std::string_view::npos ? std::string_view() : text.substr(0, last + 1);
}

// split("a,,b", ',') gives "a", "", "b"; an empty `text` gives one empty part.
std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const auto at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

namespace {

// `text` with its control characters written as escapes, and with a backslash before each byte
// of `also`.
std::string with_escapes(std::string_view text, std::string_view also) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t control = control_length(text, i);
        // `also` is tested first, so a byte listed there is backslash-escaped even when it is also
        // a control character.
        if (also.find(text[i]) != std::string_view::npos) {
            out += '\\';
            out += text[i];
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (control == 1) {
            out += fmt::format("\\x{:02x}", c);
        } else if (control == 2) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(text[i + 1]));
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

std::string quoted(std::string_view value) {
    std::string out = "\"";
    // Repairing the bytes first means the quoted text is always well-formed UTF-8.
    out += with_escapes(utf8_lossy(value), "\"\\");
    out += '"';
    return out;
}

std::string escaped(std::string_view value) { return with_escapes(value, {}); }

std::string path_text(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

void check_path_component(std::string_view what, std::string_view value) {
    auto refuse = [&](std::string_view reason) {
        return errors::InstallerError(
            fmt::format("{} {} cannot be a file name: {}", what, text::quoted(value), reason));
    };
    // The checks run in this order, so the reason given is the first one that applies.
    if (value.empty()) throw refuse("it is empty");
    if (value == "." || value == "..") throw refuse("it names a directory itself");
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '/' || value[i] == '\\') throw refuse("it holds a path separator");
        if (control_length(value, i) > 0) throw refuse("it holds a control character");
    }
}

void check_utf8(std::string_view what, std::string_view value) {
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t start = at;
        // `start` is kept because decoding moves `at`. The message names the sequence's lead byte:
        // "\xE2A" reports the index of E2 and 0xE2, not the 'A'.
        if (decode_code_point(value, at)) continue;
        throw errors::InstallerError(fmt::format("{} {} is not valid UTF-8: invalid UTF-8 byte at index {}: 0x{:02X}",
                                                 what, text::quoted(value), start,
                                                 static_cast<unsigned char>(value[start])));
    }
}

}  // namespace text
