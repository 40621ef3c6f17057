/*
 * Tests the font loader against fonts installed on the machine: checks on raw font bytes, lookup
 * of font files by name across directories, search for a family by its exact name, the font list
 * for each OS, and loading into an ImGui atlas. SystemFonts finds DejaVu Sans and a Noto Sans CJK
 * collection once for the whole run. The other tests copy or link those files into temporary
 * directories, so each search sees a known set of files. The loading tests run inside a headless
 * ImGui context whose atlas callback calls load_system_font.
 */
#include "ui/gui/font_loader.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "i18n.hpp"
#include "logging.hpp"
#include "support/headless_imgui.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fl = ui::font_loader;
namespace fs = std::filesystem;

// Real fonts of the system (fonts-dejavu-core, fonts-noto-cjk), found once.
struct SystemFonts {
    fl::FontFile dejavu;
    // A face inside a collection file; its index is used as a valid collection face below.
    fl::FontFile cjk_jp;
    // The function-local static is built on the first call only; if either family is missing, the
    // lambda throws, and each later call tries again and throws again.
    static const SystemFonts& get() {
        static const SystemFonts fonts = [] {
            auto search = fl::FontSearch::system();
            auto sans = search.find_family("DejaVu Sans", U"A");
            auto cjk = search.find_family("Noto Sans CJK JP", U"日");
            if (!sans || !cjk) throw std::runtime_error("DejaVu Sans and Noto Sans CJK must be installed");
            return SystemFonts{*sans, *cjk};
        }();
        return fonts;
    }
};

// Copies the font's bytes into a vector the test owns, so cases can cut or patch it without
// touching f.
std::vector<unsigned char> bytes_of(const fl::FontFile& f) {
    return std::vector<unsigned char>(f.bytes->data(), f.bytes->data() + f.bytes->size());
}

TEST(IsUsableFont, ChecksTheFileBeforeTheParserSeesIt) {
    const auto& fonts = SystemFonts::get();
    auto dejavu = bytes_of(fonts.dejavu);
    auto collection = bytes_of(fonts.cjk_jp);
    // Only the first 2000 bytes of a real font; the case expects this to be rejected.
    std::vector<unsigned char> truncated(dejavu.begin(), dejavu.begin() + 2000);
    std::vector<unsigned char> text(200, 'x');
    // A separate copy, so patching byte 12 leaves the intact collection for its own cases.
    std::vector<unsigned char> bad_face_offset = collection;
    bad_face_offset[12] = 0x7F;  // the first face's offset points far past the end
    struct Case {
        const char* name;
        const std::vector<unsigned char>* bytes;
        // Face number within the file; face 1 of a single font is expected to be rejected.
        int index;
        std::u32string sample;
        bool usable;
    };
    const std::vector<Case> cases = {
        {"font", &dejavu, 0, U"AzČЖ", true},
        {"font lacking a glyph", &dejavu, 0, U"A日", false},
        {"second face of a single font", &dejavu, 1, U"", false},
        {"truncated font", &truncated, 0, U"A", false},
        {"text file", &text, 0, U"", false},
        {"collection face", &collection, fonts.cjk_jp.index, U"日本語ア", true},
        {"collection face past the last", &collection, 40, U"", false},
        {"collection with a broken face offset", &bad_face_offset, 0, U"", false},
    };
    // Each case's name is printed on failure, so a failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(fl::is_usable_font(*c.bytes, c.index, c.sample), c.usable) << c.name;
    // An empty buffer must be rejected too.
    EXPECT_FALSE(fl::is_usable_font({}, 0, U""));
}

TEST(FindFile, EachNameInEachDirectoryInOrder) {
    const auto& fonts = SystemFonts::get();
    test_support::TempDir first, second;
    fs::copy_file(fonts.dejavu.path, second / "Good.ttf");
    fs::copy_file(fonts.dejavu.path, first / "Both.ttf");
    fs::copy_file(fonts.dejavu.path, second / "Both.ttf");
    // This broken file in the first directory hides a good copy in the second, which must be found
    // instead.
    test_support::write_file(first / "Broken.ttf", "not a font");
    fs::copy_file(fonts.dejavu.path, second / "Broken.ttf");
    // The directories are written with their trailing "/", as in the font list's directories.
    const std::vector<fs::path> dirs = {first.path().string() + "/", second.path().string() + "/"};
    struct Case {
        std::vector<std::string> names;
        std::optional<fs::path> found;
    };
    const std::vector<Case> cases = {
        {{"Missing.ttf", "Good.ttf"}, second / "Good.ttf"},  // only in the second directory
        {{"Both.ttf"}, first / "Both.ttf"},                  // the first directory wins
        {{"Broken.ttf"}, second / "Broken.ttf"},             // an unusable file is passed over
        {{"Good.ttf", "Both.ttf"}, second / "Good.ttf"},     // names before directories
        {{"Missing.ttf"}, std::nullopt},
    };
    for (const auto& c : cases) {
        // Every file returned must have a glyph for "A".
        auto found = fl::find_file(c.names, dirs, U"A");
        ASSERT_EQ(found.has_value(), c.found.has_value()) << c.names.front();
        if (found) {
            // Both sides are normalised, so the check does not depend on how find_file joins a
            // directory ending in "/" with the file name.
            EXPECT_EQ(fs::path(found->path).lexically_normal(), c.found->lexically_normal()) << c.names.front();
        }
    }
}

TEST(FontSearch, FamilyByExactNameRegularFaceFirst) {
    const auto& fonts = SystemFonts::get();
    test_support::TempDir dir;
    // The bold file is named so that it comes first alphabetically; finding b-regular shows that
    // the regular face wins regardless of file order.
    fs::copy_file(fonts.dejavu.path.parent_path() / "DejaVuSans-Bold.ttf", dir / "a-bold.ttf");
    fs::copy_file(fonts.dejavu.path, dir / "b-regular.ttf");
    // The collection is reached only through a symlink, and a different face of it (SC) must still
    // be found.
    fs::create_symlink(fonts.cjk_jp.path, dir / "cjk.ttc");
    auto search = fl::FontSearch::directories({dir.path()});

    auto sans = search.find_family("DejaVu Sans", U"A");
    ASSERT_TRUE(sans);
    EXPECT_EQ(sans->path.filename(), "b-regular.ttf");
    auto sc = search.find_family("Noto Sans CJK SC", U"简体中文");
    ASSERT_TRUE(sc);
    EXPECT_EQ(sc->path.filename(), "cjk.ttc");
    EXPECT_NE(sc->index, fonts.cjk_jp.index);          // its own face of the collection
    EXPECT_FALSE(search.find_family("DejaVu", U"A"));  // no partial names
    // The family is present but lacks the sample glyph, so nothing is returned.
    EXPECT_FALSE(search.find_family("DejaVu Sans", U"日"));
    // A family that is absent from the directory.
    EXPECT_FALSE(search.find_family("WenQuanYi Micro Hei", U""));
}

TEST(FontList, MembersInDocumentOrder) {
    for (const char* os : {"windows", "linux", "macos"}) {
        auto list = fl::font_list(os);
        ASSERT_EQ(list.size(), 3u) << os;
        EXPECT_EQ(list[0].first, "zh-CN");
        EXPECT_EQ(list[1].first, "zh-TW");
        EXPECT_EQ(list[2].first, "ja");
    }
    auto macos = fl::font_list("macos");
    EXPECT_EQ(macos[1].second, std::vector<std::string>{"PingFang.ttc"});
    EXPECT_EQ(macos[2].second.back(), "Hiragino Sans GB.ttc");
    // An unknown OS name must throw logic_error; ADD_FAILURE marks the test failed if nothing is
    // thrown.
    try {
        fl::font_list("amiga");
        ADD_FAILURE();
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "failed to parse font list");
    }
}

TEST(LoadSystemFont, EveryTextOfTheCatalogueHasItsGlyphs) {
    const auto points = fl::catalogue_code_points();
    ASSERT_GT(points.size(), 200u);  // nine languages, Latin, Cyrillic, Chinese and Japanese
    EXPECT_NE(std::find(points.begin(), points.end(), U'語'), points.end());
    EXPECT_NE(std::find(points.begin(), points.end(), U'ї'), points.end());

    const auto found = fl::find_system_fonts(fl::FontSearch::system());
    // Three fonts are expected, as many as the font list has entries.
    EXPECT_EQ(found.size(), 3u);
    fl::LoadedFonts fonts;
    // The callback runs while the headless context builds its atlas and stores the result in fonts
    // by reference.
    test_support::HeadlessImGui imgui(ImVec2(945, 705),
                                      [&](ImFontAtlas& atlas) { fonts = fl::load_system_font(atlas, 1.5f); });
    for (ImFont* font : {fonts.body, fonts.heading, fonts.monospace}) {
        ASSERT_NE(font, nullptr);
        std::vector<char32_t> missing;
        for (char32_t cp : points)
            if (cp > 0x20 && !font->FindGlyphNoFallback(static_cast<ImWchar>(cp))) missing.push_back(cp);
        EXPECT_TRUE(missing.empty()) << missing.size() << " code points without a glyph, first U+" << std::hex
                                     << (missing.empty() ? 0u : static_cast<unsigned>(missing[0]));
    }
    // Each size is a base size times the scale of 1.5: 13 gives 19.5, 18 gives 27, 10 gives 15.
    EXPECT_FLOAT_EQ(fonts.body->FontSize, 13.0f * 1.5f);
    EXPECT_FLOAT_EQ(fonts.heading->FontSize, 18.0f * 1.5f);
    EXPECT_FLOAT_EQ(fonts.monospace->FontSize, 10.0f * 1.5f);
}

TEST(LoadSystemFont, WithoutSystemFontsWarnsAndKeepsTheBuiltInFont) {
    // The logger is set up before stderr is captured, so its warning lands in the capture.
    logging::init();
    test_support::TempDir empty;
    testing::internal::CaptureStderr();
    fl::LoadedFonts fonts;
    {
        test_support::HeadlessImGui imgui(ImVec2(945, 705), [&](ImFontAtlas& atlas) {
            // A search over an empty directory finds no font at all.
            fonts = fl::load_system_font(atlas, 1.0f, fl::FontSearch::directories({empty.path()}));
        });
        EXPECT_NE(fonts.body, nullptr);
        // The body font still exists and draws "A" from ImGui's built-in font.
        EXPECT_TRUE(fonts.body->FindGlyphNoFallback('A'));
    }
    // Flushed before reading the capture, so buffered log lines are included.
    logging::flush();
    std::string err = testing::internal::GetCapturedStderr();
    // The warning carries the logger's name as well as its text.
    EXPECT_NE(err.find("valdrun_installer::ui::font_loader"), std::string::npos) << err;
    EXPECT_NE(err.find("No system font found, some languages may not display properly."), std::string::npos) << err;
}

}  // namespace
