// The program's one JSON reader: its nesting limit and its messages.
#include "json_io.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

// Builds `depth` opening brackets followed by as many closing ones, so the innermost array is
// empty; depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Wraps an innermost "{}" in depth-1 objects, each with the single member "a", then closes them;
// depth 3 gives {"a":{"a":{}}}. The tests call it with depths 512 and 513.
std::string nested_objects(std::size_t depth) {
    std::string text;
    for (std::size_t i = 1; i < depth; ++i) text += R"({"a":)";
    text += "{}";
    return text + std::string(depth - 1, '}');
}

// Arrays and objects in turn, `depth` containers in all.
std::string nested_mixed(std::size_t depth) {
    // The innermost container is chosen by the parity of its index depth-1, so the alternation
    // stays consistent with the loop below; for depth 3 the index is 2, which is even, so it
    // starts as "[]".
    std::string text = (depth - 1) % 2 == 0 ? "[]" : "{}";
    // `i-- > 0` walks i from depth-2 down to 0, wrapping even indexes in an array and odd ones in
    // an object keyed "k". For depth 3: i=1 gives {"k":[]}, then i=0 gives [{"k":[]}]. The
    // outermost container is therefore always an array.
    for (std::size_t i = depth - 1; i-- > 0;) text = i % 2 == 0 ? "[" + text + "]" : R"({"k":)" + text + "}";
    return text;
}

// Each shape is tried just at and just past the limit, then far past it, including inside a member
// and in unclosed input.
TEST(JsonIo, NestingUpToTheLimitIsReadAndDeeperIsRefused) {
    // The depths in the cases and the expected message are both written for 512, so the limit is
    // pinned first.
    ASSERT_EQ(json_io::MAX_DEPTH, 512U);
    struct Case {
        std::string name;
        std::string text;
        bool accepted;
    } cases[] = {
        {"arrays 512", nested_arrays(512), true},
        {"arrays 513", nested_arrays(513), false},
        {"objects 512", nested_objects(512), true},
        {"objects 513", nested_objects(513), false},
        {"mixed 512", nested_mixed(512), true},
        {"mixed 513", nested_mixed(513), false},
        // Deep enough to overflow a thread's stack in any recursive walk.
        {"arrays 100000", nested_arrays(100000), false},
        {"in a member", R"({"id":"x","deep":)" + nested_arrays(50000) + "}", false},
        {"unclosed", std::string(100000, '['), false},
    };
    for (const auto& c : cases) {
        std::optional<std::string> error;
        json_io::Json document;
        // A ParseError is caught and kept as text, so a refusal becomes data for the checks below
        // instead of ending the test.
        try {
            document = json_io::parse(c.text);
        } catch (const json_io::ParseError& e) {
            error = e.what();
        }
        if (c.accepted) {
            ASSERT_FALSE(error) << c.name << ": " << *error;
            // The built texts hold no spaces, so the library's compact dump must reproduce them
            // character for character.
            EXPECT_EQ(document.dump(), c.text) << c.name;
        } else {
            ASSERT_TRUE(error) << c.name;
            // The unclosed case must also give the depth message and not an end-of-input error, so
            // depth has to be refused as containers open, before the end of input is reached.
            EXPECT_EQ(*error, "containers nested deeper than 512 levels") << c.name;
        }
    }
}

TEST(JsonIo, MalformedTextGivesTheReadersMessage) {
    struct Case {
        std::string text;
        std::string message;
    } cases[] = {
        {"", "syntax error while parsing value - unexpected end of input"},
        {"<html>", "parse error at line 1, column 1: syntax error while parsing value - invalid literal"},
        {"{} x",
         "parse error at line 1, column 4: syntax error while parsing value - invalid literal; last read: '{} x'; "
         "expected end of input"},
        {"[1,\n2", "parse error at line 2, column 2: syntax error while parsing array"},
        {"[1e400]", "number overflow parsing '1e400'"},
    };
    for (const auto& c : cases) {
        try {
            json_io::parse(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const json_io::ParseError& e) {
            // The message only has to contain the expected text, not equal it. The second check
            // requires that it does not begin with the library's "[json.exception" prefix.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.text << "\n" << e.what();
            EXPECT_NE(std::string(e.what()).rfind("[json.exception", 0), 0U) << e.what();
        }
    }
}

// The text covers surrounding spaces, the largest 64-bit unsigned number, a negative, a fraction,
// raw and escaped non-ASCII text, and an empty object.
TEST(JsonIo, ADocumentReadsAsTheLibraryReadsIt) {
    const std::string text = R"( {"z":1,"a":[true,null,-2,18446744073709551615,2.5,"é\u00e9"],"m":{}} )";
    EXPECT_EQ(json_io::parse(text), json_io::Json::parse(text));
    EXPECT_EQ(json_io::parse(text).dump(), json_io::Json::parse(text).dump());
    // A repeated member name: the last value in the first one's place.
    EXPECT_EQ(json_io::parse(R"({"a":1,"b":2,"a":{"c":3}})").dump(), R"({"a":{"c":3},"b":2})");
}

// Each repeated name is noted under the position of its object, spelled as decoding messages
// spell positions, whatever became of the object in memory while the document grew around it.
TEST(JsonIo, RepeatedNamesAreNotedByTheirObjectsPosition) {
    // Forty members of the form "mN":[{}] sit between the early objects that repeat names and the
    // later ones, so the document keeps growing after those objects are read.
    std::string many;
    for (int i = 0; i < 40; ++i) many += ",\"m" + std::to_string(i) + "\":[{}]";
    const std::string text = R"({"a":{"x":1,"x":2,"b":{"y":1,"y":2}})" + many +
                             R"(,"list":[{},{"z":1,"z":2}],"a.b":{"w":1,"w":2},"":{"v":0,"v":1},"r":1,"r":2})";
    json_io::RepeatedNames repeated;
    // Repeated names are collected through the option's pointer, while parsing still yields a
    // document; the next line checks that the later "x" wins.
    const json_io::Json document = json_io::parse(text, {.repeated = &repeated});
    EXPECT_EQ(document["a"]["x"], 2);
    // A path starts at "$", adds .name for a plain name, ["name"] for a name with a dot or an
    // empty name, and [n] for an array index. The unnoted cases show that a name is filed only
    // under the object that repeats it, not under its parent, its sibling or another element.
    struct Case {
        std::string path, name;
        bool noted;
    } cases[] = {
        {"$", "r", true},           {"$.a", "x", true},      {"$.a.b", "y", true},  {"$.list[1]", "z", true},
        {R"($["a.b"])", "w", true}, {R"($[""])", "v", true}, {"$.a.b", "w", false}, {"$.a", "y", false},
        {"$.list[0]", "z", false},  {"$", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(repeated.contains(c.path, c.name), c.noted) << c.path << " " << c.name;
    // member_path appends a plain name after a dot, but quotes a name holding a double quote in
    // brackets and escapes the quote.
    EXPECT_EQ(json_io::member_path("$.list[1]", "name_2"), "$.list[1].name_2");
    EXPECT_EQ(json_io::member_path("$", "a\"b"), R"($["a\"b"])");
}

TEST(JsonIo, KeptNumberTextsAreWrittenBackAsTheyWere) {
    struct Case {
        std::string number;
        bool kept;  // held as its text because the library would write it otherwise
    } cases[] = {
        {"12345678901234567890123", true},
        {"-12345678901234567890123", true},
        {"1E2", true},
        {"1e+2", true},
        {"1.50", true},
        {"-0", true},
        {"1e22", true},
        {"0", false},
        {"-0.0", false},
        {"0.1", false},
        {"1.0", false},
        {"2.5", false},
        {"5e-324", false},
        {"1.7976931348623157e+308", false},
        {"18446744073709551615", false},
        {"-9223372036854775808", false},
    };
    for (const auto& c : cases) {
        // Each number appears both inside an array and as a member's value, so both positions are
        // checked.
        const std::string text = R"({"a":[)" + c.number + R"(],"b":)" + c.number + "}";
        const json_io::Json kept = json_io::parse(text, {.keep_number_text = true});
        // With the option on, every case is written back exactly as read, whether or not its text
        // was kept.
        EXPECT_EQ(json_io::dump(kept), text) << c.number;
        // A kept number is no longer held as a number value; every other case still is.
        EXPECT_EQ(kept["b"].is_number(), !c.kept) << c.number;
        // Without the option a number is a number, written as the library writes it.
        const json_io::Json plain = json_io::parse(text);
        EXPECT_TRUE(plain["b"].is_number()) << c.number;
        // Without the option, the output matches the input only for numbers the library already
        // writes in the same form.
        EXPECT_EQ(json_io::dump(plain) == text, !c.kept) << c.number;
    }
}

TEST(JsonIo, TheWriterWritesWhatTheLibraryWrites) {
    const std::string text = R"( {"z" : [true, null, {}, [], -2, 2.5, "\u00e9\"\n\u0001/"], "\t" : {"a": "x"}} )";
    const json_io::Json document = json_io::parse(text, {.keep_number_text = true});
    // The input has spaces around names and colons, escapes, a control character and a slash, so
    // the comparison covers spacing and escaping.
    EXPECT_EQ(json_io::dump(document), document.dump());
}

}  // namespace
