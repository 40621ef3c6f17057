#include "text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors.hpp"

namespace {

TEST(Text, PathComponentCheck) {
    for (std::string ok : {"1.20.1-gen2", "fabric-loader-0.15.11-1.20.1", "b1.7.3 pre", "ünï"})
        EXPECT_NO_THROW(text::check_path_component("folder", ok)) << ok;
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("../x"),
                            std::string("a/b"), std::string("a\\b"), std::string("a\0b", 3), std::string("a\nb"),
                            std::string("\x1b[2J"), std::string("a\x7f")}) {
        try {
            text::check_path_component("loader version folder", bad);
            ADD_FAILURE() << "accepted " << bad;
        } catch (const errors::InstallerError& e) {
            EXPECT_NE(e.message().find("loader version folder"), std::string::npos);
            for (char c : e.message()) EXPECT_FALSE(static_cast<unsigned char>(c) < 0x20) << e.message();
        }
    }
}

TEST(Text, Utf8CheckAndLossyText) {
    struct Case {
        std::string bytes;
        bool valid;
        std::string lossy;
    };
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain", true, "plain"},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},
        {"a\xFFz", false, "a" + R + "z"},
        {"\xC0\x80", false, R + R},                  // overlong NUL
        {"\xED\xA0\x80", false, R + R + R},          // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R},  // past U+10FFFF
        {"\xE2\x82", false, R},                      // cut short: one replacement
        {"\xE2\x82x", false, R + "x"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.bytes;
    }
}

TEST(Text, StripControlChars) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"plain 1.8.9", "plain 1.8.9"},
        {"a\x1b[31mred\x1b[0m", "a[31mred[0m"},
        {"line\nbreak\r\ttab", "linebreaktab"},
        {"del\x7f", "del"},
        {"c1 \xc2\x9b"
         "31m",
         "c1 31m"},                                          // U+009B (CSI) is a control
        {"\xc2\xa0nbsp \xc3\xa9", "\xc2\xa0nbsp \xc3\xa9"},  // U+00A0, é stay
        {std::string("nul\0x", 5), "nulx"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::strip_control_chars(c.in), c.out) << c.in;
}

}  // namespace
