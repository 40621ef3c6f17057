#include "ui/gui/font_loader.hpp"

#include <fcntl.h>
#include <fontconfig/fontconfig.h>
#include <stb/stb_truetype.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <set>
#include <stdexcept>

#include "assets.hpp"
#include "i18n.hpp"
#include "json_io.hpp"
#include "logging.hpp"
#include "text.hpp"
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

void collect_strings(const json_io::Json& value, std::set<char32_t>& into) {
    if (value.is_string()) {
        const std::string& text = value.get_ref<const std::string&>();
        for (std::size_t at = 0; at < text.size();) into.insert(text::decode_code_point(text, at).value_or(U'\uFFFD'));
    } else if (value.is_structured()) {
        for (const auto& item : value) collect_strings(item, into);
    }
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

stbtt_fontinfo face_of(const FontFile& file) {
    stbtt_fontinfo face;
    stbtt_InitFont(&face, file.bytes->data(), stbtt_GetFontOffsetForIndex(file.bytes->data(), file.index));
    return face;
}

bool face_has(const stbtt_fontinfo& face, char32_t cp) {
    return stbtt_FindGlyphIndex(&face, static_cast<int>(cp)) != 0;
}

// ImGui sizes a font by its line height (ascent + descent), which differs between fonts by
// design: a Chinese font sized like the base font would draw its characters visibly smaller.
// This is the line height per em of a face, to size a fallback so its em matches the base's.
float line_height_per_em(const FontFile& file) {
    const stbtt_fontinfo face = face_of(file);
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

std::shared_ptr<const FontBytes> FontBytes::map(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    struct stat info {};
    void* mapped = MAP_FAILED;
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0)
        mapped = ::mmap(nullptr, static_cast<std::size_t>(info.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    ::close(fd);  // the mapping stays without it
    if (mapped == MAP_FAILED) return nullptr;
    return std::shared_ptr<const FontBytes>(
        new FontBytes(static_cast<const unsigned char*>(mapped), static_cast<std::size_t>(info.st_size)));
}

FontBytes::~FontBytes() { ::munmap(const_cast<unsigned char*>(data_), size_); }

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
    auto bytes = FontBytes::map(path);
    if (!bytes || !is_usable_font(bytes->span(), index, sample)) return std::nullopt;
    return FontFile{path, index, std::move(bytes)};
}

struct FontSearch::Cache {
    std::map<std::string, std::shared_ptr<const FontBytes>> files;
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
        if (!bytes) bytes = FontBytes::map(c.file);
        if (bytes && is_usable_font(bytes->span(), c.index, sample)) return FontFile{c.file, c.index, bytes};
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

namespace {

// The fonts of the system that the window's fonts are made of.
struct FontChoice {
    std::optional<FontFile> base;
    std::optional<FontFile> monospace;
    std::map<std::string, FontFile> fallbacks;  // by locale
};

std::optional<FontFile> first_family(const FontSearch& search, const std::vector<std::string>& families) {
    for (const auto& family : families)
        if (auto found = search.find_family(family, BASE_SAMPLE)) return found;
    return std::nullopt;
}

FontChoice choose_fonts(const FontSearch& search) {
    FontChoice choice{first_family(search, BASE_FAMILIES), first_family(search, MONOSPACE_FAMILIES),
                      find_system_fonts(search)};
    if (choice.fallbacks.empty())
        logging::warn(TARGET, "No system font found, some languages may not display properly.");
    if (!choice.base)
        logging::warn(TARGET,
                      "No system font found for Latin and Cyrillic text; the built-in font covers Latin-1 only.");
    return choice;
}

// The fallbacks' locales in order of preference, the current language's own first: each one
// draws the characters that the fonts before it lack.
std::vector<std::string> fallback_order(const std::string& language) {
    std::vector<std::string> order = {"zh-CN", "zh-TW", "ja"};
    auto rank = [&](const std::string& locale) {
        return language == locale ? 0 : language.rfind(locale.substr(0, 2), 0) == 0 ? 1 : 2;
    };
    std::stable_sort(order.begin(), order.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
    return order;
}

// `points` split into those `file` has glyphs for and the rest.
std::pair<std::vector<char32_t>, std::vector<char32_t>> split_by_coverage(const FontFile& file,
                                                                          const std::vector<char32_t>& points) {
    const stbtt_fontinfo face = face_of(file);
    std::pair<std::vector<char32_t>, std::vector<char32_t>> split;
    for (char32_t cp : points) (face_has(face, cp) ? split.first : split.second).push_back(cp);
    return split;
}

// What a font draws: the catalogue's texts only (headings, buttons) or any text (paths,
// version ids, typed text besides).
enum class Text { Catalogue, Any };

// Fills an atlas with fonts made of the chosen files, each file's bytes handed to ImGui once.
class AtlasFiller {
public:
    AtlasFiller(ImFontAtlas& atlas, float pixels_per_point, FontChoice choice)
        : atlas_(atlas),
          pixels_per_point_(pixels_per_point),
          choice_(std::move(choice)),
          order_(fallback_order(i18n::current_language())),
          catalogue_(catalogue_code_points()) {
        std::set<char32_t> wanted(catalogue_.begin(), catalogue_.end());
        for (const auto& [first, last] : BASE_BLOCKS)
            for (char32_t cp = first; cp <= last; ++cp) wanted.insert(cp);
        with_blocks_.assign(wanted.begin(), wanted.end());
    }

    /// A font of `file` (the built-in font when none) at `points` for the catalogue's texts and,
    /// with `Text::Any`, the blocks of text from elsewhere; the fallbacks are merged in for
    /// what it lacks.
    ImFont* add(const std::optional<FontFile>& file, float points, Text text) {
        const float pixels = points * pixels_per_point_;
        if (!file) {
            ImFontConfig config;
            config.SizePixels = pixels;
            ImFont* font = atlas_.AddFontDefault(&config);
            std::vector<char32_t> missing;
            for (char32_t cp : catalogue_)
                if (cp > 0xFF) missing.push_back(cp);
            // ImGui's built-in font is a bitmap font as high per line as per em.
            merge_fallbacks(std::move(missing), pixels, 1.0f);
            return font;
        }
        auto [own, missing] = split_by_coverage(*file, text == Text::Any ? with_blocks_ : catalogue_);
        ImFont* font = add_face(*file, pixels, own, false, 2);
        merge_fallbacks(std::move(missing), pixels, line_height_per_em(*file));
        return font;
    }

    /// Builds the atlas, then drops its input: the glyphs are in the atlas, and the files (tens
    /// of megabytes for a Chinese font) are no longer needed.
    void build() {
        atlas_.Build();
        atlas_.ClearInputData();
        files_.clear();
        ranges_.clear();
    }

    const FontChoice& choice() const { return choice_; }

private:
    // Each fallback in turn draws what the fonts before it lack, sized so that its em matches
    // the base font's: ImGui sizes a font by its line height, which differs between fonts by
    // design, so a Chinese font sized like the base font would draw visibly smaller.
    void merge_fallbacks(std::vector<char32_t> missing, float pixels, float base_line_height_per_em) {
        for (const auto& locale : order_) {
            const auto found = choice_.fallbacks.find(locale);
            if (missing.empty() || found == choice_.fallbacks.end()) continue;
            auto [drawn, still_missing] = split_by_coverage(found->second, missing);
            missing = std::move(still_missing);
            if (drawn.empty()) continue;
            add_face(found->second, pixels * line_height_per_em(found->second) / base_line_height_per_em, drawn, true,
                     1);
        }
    }

    // ImGui 1.86 copies the bytes of every font added without ownership (FontDataOwnedByAtlas
    // false), so a 20 MB collection merged into three fonts would be read whole and held three
    // times over. The face is added as owned, which hands ImGui the mapped file as it is, and
    // then its entry in the atlas is marked not owned, so that neither the atlas nor
    // ClearInputData frees it; the mapping is kept here until the atlas is built.
    ImFont* add_face(const FontFile& file, float pixels, const std::vector<char32_t>& points, bool merge,
                     int oversample) {
        const auto& ranges = ranges_.emplace_back(to_ranges(points));
        ImFontConfig config;
        config.FontData = const_cast<unsigned char*>(file.bytes->data());
        config.FontDataSize = static_cast<int>(file.bytes->size());
        config.FontDataOwnedByAtlas = true;
        config.FontNo = file.index;
        config.SizePixels = pixels;
        config.GlyphRanges = ranges->data();
        config.MergeMode = merge;
        config.OversampleH = oversample;
        ImFont* font = atlas_.AddFont(&config);
        atlas_.ConfigData.back().FontDataOwnedByAtlas = false;
        files_.push_back(file.bytes);
        return font;
    }

    ImFontAtlas& atlas_;
    float pixels_per_point_;
    FontChoice choice_;
    std::vector<std::string> order_;
    std::vector<char32_t> catalogue_;                                  // every code point of the catalogue's texts
    std::vector<char32_t> with_blocks_;                                // those and the blocks of text from elsewhere
    std::vector<std::shared_ptr<const FontBytes>> files_;              // until built
    std::vector<std::shared_ptr<const std::vector<ImWchar>>> ranges_;  // until built
};

}  // namespace

LoadedFonts load_system_font(ImFontAtlas& atlas, float pixels_per_point, const FontSearch& search) {
    AtlasFiller filler(atlas, pixels_per_point, choose_fonts(search));
    const auto& choice = filler.choice();
    LoadedFonts loaded;
    loaded.body = filler.add(choice.base, gui::BODY_FONT_POINTS, Text::Any);
    // Headings are the title, the large buttons and the popups' titles: catalogue texts only.
    loaded.heading = filler.add(choice.base, gui::HEADING_FONT_POINTS, Text::Catalogue);
    loaded.monospace =
        filler.add(choice.monospace ? choice.monospace : choice.base, gui::MONOSPACE_FONT_POINTS, Text::Any);
    filler.build();
    return loaded;
}

}  // namespace ui::font_loader
