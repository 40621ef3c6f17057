#pragma once
// Files compiled into the program at build time (see cmake/embed.cmake).
#include <span>
#include <string_view>

namespace assets {

/// One embedded file of a directory, named by its path relative to that directory.
struct EmbeddedFile {
    std::string_view name;
    std::span<const unsigned char> data;
    /// The bytes as text (no decoding; the files are UTF-8).
    std::string_view text() const { return {reinterpret_cast<const char*>(data.data()), data.size()}; }
};

/// Views a byte span as text.
inline std::string_view as_text(std::span<const unsigned char> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

/// The 512 by 512 product icon (PNG).
extern const std::span<const unsigned char> ICON_PNG;
/// The server launcher archive that launch archives are built from.
extern const std::span<const unsigned char> SERVER_LAUNCHER_JAR;
/// JSON: system font files per operating system and locale.
extern const std::span<const unsigned char> FONT_LIST;
/// The message catalogues, one "<locale>.json" per locale, sorted by name.
extern const std::span<const EmbeddedFile> MESSAGES;
/// The launcher instance templates, sorted by name.
extern const std::span<const EmbeddedFile> TEMPLATES;

}  // namespace assets

using assets::FONT_LIST;
using assets::ICON_PNG;
using assets::SERVER_LAUNCHER_JAR;
