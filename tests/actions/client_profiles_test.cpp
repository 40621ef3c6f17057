// The launcher profile update and the pure helpers of the official launcher install.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "actions/client.hpp"
#include "assets.hpp"
#include "i18n.hpp"
#include "support/temp_dir.hpp"

namespace {

using actions::client::update_profiles;
using net::Json;
using net::meta::LoaderType;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// Builds the smallest version record the update needs: only the id and a "release" type are set,
// and every other field keeps its default.
net::manifest::MinecraftVersion game(std::string id) {
    net::manifest::MinecraftVersion v;
    v.id = std::move(id);
    v.type = "release";
    return v;
}

// ---------------------------------------------------------------------------------------------
// Pure helpers

TEST(ClientHelpers, ProfileName) {
    // The name is "Valdrun Gen<generation> <loader> <version id>". The largest 32-bit unsigned
    // generation shows that the number is printed in full. Version ids with spaces or letter
    // prefixes are copied as they are.
    EXPECT_EQ(actions::client::profile_name(2, LoaderType::Fabric, "1.8.9"), "Valdrun Gen2 Fabric 1.8.9");
    EXPECT_EQ(actions::client::profile_name(0, LoaderType::Quilt, "b1.7.3"), "Valdrun Gen0 Quilt b1.7.3");
    EXPECT_EQ(actions::client::profile_name(4294967295U, LoaderType::Fabric, "1.14 Pre-Release 2"),
              "Valdrun Gen4294967295 Fabric 1.14 Pre-Release 2");
}

// The fraction takes 3, 6 or 9 digits, whichever is the shortest that keeps every nonzero digit.
// It is left out when the sub-second part is zero. For example, 100ms gives ".100", 50us gives
// ".000050" because three digits would lose it, and 1ns gives all nine digits.
TEST(ClientHelpers, Rfc3339UsesAsManyFractionDigitsAsNeeded) {
    using namespace std::chrono;
    // A leap day near midnight checks that the date arithmetic and the day rollover are right.
    const sys_days day = 2024y / February / 29;
    const auto base = day + 23h + 59min + 58s;
    // The case one nanosecond short of the next second checks that the fraction is truncated to
    // its digits and never rounded up into 23:59:60 or the next day.
    const std::vector<std::pair<sys_time<nanoseconds>, std::string>> cases = {
        {sys_days{1970y / January / 1}, "1970-01-01T00:00:00Z"},
        {base, "2024-02-29T23:59:58Z"},
        {base + 100ms, "2024-02-29T23:59:58.100Z"},
        {base + 123456us, "2024-02-29T23:59:58.123456Z"},
        {base + 1ns, "2024-02-29T23:59:58.000000001Z"},
        {base + 1s + 999999999ns, "2024-02-29T23:59:59.999999999Z"},
        {sys_days{1999y / December / 31} + 5h + 7min + 9s + 50us, "1999-12-31T05:07:09.000050Z"},
    };
    for (const auto& [time, text] : cases) EXPECT_EQ(actions::client::format_rfc3339(time), text);
}

// Views the string's bytes as unsigned octets, so embedded NULs and bytes above 0x7F are encoded
// by size and not stopped at a terminator.
std::string b64(std::string_view s) {
    return actions::client::base64_unpadded({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()});
}

// These are the standard RFC 4648 vectors with the "=" padding dropped, so the output length is
// ceil(4n/3).
TEST(ClientHelpers, Base64IsStandardAndUnpadded) {
    // "\xfb\xff" splits into the 6-bit values 62, 63 and 60, which checks that the standard
    // alphabet uses '+' and '/'. Three zero bytes give "AAAA", which checks that the NULs are
    // counted.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg"},
        {"fo", "Zm8"},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg"},
        {"fooba", "Zm9vYmE"},
        {"foobar", "Zm9vYmFy"},
        {"\xfb\xff", "+/8"},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    // Streaming the input into the failure message shows which case broke.
    for (const auto& [in, out] : cases) EXPECT_EQ(b64(in), out) << in;
}

// An independent decoder for the icon check.
std::vector<std::uint8_t> decode_base64(std::string_view text) {
    // Maps a character of the standard alphabet to 0..63 and anything else to -1. Padding '=' also
    // gets -1, so padded text is rejected.
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::vector<std::uint8_t> out;
    // `bits` collects the 6-bit values, and `count` is how many of its low bits have not been
    // written out yet. Take "Zg": Z adds 25 and brings count to 6. g makes bits 25<<6|32 = 1632
    // and count 12, so 1632>>4 & 0xFF = 102 ('f') is written and count drops to 4. The last 4 bits
    // are never written. High bits lost to unsigned wrap-around were already written.
    std::uint32_t bits = 0;
    int count = 0;
    for (char c : text) {
        int v = value(c);
        // Any character outside the alphabet ends the decode with that character in the message,
        // so the icon test fails loudly.
        if (v < 0) throw std::runtime_error(std::string("not Base64: ") + c);
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<std::uint8_t>(bits >> count & 0xFF));
        }
    }
    return out;
}

TEST(ClientHelpers, IconStringCarriesTheEmbeddedIcon) {
    const std::string prefix = "data:image/png;base64,";
    const std::string icon = actions::client::get_icon_string();
    // rfind with start 0 can only match at position 0, so this asserts a prefix.
    ASSERT_EQ(icon.rfind(prefix, 0), 0U);
    const std::size_t n = ICON_PNG.size();
    ASSERT_GT(n, 0U);
    // The unpadded Base64 length of n bytes is ceil(4n/3) = (4n+2)/3. For n = 1, 2 and 3 it gives
    // 2, 3 and 4.
    EXPECT_EQ(icon.size(), prefix.size() + (n * 4 + 2) / 3);  // unpadded length
    EXPECT_EQ(icon.find('='), std::string::npos);
    auto decoded = decode_base64(std::string_view(icon).substr(prefix.size()));
    // The comparison covers both ranges in full, so a decoded result that is too short or too long
    // also fails.
    EXPECT_TRUE(std::equal(decoded.begin(), decoded.end(), ICON_PNG.begin(), ICON_PNG.end()));
}

// The agent argument is put first in "arguments"."jvm". That member, and "arguments" itself, are
// created at the end of their objects when missing. The key order of the document is kept. Shapes
// that do not fit are left unchanged without an error.
TEST(ClientHelpers, AgentArgumentGoesFirstWhereTheShapeAllows) {
    const std::string arg = "-javaagent:/games/versions/x/zelk.jar";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // no "arguments": appended as the last member
        {R"({"id":"x","mainClass":"M"})", R"({"id":"x","mainClass":"M","arguments":{"jvm":["A"]}})"},
        // "arguments" without "jvm": "jvm" appended after "game"
        {R"({"arguments":{"game":[]},"z":1})", R"({"arguments":{"game":[],"jvm":["A"]},"z":1})"},
        // existing elements stay, after the new first one
        {R"({"arguments":{"jvm":["-Xmx2G",{"rules":[]}],"game":[]}})",
         R"({"arguments":{"jvm":["A","-Xmx2G",{"rules":[]}],"game":[]}})"},
        // wrong shapes are left alone
        {R"({"arguments":["old style"]})", R"({"arguments":["old style"]})"},
        {R"({"arguments":{"jvm":"-Xmx2G"}})", R"({"arguments":{"jvm":"-Xmx2G"}})"},
        {R"({"arguments":null})", R"({"arguments":null})"},
        {R"(["not","an","object"])", R"(["not","an","object"])"},
    };
    // The pair is taken by value because `out` is rewritten below.
    for (auto [in, out] : cases) {
        Json doc = Json::parse(in);
        actions::client::add_agent_argument(doc, arg);
        // "A" in the expectations stands for the argument.
        if (auto at = out.find("\"A\""); at != std::string::npos) out.replace(at, 3, Json(arg).dump());
        EXPECT_EQ(doc.dump(), out) << in;
    }
}

// ---------------------------------------------------------------------------------------------
// update_profiles

const std::regex TIMESTAMP(R"(\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}(\.(\d{3}|\d{6}|\d{9}))?Z)");

// The input is pretty-printed and holds an unrelated profile with odd values. The output must be
// compact, and the new profile must be complete and appended last.
TEST(UpdateProfiles, NewProfileIsAppendedAndEverythingElseKept) {
    TempDir dir;
    write_file(dir / "launcher_profiles.json", R"({
  "settings": {"crashAssistance": true, "locale": "en-us"},
  "profiles": {
    "zz": {"name": "zz", "type": "latest-release", "weird": [1, 2.5, null, "é"]},
    "aa": {"type": "latest-snapshot"}
  },
  "version": 3
})");
    update_profiles(dir.path(), "quilt-loader-0.26.0-1.20.1", game("1.20.1"), LoaderType::Quilt, 3);

    const std::string text = read_file(dir / "launcher_profiles.json");
    Json doc = Json::parse(text);
    // The text equals its own dump only when it was written without whitespace.
    EXPECT_EQ(text, doc.dump()) << "not compact";
    const std::string name = "Valdrun Gen3 Quilt 1.20.1";
    const Json& profile = doc["profiles"][name];
    std::vector<std::string> keys;
    for (const auto& [key, value] : profile.items()) keys.push_back(key);
    // The order of the new profile's members is fixed, so it is compared as a list.
    EXPECT_EQ(keys, (std::vector<std::string>{"name", "type", "created", "lastUsed", "icon", "lastVersionId"}));
    EXPECT_EQ(profile["name"], name);
    EXPECT_EQ(profile["type"], "custom");
    EXPECT_TRUE(std::regex_match(profile["created"].get<std::string>(), TIMESTAMP)) << profile["created"];
    EXPECT_TRUE(std::regex_match(profile["lastUsed"].get<std::string>(), TIMESTAMP)) << profile["lastUsed"];
    EXPECT_EQ(profile["icon"], actions::client::get_icon_string());
    EXPECT_EQ(profile["lastVersionId"], "quilt-loader-0.26.0-1.20.1");

    // Everything else exactly as it was, in its order, with the new profile last.
    doc["profiles"].erase(name);
    EXPECT_EQ(doc.dump(),
              R"({"settings":{"crashAssistance":true,"locale":"en-us"},"profiles":{"zz":{"name":"zz","type":)"
              R"("latest-release","weird":[1,2.5,null,"é"]},"aa":{"type":"latest-snapshot"}},"version":3})");
    auto order = Json::parse(text)["profiles"];
    // The last key of the reparsed "profiles" object is the new profile, so the object keeps
    // insertion order.
    EXPECT_EQ(std::prev(order.end()).key(), name);
}

// A profile that already has the generated name keeps its name, lastUsed and icon untouched. Only
// lastVersionId changes: in place when present, appended as the profile's last member when absent.
TEST(UpdateProfiles, ExistingProfileOnlyGetsItsVersion) {
    const std::string name = "Valdrun Gen2 Fabric 1.8.9";
    const std::vector<std::pair<std::string, std::string>> cases = {
        // replaced in its position
        {R"({"profiles":{")" + name +
             R"(":{"name":"mine","lastVersionId":"old","lastUsed":"2020-01-01T00:00:00Z","icon":"x"}}})",
         R"({"profiles":{")" + name +
             R"(":{"name":"mine","lastVersionId":"new-id","lastUsed":"2020-01-01T00:00:00Z","icon":"x"}}})"},
        // missing: appended last
        {R"({"profiles":{")" + name + R"(":{"created":"c"}},"x":1})",
         R"({"profiles":{")" + name + R"(":{"created":"c","lastVersionId":"new-id"}},"x":1})"},
    };
    for (const auto& [before, after] : cases) {
        TempDir dir;
        write_file(dir / "launcher_profiles.json", before);
        update_profiles(dir.path(), "new-id", game("1.8.9"), LoaderType::Fabric, 2);
        EXPECT_EQ(read_file(dir / "launcher_profiles.json"), after);
    }
}

// Every member the update does not touch keeps its value as written, numbers that a 64-bit
// integer or a double would change included.
TEST(UpdateProfiles, UntouchedNumbersKeepTheirText) {
    const std::string name = "Valdrun Gen2 Fabric 1.8.9";
    // These values exceed int64, uint64 or double precision or change under normalisation (-0,
    // 1.50, 1E2, 5e-324). They must come back with the same characters.
    const std::string settings =
        R"({"big":12345678901234567890123,"negative":-12345678901234567890123,"exponent":1E2,"signed":1e+2,)"
        R"("trailing":1.50,"zero":-0,"negativeZero":-0.0,"tenth":0.1,"one":1.0,"huge":1e22,"tiny":5e-324,)"
        R"("max":18446744073709551615,"min":-9223372036854775808})";
    const std::string other = R"({"seed":98765432109876543210987,"memory":[2.0E3,4096]})";
    // The input is indented, while the expected output is compact. This shows that only whitespace
    // between tokens is dropped and the text of number tokens is kept, including "width" inside
    // the profile that was touched.
    const std::string before = "{\n  \"settings\": " + settings + ",\n  \"profiles\": {\n    \"" + name +
                               R"(": {"lastVersionId": "old", "width": 8.540e2},)" + "\n    \"other\": " + other +
                               "\n  }\n}\n";
    TempDir dir;
    write_file(dir / "launcher_profiles.json", before);
    update_profiles(dir.path(), "new-id", game("1.8.9"), LoaderType::Fabric, 2);
    EXPECT_EQ(read_file(dir / "launcher_profiles.json"),
              R"({"settings":)" + settings + R"(,"profiles":{")" + name +
                  R"(":{"lastVersionId":"new-id","width":8.540e2},"other":)" + other + "}}");

    // A new profile is appended; the rest stays as it was.
    update_profiles(dir.path(), "quilt-id", game("1.8.9"), LoaderType::Quilt, 2);
    const std::string text = read_file(dir / "launcher_profiles.json");
    const std::string kept = R"({"settings":)" + settings + R"(,"profiles":{")" + name +
                             R"(":{"lastVersionId":"new-id","width":8.540e2},"other":)" + other + R"(,"Valdrun)";
    EXPECT_EQ(text.substr(0, kept.size()), kept);
}

// When both files exist, only the store file is updated and the plain file stays byte for byte the
// same. The store file's extra member also survives.
TEST(UpdateProfiles, StoreFileIsPreferred) {
    TempDir dir;
    const std::string plain = R"({"profiles":{}})";
    write_file(dir / "launcher_profiles.json", plain);
    write_file(dir / "launcher_profiles_microsoft_store.json", R"({"profiles":{}, "store": true})");
    update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
    EXPECT_EQ(read_file(dir / "launcher_profiles.json"), plain);
    Json store = Json::parse(read_file(dir / "launcher_profiles_microsoft_store.json"));
    EXPECT_TRUE(store["profiles"].contains("Valdrun Gen1 Fabric 1.20.1"));
    EXPECT_EQ(store["store"], true);
}

using test_support::listing;

TEST(UpdateProfiles, BadFilesFailWithTheirMessageAndStayAsTheyWere) {
    const std::string name = "Valdrun Gen1 Fabric 1.20.1";
    struct Case {
        std::string content;
        std::string message;
    };
    // Each bad file maps to one message. A lone 0xE9 byte is invalid UTF-8 and counts as a read
    // failure, not a parse failure. Truncated and empty files fail to parse. A non-object top
    // level or a missing "profiles" is invalid. A "profiles" that is not an object has its own
    // message, and so does a same-named profile that is not an object.
    const std::vector<Case> cases = {
        {"{\"profiles\": {\"a\": \"caf\xE9\"}}", i18n::translate("client.error.failed_to_read_launcher_profiles_json")},
        {"{\"profiles\": {", i18n::translate("client.error.failed_to_parse_launcher_profiles_json")},
        {"", i18n::translate("client.error.failed_to_parse_launcher_profiles_json")},
        {"[{\"profiles\": {}}]", i18n::translate("client.error.invalid_launcher_profiles_json")},
        {"{\"settings\": {}}", i18n::translate("client.error.invalid_launcher_profiles_json")},
        {"{\"profiles\": []}", i18n::translate("client.error.profiles_not_an_object")},
        {"{\"profiles\": null}", i18n::translate("client.error.profiles_not_an_object")},
        {"{\"profiles\": {\"" + name + "\": \"text\"}}",
         i18n::translate("client.error.cannot_update_profile", {{"name", name}})},
    };
    for (const auto& c : cases) {
        TempDir dir;
        write_file(dir / "launcher_profiles.json", c.content);
        try {
            update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
            ADD_FAILURE() << "accepted " << c.content;
        } catch (const errors::InstallerError& e) {
            EXPECT_EQ(e.message(), c.message) << c.content;
        }
        // After every refusal the file is unchanged, and the directory listing shows that no side
        // file is left behind.
        EXPECT_EQ(read_file(dir / "launcher_profiles.json"), c.content);
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"launcher_profiles.json"});
    }
}

TEST(UpdateProfiles, AProfilesPathThatCannotBeReadIsAReadError) {
    TempDir dir;
    // A directory in place of the file cannot be read as text, so it is reported as a read error
    // and left where it is.
    std::filesystem::create_directory(dir / "launcher_profiles.json");
    try {
        update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
        FAIL();
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), i18n::translate("client.error.failed_to_read_launcher_profiles_json"));
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir / "launcher_profiles.json"));
}

TEST(UpdateProfiles, NoProfilesFile) {
    TempDir dir;
    try {
        update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
        FAIL();
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), i18n::translate("client.error.could_not_find_launcher_profiles_json"));
    }
    // A missing profiles file is an error, and nothing is created in its place.
    EXPECT_TRUE(listing(dir.path()).empty());
}

TEST(UpdateProfiles, AFailedRewriteLeavesTheFileWhole) {
    TempDir dir;
    const std::string original = R"({"profiles":{"keep":{"name":"keep"}},"padding":")" + std::string(5000, 'p') + "\"}";
    write_file(dir / "launcher_profiles.json", original);
    // A file-size limit between the old and the new content makes the write of the
    // replacement fail part way, as a full disk would.
    std::string message;
    try {
        // The limit only allows 64 bytes beyond the original's size, while the new content adds a
        // profile carrying the whole Base64 icon, so the write runs past it. The limit lives in
        // the try block and is lifted before the checks read the file.
        test_support::FileSizeLimit limit(original.size() + 64);
        update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
    } catch (const errors::InstallerError& e) {
        message = e.message();
    }
    // The message must carry the system error text, not only a generic message.
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    // Plain == keeps gtest from printing both 5000-character strings when they differ.
    EXPECT_TRUE(read_file(dir / "launcher_profiles.json") == original);
    // The partly written output must be gone, and the original must still be the only entry.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"launcher_profiles.json"});
}

TEST(UpdateProfiles, ThePermissionsOfTheFileAreKept) {
    TempDir dir;
    write_file(dir / "launcher_profiles.json", R"({"profiles":{}})");
    std::filesystem::permissions(dir / "launcher_profiles.json", std::filesystem::perms(0600));
    update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
    // The rewritten file keeps mode 0600 and does not take a default mode.
    EXPECT_EQ(std::filesystem::status(dir / "launcher_profiles.json").permissions(), std::filesystem::perms(0600));
}

// A profiles file without any write bit was made read-only on purpose: it is not rewritten,
// even by root, whom the mode would not stop; reached through a link, the file it leads to is
// the one that counts.
TEST(UpdateProfiles, AFileWithoutAWriteBitIsRefusedAndKept) {
    const std::string content = R"({"profiles":{"keep":{"name":"keep"}}})";
    struct Case {
        std::string what;
        unsigned mode;
        bool through_link;
    };
    for (const auto& c : std::vector<Case>{{"read-only", 0444, false},
                                           {"owner read and execute", 0500, false},
                                           {"read-only behind a link", 0444, true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // In the link case the real file has another name, and launcher_profiles.json is only a
        // link to it.
        const auto file = dir / (c.through_link ? "real.json" : "launcher_profiles.json");
        write_file(file, content);
        std::filesystem::permissions(file, std::filesystem::perms(c.mode));
        // The relative target "real.json" resolves inside the same directory.
        if (c.through_link) std::filesystem::create_symlink("real.json", dir / "launcher_profiles.json");
        // The listing is taken after the link is made, so it must show the link and the file both
        // unchanged.
        const auto before = listing(dir.path());
        try {
            update_profiles(dir.path(), "id", game("1.20.1"), LoaderType::Fabric, 1);
            ADD_FAILURE() << "rewritten";
        } catch (const errors::InstallerError& e) {
            // The message names the path the update was given, the link itself in the link case,
            // and ends with the system's "Permission denied".
            EXPECT_EQ(e.message(),
                      "failed to write " + (dir / "launcher_profiles.json").string() + ": Permission denied");
        }
        EXPECT_EQ(read_file(file), content);
        // Mode 0500 shows that a missing owner write bit is enough to refuse, even with the
        // execute bit set.
        EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(c.mode));
        EXPECT_EQ(listing(dir.path()), before);
    }
}

}  // namespace
