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
        std::string first_invalid;  // index and byte, as the refusal names them
    };
    const std::string R = "\xEF\xBF\xBD";
    const std::vector<Case> cases = {
        {"plain", true, "plain", ""},
        {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9", ""},
        {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80", ""},
        {"a\xFFz", false, "a" + R + "z", "1: 0xFF"},
        {"\xC0\x80", false, R + R, "0: 0xC0"},                   // overlong NUL
        {"ok\xED\xA0\x80", false, "ok" + R + R + R, "2: 0xED"},  // surrogate
        {"\xF4\x90\x80\x80", false, R + R + R + R, "0: 0xF4"},   // past U+10FFFF
        {"\xC3\xA9\xE2\x82", false, "\xC3\xA9" + R, "2: 0xE2"},  // cut short: one replacement
        {"\xE2\x82x", false, R + "x", "0: 0xE2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
        EXPECT_EQ(text::utf8_lossy(c.bytes), c.lossy) << c.bytes;
        try {
            text::check_utf8("the location", c.bytes);
            EXPECT_TRUE(c.valid) << "accepted " << c.bytes;
        } catch (const errors::InstallerError& e) {
            EXPECT_FALSE(c.valid) << e.message();
            EXPECT_EQ(e.message(), "the location \"" + c.lossy + "\" is not valid UTF-8: invalid UTF-8 byte at index " +
                                       c.first_invalid);
        }
    }
}

// A value named in a message stays on one line, and a terminal acts on none of it.
TEST(Text, QuotedValues) {
    struct Case {
        std::string value, quoted;
    } cases[] = {
        {"1.20.1 pre", R"("1.20.1 pre")"},
        {"a\"b\\c", R"("a\"b\\c")"},
        {"1.21\nEvil: yes\r\t", R"("1.21\nEvil: yes\r\t")"},
        {std::string("\x1b[2J\0\x7f", 6), R"("\x1b[2J\x00\x7f")"},
        {"a\xc2\x85z\xc2\x9b", R"("a\u0085z\u009b")"},                     // C1 controls
        {"\xc3\xa9t\xc3\xa9 \xc2\xa0", "\"\xc3\xa9t\xc3\xa9 \xc2\xa0\""},  // letters and U+00A0 stay
        {"a\xff\xc2", "\"a\xef\xbf\xbd\xef\xbf\xbd\""},                    // ill-formed: U+FFFD
    };
    for (const auto& c : cases) EXPECT_EQ(text::quoted(c.value), c.quoted) << c.value;
}

// Inside a message of fixed wording: control characters escaped as `quoted` escapes them, every
// other byte as it is.
TEST(Text, EscapedValues) {
    struct Case {
        std::string value, escaped;
    } cases[] = {
        {"1.20.1 pre \"x\" a\\b", "1.20.1 pre \"x\" a\\b"},
        {"a\nb\r\t", R"(a\nb\r\t)"},
        {std::string("\x1b]0;t\x07\0\x7f", 8), R"(\x1b]0;t\x07\x00\x7f)"},
        {"a\xc2\x85z", R"(a\u0085z)"},
        {"\xc3\xa9t\xc3\xa9\xff", "\xc3\xa9t\xc3\xa9\xff"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::escaped(c.value), c.escaped) << c.value;
}

TEST(Text, TrimEndAndAsciiLower) {
    EXPECT_EQ(text::trim_end(" Class-Path: a b \r\n\t\v\f"), " Class-Path: a b");
    EXPECT_EQ(text::trim_end(" \n "), "");
    EXPECT_EQ(text::trim_end("x--", "-"), "x");
    // Only A-Z change, byte for byte: no locale turns "I" into a dotless i or touches UTF-8.
    EXPECT_EQ(text::ascii_lower("QUILT Fabric-1.2"), "quilt fabric-1.2");
    EXPECT_EQ(text::ascii_lower("\xc3\x84I\xc3\xa9"), "\xc3\x84i\xc3\xa9");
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

namespace {

// One code point at a time, as the bytes give them; ill-formed starts as U+FFFD.
TEST(Text, DecodeAtAPosition) {
    struct Case {
        std::string bytes;
        std::u32string code_points;
    };
    const std::vector<Case> cases = {
        {"a", U"a"},
        {"\xC3\xA9", U"é"},
        {"\xE8\xAA\x9E", U"語"},
        {"\xF0\x9F\x98\x80", U"\U0001F600"},
        {"\xD0\x96x", U"Жx"},
        {"a\xFFz", U"a\uFFFDz"},
        {"\xE8\xAA", U"\uFFFD"},                  // cut short: one replacement for the two bytes
        {"\xC0\x80", U"\uFFFD\uFFFD"},            // overlong
        {"\xED\xA0\x80", U"\uFFFD\uFFFD\uFFFD"},  // a surrogate
    };
    for (const auto& c : cases) {
        std::u32string decoded;
        for (std::size_t at = 0; at < c.bytes.size();) {
            const std::size_t from = at;
            decoded += text::decode_code_point(c.bytes, at).value_or(U'\uFFFD');
            ASSERT_GT(at, from);
        }
        EXPECT_EQ(decoded, c.code_points) << c.bytes;
    }
}

}  // namespace
