#include "ui/gui/font_loader.hpp"

#include <fontconfig/fontconfig.h>
#include <stb/stb_truetype.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>

#include "assets.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "logging.hpp"
#include "ui/gui/look.hpp"

namespace ui::font_loader {
namespace {

constexpr std::string_view TARGET = "valdrun_installer::ui::font_loader";

// Body and heading text, then the output log; the first family found is used.
const std::vector<std::string> BASE_FAMILIES = {"DejaVu Sans", "Noto Sans", "Liberation Sans", "FreeSans"};
const std::vector<std::string> MONOSPACE_FAMILIES = {"DejaVu Sans Mono", "Noto Sans Mono", "Liberation Mono",
                                                     "FreeMono"};
// A base font must cover Latin with diacritics and Cyrillic.
constexpr std::u32string_view BASE_SAMPLE = U"AzÄČéřЖжі";

// What a fallback font must draw to be taken for its locale. Japanese accepts a Chinese font
// as its last resort, so its sample holds no kana.
std::u32string_view locale_sample(const std::string& locale) {
    if (locale == "zh-CN") return U"简体中文";
    if (locale == "zh-TW") return U"繁體中文";
    return U"日本語";
}

// Latin (with its extensions), Greek, Cyrillic and the common punctuation and symbol blocks,
// for text that does not come from the catalogue (paths, version ids, typed text).
constexpr std::pair<char32_t, char32_t> BASE_BLOCKS[] = {
    {0x0020, 0x024F}, {0x0370, 0x03FF}, {0x0400, 0x052F}, {0x1E00, 0x1EFF},
    {0x2000, 0x206F}, {0x20A0, 0x20CF}, {0x2100, 0x214F}, {0x2190, 0x21FF},
};

std::u32string decode_utf8(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= text.size()) {
            ++i;  // not the start of a complete sequence
            continue;
        }
        char32_t cp = extra == 0 ? c : c & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            auto cc = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
            if ((cc & 0xC0) != 0x80) ok = false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        i += static_cast<std::size_t>(extra) + 1;
        if (ok) out.push_back(cp);
    }
    return out;
}

void collect_strings(const json_io::Json& value, std::set<char32_t>& into) {
    if (value.is_string()) {
        for (char32_t cp : decode_utf8(value.get_ref<const std::string&>())) into.insert(cp);
    } else if (value.is_structured()) {
        for (const auto& item : value) collect_strings(item, into);
    }
}

std::shared_ptr<const std::vector<unsigned char>> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) return nullptr;
    const std::streamoff size = in.tellg();
    if (size < 0) return nullptr;
    std::vector<unsigned char> bytes(static_cast<std::size_t>(size));
    in.seekg(0);
    if (!in.read(reinterpret_cast<char*>(bytes.data()), size)) return nullptr;
    return std::make_shared<const std::vector<unsigned char>>(std::move(bytes));
}

// Code points as ImGui's zero-terminated list of inclusive ranges.
std::shared_ptr<const std::vector<ImWchar>> to_ranges(const std::vector<char32_t>& sorted) {
    auto ranges = std::make_shared<std::vector<ImWchar>>();
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1) ++j;
        ranges->push_back(static_cast<ImWchar>(sorted[i]));
        ranges->push_back(static_cast<ImWchar>(sorted[j]));
        i = j + 1;
    }
    ranges->push_back(0);
    return ranges;
}

bool face_has(const stbtt_fontinfo& face, char32_t cp) {
    return stbtt_FindGlyphIndex(&face, static_cast<int>(cp)) != 0;
}

// ImGui sizes a font by its line height (ascent + descent), which differs between fonts by
// design: a Chinese font sized like the base font would draw its characters visibly smaller.
// This is the line height per em of a face, to size a fallback so its em matches the base's.
float line_height_per_em(const FontFile& file) {
    stbtt_fontinfo face;
    stbtt_InitFont(&face, file.bytes->data(), stbtt_GetFontOffsetForIndex(file.bytes->data(), file.index));
    return stbtt_ScaleForMappingEmToPixels(&face, 1.0f) / stbtt_ScaleForPixelHeight(&face, 1.0f);
}

std::string platform_member() {
#if defined(__APPLE__)
    return "macos";
#elif defined(_WIN32)
    return "windows";
#else
    return "linux";
#endif
}

std::vector<std::filesystem::path> platform_font_directories() {
#if defined(__APPLE__)
    return {"/System/Library/Fonts/", "/Library/Fonts/"};
#elif defined(_WIN32)
    const char* windir = std::getenv("WINDIR");
    return {std::filesystem::path(windir ? windir : "C:\\Windows") / "Fonts"};
#else
    return {};
#endif
}

}  // namespace

bool is_usable_font(std::span<const unsigned char> bytes, int index, std::u32string_view sample) {
    // The font parser trusts every offset in the file, so the table directory is checked
    // against the file's size before the parser sees it.
    auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(bytes[at] << 8 | bytes[at + 1]); };
    auto u32 = [&](std::size_t at) { return u16(at) << 16 | u16(at + 2); };
    auto tag_is = [&](std::size_t at, const char* tag) { return std::memcmp(bytes.data() + at, tag, 4) == 0; };
    if (bytes.size() < 12 || index < 0) return false;

    std::size_t face = 0;
    if (tag_is(0, "ttcf")) {
        const std::uint32_t faces = u32(8);
        if (static_cast<std::uint32_t>(index) >= faces || 12 + 4 * static_cast<std::size_t>(faces) > bytes.size())
            return false;
        face = u32(12 + 4 * static_cast<std::size_t>(index));
    } else if (index != 0) {
        return false;
    }
    if (face + 12 > bytes.size()) return false;
    if (!(tag_is(face, "\x00\x01\x00\x00") || tag_is(face, "OTTO") || tag_is(face, "true"))) return false;
    const std::size_t tables = u16(face + 4);
    if (face + 12 + 16 * tables > bytes.size()) return false;
    for (std::size_t t = 0; t < tables; ++t) {
        const std::size_t record = face + 12 + 16 * t;
        const std::uint64_t offset = u32(record + 8), length = u32(record + 12);
        if (offset + length > bytes.size()) return false;
    }

    stbtt_fontinfo info;
    if (!stbtt_InitFont(&info, bytes.data(), static_cast<int>(face))) return false;
    return std::all_of(sample.begin(), sample.end(), [&](char32_t cp) { return face_has(info, cp); });
}

std::optional<FontFile> read_font(const std::filesystem::path& path, int index, std::u32string_view sample) {
    auto bytes = read_bytes(path);
    if (!bytes || !is_usable_font(*bytes, index, sample)) return std::nullopt;
    return FontFile{path, index, std::move(bytes)};
}

struct FontSearch::Cache {
    std::map<std::string, std::shared_ptr<const std::vector<unsigned char>>> files;
};

FontSearch FontSearch::system() {
    FontSearch search;
    search.cache_ = std::make_shared<Cache>();
    search.config_ = std::shared_ptr<FcConfig>(FcInitLoadConfigAndFonts(), [](FcConfig* c) {
        if (c) FcConfigDestroy(c);
    });
    return search;
}

FontSearch FontSearch::directories(const std::vector<std::filesystem::path>& directories) {
    FontSearch search;
    search.cache_ = std::make_shared<Cache>();
    search.config_ = std::shared_ptr<FcConfig>(FcConfigCreate(), [](FcConfig* c) {
        if (c) FcConfigDestroy(c);
    });
    if (search.config_) {
        for (const auto& dir : directories)
            FcConfigAppFontAddDir(search.config_.get(), reinterpret_cast<const FcChar8*>(dir.c_str()));
    }
    return search;
}

std::optional<FontFile> FontSearch::find_family(const std::string& family, std::u32string_view sample) const {
    if (!config_) return std::nullopt;
    struct Candidate {
        std::string file;
        int index;
        int score;
    };
    std::vector<Candidate> candidates;
    {
        std::unique_ptr<FcPattern, decltype(&FcPatternDestroy)> pattern(FcPatternCreate(), FcPatternDestroy);
        FcPatternAddString(pattern.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
        std::unique_ptr<FcObjectSet, decltype(&FcObjectSetDestroy)> objects(
            FcObjectSetBuild(FC_FILE, FC_INDEX, FC_WEIGHT, FC_SLANT, FC_WIDTH, nullptr), FcObjectSetDestroy);
        std::unique_ptr<FcFontSet, decltype(&FcFontSetDestroy)> fonts(
            FcFontList(config_.get(), pattern.get(), objects.get()), FcFontSetDestroy);
        if (!fonts) return std::nullopt;
        for (int i = 0; i < fonts->nfont; ++i) {
            FcPattern* font = fonts->fonts[i];
            FcChar8* file = nullptr;
            if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch || !file) continue;
            int index = 0, weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN, width = FC_WIDTH_NORMAL;
            FcPatternGetInteger(font, FC_INDEX, 0, &index);
            FcPatternGetInteger(font, FC_WEIGHT, 0, &weight);
            FcPatternGetInteger(font, FC_SLANT, 0, &slant);
            FcPatternGetInteger(font, FC_WIDTH, 0, &width);
            // Upright first, then normal width, then the weight nearest to regular.
            int score = (slant != FC_SLANT_ROMAN) * 100000 + std::abs(width - FC_WIDTH_NORMAL) * 1000 +
                        std::abs(weight - FC_WEIGHT_REGULAR);
            candidates.push_back({reinterpret_cast<const char*>(file), index, score});
        }
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.score < b.score; });
    for (const auto& c : candidates) {
        auto& bytes = cache_->files[c.file];
        if (!bytes) bytes = read_bytes(c.file);
        if (bytes && is_usable_font(*bytes, c.index, sample)) return FontFile{c.file, c.index, bytes};
    }
    return std::nullopt;
}

std::optional<FontFile> find_file(const std::vector<std::string>& names,
                                  const std::vector<std::filesystem::path>& directories, std::u32string_view sample) {
    for (const auto& name : names) {
        for (const auto& dir : directories) {
            // Directory and name are joined as given: the names come from our own list.
            if (auto font = read_font(dir.string() + name, 0, sample)) return font;
            if (!dir.empty() && dir.string().back() != '/' && dir.string().back() != '\\')
                if (auto font = read_font(dir / name, 0, sample)) return font;
        }
    }
    return std::nullopt;
}

std::vector<std::pair<std::string, std::vector<std::string>>> font_list(std::string_view os) {
    std::vector<std::pair<std::string, std::vector<std::string>>> out;
    try {
        auto doc = json_io::parse(assets::as_text(FONT_LIST));
        for (const auto& [locale, names] : doc.at(std::string(os)).items())
            out.emplace_back(locale, names.get<std::vector<std::string>>());
    } catch (const json_io::ParseError&) {
        throw std::logic_error("failed to parse font list");
    } catch (const json_io::Json::exception&) {
        throw std::logic_error("failed to parse font list");
    }
    return out;
}

std::map<std::string, FontFile> find_system_fonts(const FontSearch& search) {
    std::map<std::string, FontFile> found;
    const std::string os = platform_member();
    const auto directories = platform_font_directories();
    for (const auto& [locale, names] : font_list(os)) {
        std::optional<FontFile> font;
        if (os == "linux") {
            for (const auto& family : names)
                if ((font = search.find_family(family, locale_sample(locale)))) break;
        } else {
            font = find_file(names, directories, locale_sample(locale));
        }
        if (font) found.emplace(locale, std::move(*font));
    }
    return found;
}

std::vector<char32_t> catalogue_code_points() {
    std::set<char32_t> points;
    for (const auto& file : assets::MESSAGES) {
        try {
            collect_strings(json_io::parse(file.text()), points);
        } catch (const json_io::ParseError&) {
        }
    }
    std::vector<char32_t> out;
    for (char32_t cp : points)
        if (cp >= 0x20 && cp < 0x10000) out.push_back(cp);
    return out;
}

LoadedFonts load_system_font(ImFontAtlas& atlas, float pixels_per_point, const FontSearch& search) {
    const auto text_points = catalogue_code_points();

    std::optional<FontFile> base;
    for (const auto& family : BASE_FAMILIES)
        if ((base = search.find_family(family, BASE_SAMPLE))) break;
    std::optional<FontFile> monospace;
    for (const auto& family : MONOSPACE_FAMILIES)
        if ((monospace = search.find_family(family, BASE_SAMPLE))) break;

    auto fallbacks = find_system_fonts(search);
    if (fallbacks.empty()) logging::warn(TARGET, "No system font found, some languages may not display properly.");
    if (!base)
        logging::warn(TARGET, "No system font found for Latin and Cyrillic text; the built-in font covers ASCII only.");

    // Fallbacks in order of preference, the current language's own first: each one draws the
    // characters that the fonts before it lack.
    std::vector<std::string> order = {"zh-CN", "zh-TW", "ja"};
    const auto language = i18n::current_language();
    auto rank = [&](const std::string& locale) {
        return language == locale ? 0 : language.rfind(locale.substr(0, 2), 0) == 0 ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });

    // Ranges must stay until the atlas is built.
    std::vector<std::shared_ptr<const std::vector<ImWchar>>> ranges_kept;

    auto add_font = [&](const std::optional<FontFile>& file, float points) -> ImFont* {
        const float pixels = points * pixels_per_point;
        std::vector<char32_t> missing;
        ImFont* font = nullptr;
        if (file) {
            stbtt_fontinfo face;
            stbtt_InitFont(&face, file->bytes->data(), stbtt_GetFontOffsetForIndex(file->bytes->data(), file->index));
            std::set<char32_t> wanted(text_points.begin(), text_points.end());
            for (const auto& [first, last] : BASE_BLOCKS)
                for (char32_t cp = first; cp <= last; ++cp) wanted.insert(cp);
            std::vector<char32_t> own;
            for (char32_t cp : wanted) (face_has(face, cp) ? own : missing).push_back(cp);
            auto ranges = ranges_kept.emplace_back(to_ranges(own));
            ImFontConfig config;
            config.FontDataOwnedByAtlas = false;  // ImGui copies it; ours stays ours
            config.FontNo = file->index;
            config.OversampleH = 2;
            font = atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(file->bytes->data()),
                                              static_cast<int>(file->bytes->size()), pixels, &config, ranges->data());
        } else {
            ImFontConfig config;
            config.SizePixels = pixels;
            font = atlas.AddFontDefault(&config);
            for (char32_t cp : text_points)
                if (cp > 0xFF) missing.push_back(cp);
        }
        // ImGui's built-in font is a bitmap font as high per line as per em.
        const float base_ratio = file ? line_height_per_em(*file) : 1.0f;
        for (const auto& locale : order) {
            auto it = fallbacks.find(locale);
            if (missing.empty() || it == fallbacks.end()) continue;
            const FontFile& fallback = it->second;
            stbtt_fontinfo face;
            stbtt_InitFont(&face, fallback.bytes->data(),
                           stbtt_GetFontOffsetForIndex(fallback.bytes->data(), fallback.index));
            std::vector<char32_t> drawn, still_missing;
            for (char32_t cp : missing) (face_has(face, cp) ? drawn : still_missing).push_back(cp);
            missing = std::move(still_missing);
            if (drawn.empty()) continue;
            auto ranges = ranges_kept.emplace_back(to_ranges(drawn));
            ImFontConfig config;
            config.MergeMode = true;
            config.FontDataOwnedByAtlas = false;
            config.FontNo = fallback.index;
            config.OversampleH = 1;
            const float fallback_pixels = pixels * line_height_per_em(fallback) / base_ratio;
            atlas.AddFontFromMemoryTTF(const_cast<unsigned char*>(fallback.bytes->data()),
                                       static_cast<int>(fallback.bytes->size()), fallback_pixels, &config,
                                       ranges->data());
        }
        return font;
    };

    LoadedFonts loaded;
    loaded.body = add_font(base, gui::BODY_FONT_POINTS);
    loaded.heading = add_font(base, gui::HEADING_FONT_POINTS);
    loaded.monospace = add_font(monospace ? monospace : base, gui::MONOSPACE_FONT_POINTS);
    atlas.Build();
    // The glyphs are in the atlas now; its copies of the font files (tens of megabytes for a
    // Chinese font) are no longer needed.
    atlas.ClearInputData();
    return loaded;
}

}  // namespace ui::font_loader
