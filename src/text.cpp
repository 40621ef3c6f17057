#include "text.hpp"

#include <fmt/format.h>

#include "errors.hpp"

namespace text {
namespace {

// Length of the well-formed sequence at `at`, or minus the number of bytes that form the
// ill-formed start (at least one), so a cut-short sequence becomes a single U+FFFD.
int utf8_sequence(std::string_view s, std::size_t at) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    int length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;   // no overlongs
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;   // no overlongs
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return -1;
    }
    for (int k = 1; k < length; ++k) {
        if (at + k >= s.size()) return -k;
        unsigned char c = byte(at + k);
        bool ok = k == 1 ? (c >= low && c <= high) : (c >= 0x80 && c <= 0xBF);
        if (!ok) return -k;
    }
    return length;
}

bool is_c1_control(std::string_view text, std::size_t i) {
    // U+0080 to U+009F, as UTF-8.
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool is_control(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    return c < 0x20 || c == 0x7F || is_c1_control(text, i);
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size();) {
        int length = utf8_sequence(bytes, at);
        if (length < 0) return false;
        at += static_cast<std::size_t>(length);
    }
    return true;
}

Decoded decode_at(std::string_view bytes, std::size_t at) {
    const int length = utf8_sequence(bytes, at);
    if (length < 0) return {U'\uFFFD', static_cast<std::size_t>(-length)};
    auto c = static_cast<unsigned char>(bytes[at]);
    // The lead byte keeps 7, 5, 4 or 3 bits; each continuation byte adds 6.
    char32_t code_point = length == 1 ? c : c & (0xFF >> (length + 1));
    for (int k = 1; k < length; ++k)
        code_point = (code_point << 6) | (static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(k)]) & 0x3F);
    return {code_point, static_cast<std::size_t>(length)};
}

std::string utf8_lossy(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (std::size_t at = 0; at < bytes.size();) {
        int length = utf8_sequence(bytes, at);
        if (length > 0) {
            out.append(bytes.substr(at, static_cast<std::size_t>(length)));
            at += static_cast<std::size_t>(length);
        } else {
            out += "\xEF\xBF\xBD";
            at += static_cast<std::size_t>(-length);
        }
    }
    return out;
}

std::string quoted(std::string_view value) {
    std::string out = "\"";
    for (std::size_t i = 0; i < value.size(); ++i) {
        auto c = static_cast<unsigned char>(value[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += value[i];
        } else if (c < 0x20 || c == 0x7F) {
            out += fmt::format("\\x{:02x}", c);
        } else if (is_c1_control(value, i)) {
            out += fmt::format("\\u{:04x}", static_cast<unsigned char>(value[i + 1]));
            ++i;
        } else {
            out += value[i];
        }
    }
    return out + "\"";
}

void check_path_component(std::string_view what, std::string_view value) {
    auto refuse = [&](std::string_view reason) {
        return errors::InstallerError(
            fmt::format("{} {} cannot be a file name: {}", what, text::quoted(utf8_lossy(value)), reason));
    };
    if (value.empty()) throw refuse("it is empty");
    if (value == "." || value == "..") throw refuse("it names a directory itself");
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '/' || value[i] == '\\') throw refuse("it holds a path separator");
        if (value[i] == '\0' || is_control(value, i)) throw refuse("it holds a control character");
    }
}

}  // namespace text
