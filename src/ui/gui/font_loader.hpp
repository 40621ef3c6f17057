#pragma once
// The window's fonts: a base font of the system for Latin, Greek and Cyrillic text, and the
// system's Chinese and Japanese fonts merged into it as fallbacks, so that every text of the
// catalogue renders.
#include <imgui.h>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct _FcConfig;

namespace ui::font_loader {

/// The bytes of a font file, mapped read-only into memory: only the parts that are read
/// become resident, which for a Chinese collection of 20 MB is a small share.
class FontBytes {
public:
    /// `path` mapped whole; null when it cannot be opened or mapped, or is empty.
    static std::shared_ptr<const FontBytes> map(const std::filesystem::path& path);
    ~FontBytes();
    FontBytes(const FontBytes&) = delete;
    FontBytes& operator=(const FontBytes&) = delete;

    const unsigned char* data() const { return data_; }
    std::size_t size() const { return size_; }
    std::span<const unsigned char> span() const { return {data_, size_}; }

private:
    FontBytes(const unsigned char* data, std::size_t size) : data_(data), size_(size) {}
    const unsigned char* data_;
    std::size_t size_;
};

/// One face of a font file, with the file's bytes.
struct FontFile {
    std::filesystem::path path;
    int index = 0;  ///< the face within a collection
    std::shared_ptr<const FontBytes> bytes;
};

/// True when `bytes` hold a TrueType or OpenType font (or collection) whose face `index`
/// parses and has a glyph for every code point of `sample`.
bool is_usable_font(std::span<const unsigned char> bytes, int index, std::u32string_view sample);

/// Reads `path` whole and checks it with `is_usable_font`; none when unreadable or unusable.
std::optional<FontFile> read_font(const std::filesystem::path& path, int index, std::u32string_view sample);

/// Font lookup by family name through fontconfig.
class FontSearch {
public:
    /// The system's fontconfig configuration.
    static FontSearch system();
    /// Only the fonts found in `directories`.
    static FontSearch directories(const std::vector<std::filesystem::path>& directories);

    /// The upright regular face of `family` (the exact family name; regular weight and normal
    /// width preferred), read and checked against `sample`; none when no face of that family
    /// is readable and usable.
    std::optional<FontFile> find_family(const std::string& family, std::u32string_view sample) const;

private:
    struct Cache;
    std::shared_ptr<_FcConfig> config_;
    std::shared_ptr<Cache> cache_;  // file bytes by path: a collection serves several families
};

/// The lookup by file name: for each name in order, for each directory in order, the first
/// file (directory + name) that is readable and usable (face 0).
std::optional<FontFile> find_file(const std::vector<std::string>& names,
                                  const std::vector<std::filesystem::path>& directories, std::u32string_view sample);

/// The member `os` ("windows", "linux" or "macos") of `FONT_LIST`: locale code and names, in
/// document order. Throws std::logic_error "failed to parse font list" when it is missing.
std::vector<std::pair<std::string, std::vector<std::string>>> font_list(std::string_view os);

/// The fallback font of each locale of this system's `FONT_LIST` member ("zh-CN", "zh-TW",
/// "ja") that has one: Linux resolves family names through `search`, macOS and Windows look
/// the file names up in their font directories.
std::map<std::string, FontFile> find_system_fonts(const FontSearch& search);

/// Every code point of every text of the catalogue, sorted and unique, limited to those
/// ImGui can draw (below U+10000).
std::vector<char32_t> catalogue_code_points();

/// The window's fonts in the atlas.
struct LoadedFonts {
    ImFont* body = nullptr;
    ImFont* heading = nullptr;
    ImFont* monospace = nullptr;
};

/// Adds the body, heading and monospace fonts at `pixels_per_point` to `atlas`, each with the
/// fallback fonts of `find_system_fonts` merged in for the catalogue's texts the base font
/// lacks (each fallback for what the ones before it lack), and builds the atlas. Logs one
/// warning (target "valdrun_installer::ui::font_loader") when no fallback font is found, and
/// one when no base font is found (ImGui's built-in font is used then).
LoadedFonts load_system_font(ImFontAtlas& atlas, float pixels_per_point,
                             const FontSearch& search = FontSearch::system());

}  // namespace ui::font_loader
