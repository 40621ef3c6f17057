/*
 * Exercises the net::manifest functions against the StandIn fixture, whose answers a test can
 * replace per path with put or set_status and whose request log shows which paths were asked for
 * and in what order. Pure helpers such as parse_rfc3339, is_historical and find_lwjgl_in are
 * checked through tables of input and expected output. The fetching functions are checked twice:
 * on their decoded result, and on the exact request paths, which shows how each URL is built and
 * how many lookups one call makes. Failures are matched by substrings of the text error_of
 * returns: the error kind and a cause that names the JSON path, such as $.versions[1].releaseTime.
 */
#include "net/manifest.hpp"

#include <gtest/gtest.h>

#include "digest.hpp"
#include "i18n.hpp"
#include "support/errors.hpp"
#include "support/standin.hpp"

namespace {

using net::manifest::MinecraftVersion;
using test_support::StandIn;

using test_support::error_of;

// Fixture for the tests that fetch. The version() helper builds a MinecraftVersion whose launch
// and details URLs lie under the StandIn's site, so that code taking a version asks for
// /site/versions/<id>/launch.json or /site/versions/<id>/details.json.
class Manifest : public ::testing::Test {
protected:
    // Runs before every TEST_F body, so the fetch calls in that body are answered by this object
    // and appear in its request log.
    void SetUp() override { standin.use_in_process(); }
    // Positional members: the id, the type fixed to "release", the launch URL, a value-initialised
    // fourth member and the details URL. For example, "1.8.9" gives
    // <site>/versions/1.8.9/launch.json and <site>/versions/1.8.9/details.json.
    MinecraftVersion version(const std::string& id) const {
        return {id,
                "release",
                standin.site_url() + "/versions/" + id + "/launch.json",
                {},
                standin.site_url() + "/versions/" + id + "/details.json"};
    }
    // gtest makes a fresh fixture for each test, so bodies replaced with put in one test are gone
    // in the next.
    StandIn standin;
};

TEST(ManifestTime, Rfc3339) {
    using namespace std::chrono;
    // Builds the expected UtcTime from a civil date plus hours, minutes and seconds. Nanoseconds
    // go in their own field and are never folded into the seconds, which is the split
    // parse_rfc3339 must produce.
    auto at = [](int y, unsigned mo, unsigned d, int h, int mi, int s, std::uint32_t nanoseconds = 0) {
        return net::manifest::UtcTime{sys_days(year(y) / month(mo) / day(d)) + hours(h) + minutes(mi) + seconds(s),
                                      nanoseconds};
    };
    // A nullopt value means the text must be rejected. Any other value is the exact UTC instant,
    // with the nanosecond part kept apart from the seconds.
    struct Case {
        std::string text;
        std::optional<net::manifest::UtcTime> value;
    } cases[] = {
        {"2015-12-09T08:12:44+00:00", at(2015, 12, 9, 8, 12, 44)},
        {"2015-12-09T08:12:44Z", at(2015, 12, 9, 8, 12, 44)},
        {"2015-12-09 10:12:44+02:00", at(2015, 12, 9, 8, 12, 44)},
        {"2024-03-02T10:15:00+0000", at(2024, 3, 2, 10, 15, 0)},
        {"2016-01-01T00:30:00-01:30", at(2016, 1, 1, 2, 0, 0)},
        {"2015-12-09T08:12:44.5Z", at(2015, 12, 9, 8, 12, 44, 500'000'000)},
        // Every four-digit year, also those beyond 64-bit nanoseconds since 1970 (1677 to 2262).
        {"0000-01-01T00:00:00Z", at(0, 1, 1, 0, 0, 0)},
        {"0000-01-01T00:00:00+00:01", at(-1, 12, 31, 23, 59, 0)},
        {"1677-09-21T00:12:43.145224191Z", at(1677, 9, 21, 0, 12, 43, 145'224'191)},
        {"2262-04-11T23:47:16.854775808Z", at(2262, 4, 11, 23, 47, 16, 854'775'808)},
        {"9999-12-31T23:59:59.999999999Z", at(9999, 12, 31, 23, 59, 59, 999'999'999)},
        {"9999-12-31T23:30:00-01:00", at(10000, 1, 1, 0, 30, 0)},
        // The fraction stays apart from the seconds, before 1970 too; digits past the ninth
        // are dropped.
        {"1969-12-31T23:59:59.25Z", at(1969, 12, 31, 23, 59, 59, 250'000'000)},
        {"2015-12-09T08:12:44.1234567891234Z", at(2015, 12, 9, 8, 12, 44, 123'456'789)},
        {"2016-12-31T23:59:60Z", at(2016, 12, 31, 23, 59, 59, 999'999'999)},  // leap second
        {"2015-12-09T08:12:44", std::nullopt},                                // no offset
        {"2015-02-30T08:12:44Z", std::nullopt},                               // no such day
        {"2015-12-09T24:00:00Z", std::nullopt},
        {"2015-12-09T08:12:44.Z", std::nullopt},
        {"10000-01-01T00:00:00Z", std::nullopt},
        {"-001-01-01T00:00:00Z", std::nullopt},
        {"yesterday", std::nullopt},
        {"", std::nullopt},
    };
    // Offsets are subtracted to reach UTC. "-01:30" on 00:30 gives 02:00, and "+02:00" on 10:12:44
    // gives 08:12:44. "+00:01" on the first minute of year 0000 crosses back to 23:59 on 31
    // December of year -1, and "-01:00" on 23:30 of 9999-12-31 crosses forward into year 10000. A
    // leap second "60" is held at 59.999999999 within the same minute.
    for (const auto& c : cases) EXPECT_EQ(net::manifest::parse_rfc3339(c.text), c.value) << c.text;
    // Checks the sign of the split before the epoch: 23:59:59.25 on the last day of 1969 is stored
    // as seconds -1 plus 250'000'000 ns.
    EXPECT_EQ(net::manifest::parse_rfc3339("1969-12-31T23:59:59.25Z")->seconds.time_since_epoch(), seconds(-1));
}

// Only the exact lowercase types "release", "snapshot" and "pending" count as current. Any other
// text, including "Release" and the empty string, is historical.
TEST(ManifestVersion, IsHistorical) {
    struct Case {
        std::string type;
        bool historical;
    } cases[] = {{"release", false}, {"snapshot", false}, {"pending", false}, {"old_alpha", true},
                 {"old_beta", true}, {"Release", true},   {"", true}};
    // Only the type differs between cases; the id, the URLs and the fourth member stay fixed or
    // blank.
    for (const auto& c : cases) EXPECT_EQ((MinecraftVersion{"x", c.type, "", {}, ""}.is_historical()), c.historical);
}

// manifest_url inserts "gen<N>/" after mc-versions/ for any 32-bit generation, 0 and 4294967295
// included. For nullopt it leaves the segment out.
TEST_F(Manifest, ManifestPerGeneration) {
    struct Case {
        std::optional<std::uint32_t> generation;
        std::string path;
    } cases[] = {
        {std::nullopt, "/site/mc-versions/version_manifest.json"},
        {0, "/site/mc-versions/gen0/version_manifest.json"},
        {2, "/site/mc-versions/gen2/version_manifest.json"},
        {4294967295u, "/site/mc-versions/gen4294967295/version_manifest.json"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::manifest::manifest_url(c.generation), standin.base_url() + c.path);

    // The two fetches must leave exactly two logged paths, in call order. So fetch_versions asks
    // for the same URL that manifest_url builds and makes no other request.
    auto plain = net::manifest::fetch_versions(std::nullopt);
    auto gen2 = net::manifest::fetch_versions(2);
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{"/site/mc-versions/version_manifest.json",
                                                                 "/site/mc-versions/gen2/version_manifest.json"}));
    // ASSERT rather than EXPECT, so that versions[2] and versions[3] below are never read out of
    // range.
    ASSERT_EQ(plain.versions.size(), 4u);
    EXPECT_EQ(gen2.versions.size(), 3u);
    EXPECT_EQ(plain.latest.pending, "1.10-pre1");
    const auto& v = plain.versions[2];
    EXPECT_EQ(v.id, "1.8.9");
    EXPECT_EQ(v.type, "release");
    EXPECT_EQ(v.url, standin.site_url() + "/versions/1.8.9/launch.json");
    EXPECT_EQ(v.details, standin.site_url() + "/versions/1.8.9/details.json");
    // The decoded release time must equal what parse_rfc3339 gives for the served text, nanosecond
    // field included.
    EXPECT_EQ(v.releaseTime, net::manifest::parse_rfc3339("2015-12-09T08:12:44Z"));
    EXPECT_EQ(plain.versions[3].type, "old_beta") << "document order, nothing filtered";
}

// Every body here is put at gen1's manifest path just before fetch_versions(1) reads it, so each
// call decodes exactly the text written.
TEST_F(Manifest, ManifestDecoding) {
    const std::string path = "/site/mc-versions/gen1/version_manifest.json";
    // All seven members of the latest record. A case below that gives only two of them shows that
    // none may be left out.
    const std::string latest =
        R"({"old_alpha":"a","classic_server":"c","alpha_server":"s","old_beta":"b","snapshot":"n","release":"r","pending":"p"})";
    const std::string entry =
        R"({"id":"1","type":"release","url":"u","releaseTime":"2020-01-01T00:00:00Z","details":"d","sha1":"x"})";
    // An empty versions array decodes to an empty list, not to an error.
    standin.put(path, R"({"latest":)" + latest + R"(,"versions":[]})");
    EXPECT_TRUE(net::manifest::fetch_versions(1).versions.empty());
    // Members may come in any order, and unknown ones such as "sha1" and "extra" are ignored.
    standin.put(path, R"({"versions":[)" + entry + R"(],"latest":)" + latest + R"(,"extra":true})");
    EXPECT_EQ(net::manifest::fetch_versions(1).versions.at(0).id, "1");
    // In the array form the fields are positional: latest first, then versions. Each version is
    // [id, type, url, releaseTime, details], and a space with "+00:00" is accepted in place of "T"
    // and "Z".
    standin.put(path, R"([)" + latest + R"(,[["1","release","u","2020-01-01 00:00:00+00:00","d"]]])");
    EXPECT_EQ(net::manifest::fetch_versions(1).versions.at(0).details, "d") << "the array forms";
    // A release time from the year 0000 to 9999 reads; nothing reads it afterwards, yet one that
    // is not a date-time fails the whole manifest.
    auto with_time = [&](const std::string& time) {
        // The caller supplies the raw JSON for a second version's releaseTime, quotes included, so
        // that non-strings can be tried too. Any failure is then reported at
        // $.versions[1].releaseTime.
        return R"({"latest":)" + latest + R"(,"versions":[)" + entry +
               R"(,{"id":"2","type":"release","url":"u","releaseTime":)" + time + R"(,"details":"d"}]})";
    };
    // These are the first and last instants of the four-digit year range; both must decode to the
    // same value that parse_rfc3339 gives.
    for (std::string time : {"0000-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999+00:00"}) {
        standin.put(path, with_time('"' + time + '"'));
        EXPECT_EQ(net::manifest::fetch_versions(1).versions.at(1).releaseTime, net::manifest::parse_rfc3339(time));
    }

    // Each body must fail as a decode error whose message contains cause. Paths are written as $
    // for the root, .name for a member and [i] for an array index; for example, the second "type"
    // in the second entry gives $.versions[1].
    struct Case {
        std::string body, cause;
    } cases[] = {
        {R"({"latest":{"release":"r","snapshot":"s"},"versions":[]})", "missing field `old_alpha`"},
        {R"({"latest":)" + latest + R"(,"versions":[{"id":"1","type":"release","url":"u","details":"d"}]})",
         "missing field `releaseTime` at $.versions[0]"},
        {with_time(R"("soon")"),
         R"(invalid value: string "soon", expected an RFC 3339 date-time at $.versions[1].releaseTime)"},
        {with_time(R"("2015-12-09T08:12:44")"), "expected an RFC 3339 date-time at $.versions[1].releaseTime"},
        {with_time("12"), "invalid type: integer `12`, expected an RFC 3339 date-time at $.versions[1].releaseTime"},
        {with_time("null"), "invalid type: null, expected an RFC 3339 date-time at $.versions[1].releaseTime"},
        {R"({"latest":)" + latest + "}", "missing field `versions`"},
        {R"("manifest")", "expected struct VersionManifest"},
        {R"([])", "invalid length 0, expected struct VersionManifest with 2 elements"},
        {R"({"latest":["a","b"],"versions":[]})", "expected struct LatestVersions with 7 elements"},
        {R"({"latest":{"release":"q",)" + latest.substr(1) + R"(,"versions":[]})",
         "duplicate field `release` at $.latest"},
        {R"({"latest":)" + latest + R"(,"versions":[)" + entry + "," + entry.substr(0, entry.size() - 1) +
             R"(,"type":"snapshot"}]})",
         "duplicate field `type` at $.versions[1]"},
    };
    for (const auto& c : cases) {
        standin.put(path, c.body);
        // error_of runs the lambda and returns the text of the failure it raises. A decode failure
        // carries "kind: decode" and the cause.
        std::string message = error_of([] { net::manifest::fetch_versions(1); });
        EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.body << "\n" << message;
    }
}

// fetch_version_details reads the version's details URL. fetch_version_download picks the server
// entry when its flag is true and the client entry otherwise.
TEST_F(Manifest, DownloadsPerSide) {
    auto details = net::manifest::fetch_version_details(version("1.8.9"));
    EXPECT_EQ(details.normalizedVersion, "1.8.9");
    // The 1.8.9 details document the StandIn serves has no libraries, and a missing member decodes
    // to an empty optional.
    EXPECT_FALSE(details.libraries.has_value());
    auto server = net::manifest::fetch_version_download(version("1.8.9"), true);
    EXPECT_EQ(server.url, standin.base_url() + "/vendor/versions/1.8.9/server.jar");
    // The stand-in describes the archive it serves.
    const std::string archive = *standin.served_body("/vendor/versions/1.8.9/server.jar");
    // The size and SHA-1 hex are compared with the bytes actually served at the server URL, so
    // that archive and its details entry must stay in step.
    EXPECT_EQ(server.size, archive.size());
    EXPECT_EQ(server.sha1, digest::sha1_hex(archive));
    EXPECT_EQ(net::manifest::fetch_version_download(version("1.8.9"), false).url,
              standin.base_url() + "/vendor/versions/1.8.9/client.jar");

    // "server": null, or no "server" at all: the server side fails, the client side works.
    const std::string details_path = "/site/versions/b1.7.3/details.json";
    // The loop runs first with the served b1.7.3 details and then with a body that has no "server"
    // member at all. Raw members such as "libraries":[1] do not get in the way.
    for (
        std::string body :
        {std::string(*standin.served_body(details_path)),
         std::string(
             R"({"normalizedVersion":"b1.7.3","downloads":{"client":{"sha1":"s","size":1,"url":"c"}},"libraries":[1]})")}) {
        standin.put(details_path, body);
        std::string message = error_of([&] { net::manifest::fetch_version_download(version("b1.7.3"), true); });
        // Asking for a missing side gives the translated no_download_for_version text with side
        // set to "server", rather than a decode error.
        EXPECT_EQ(message, i18n::translate("manifest.error.no_download_for_version", {{"side", "server"}}));
        EXPECT_NE(message.find("server"), std::string::npos) << message;
        // In the same document the client side still resolves to a non-empty URL.
        EXPECT_FALSE(net::manifest::fetch_version_download(version("b1.7.3"), false).url.empty());
    }
    // A missing normalizedVersion, missing downloads, and a negative size are each decode errors,
    // even though only the client side is asked for. The third body has no client entry at all,
    // yet it fails on the server entry's size of -1.
    for (std::string bad : {R"({"downloads":{}})", R"({"normalizedVersion":"x"})",
                            R"({"normalizedVersion":"x","downloads":{"server":{"sha1":"s","size":-1,"url":"u"}}})"}) {
        standin.put(details_path, bad);
        std::string message = error_of([&] { net::manifest::fetch_version_download(version("b1.7.3"), false); });
        EXPECT_NE(message.find("kind: decode"), std::string::npos) << bad << "\n" << message;
    }
}

// A member named twice is refused only where a record reads it; in raw JSON and in members no
// record reads, the last one wins.
TEST_F(Manifest, RepeatedMembersFailOnlyWhereARecordReadsThem) {
    const std::string path = "/site/versions/b1.7.3/details.json";
    const std::string download = R"({"sha1":"s","size":1,"url":"c"})";
    // An empty cause means the body must decode; otherwise it must fail with that cause in the
    // message.
    struct Case {
        std::string body;
        std::string cause;  // empty: decoded
    } cases[] = {
        {R"({"normalizedVersion":"x","libraries":[{"name":"a:b:1","name":"a:b:2"}],"downloads":{"client":)" + download +
             R"(},"extra":1,"extra":2})",
         ""},
        {R"({"normalizedVersion":"x","downloads":{"client":)" + download + R"(,"other":1,"other":2}})", ""},
        {R"({"normalizedVersion":"x","normalizedVersion":"y","downloads":{}})",
         "duplicate field `normalizedVersion` at $"},
        {R"({"normalizedVersion":"x","libraries":[],"libraries":null,"downloads":{}})",
         "duplicate field `libraries` at $"},
        {R"({"normalizedVersion":"x","downloads":{"client":{"sha1":"s","size":1,"url":"c","url":"d"}}})",
         "duplicate field `url` at $.downloads.client"},
        {R"({"normalizedVersion":"x","downloads":{"server":null,"server":)" + download + "}}",
         "duplicate field `server` at $.downloads"},
        // Objects followed by further members, which move the earlier ones about in memory.
        {R"({"normalizedVersion":"x","downloads":{"server":{"sha1":"s","size":1,"url":"a","url":"b"},"client":null}})",
         "duplicate field `url` at $.downloads.server"},
        {R"({"normalizedVersion":"x","downloads":{"server":)" + download +
             R"(,"client":{"sha1":"s","sha1":"t","size":1,"url":"c"},"more":1},"libraries":[]})",
         "duplicate field `sha1` at $.downloads.client"},
    };
    for (const auto& c : cases) {
        standin.put(path, c.body);
        if (c.cause.empty()) {
            const auto details = net::manifest::fetch_version_details(version("b1.7.3"));
            // libraries is kept as raw JSON, in which the repeated "name" holds its later value,
            // "a:b:2".
            if (details.libraries) {
                EXPECT_EQ(details.libraries->dump(), R"([{"name":"a:b:2"}])");
            }
            // The client URL "c" shows that duplicates in members no record reads leave the read
            // fields as written.
            EXPECT_EQ(details.downloads.client->url, "c") << c.body;
        } else {
            std::string message = error_of([&] { net::manifest::fetch_version_details(version("b1.7.3")); });
            EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << c.body << "\n" << message;
        }
    }
}

// find_lwjgl_in returns (url, version) for the first entry of a top-level "libraries" array whose
// name has "lwjgl" exactly as its second colon-separated field and has a third field. The version
// is only that third field, so "3.3.1:natives-macos" gives "3.3.1". The URL is taken only from a
// string "artifact"."url" on the entry itself; otherwise it is "".
TEST(ManifestLwjgl, SearchTable) {
    struct Case {
        std::string doc;
        std::optional<std::pair<std::string, std::string>> found;
    } cases[] = {
        {R"({"libraries":[{"name":"org.lwjgl.lwjgl:lwjgl:2.9.0","artifact":{"url":"https://l/a.jar"}}]})",
         std::pair{"https://l/a.jar", "2.9.0"}},
        {R"({"libraries":[{"name":"org.lwjgl:lwjgl:3.3.1:natives-macos"}]})", std::pair{"", "3.3.1"}},
        {R"({"libraries":[{"name":"org.lwjgl:lwjgl-glfw:3.3.1"},{"name":"x:LWJGL:1"}]})", std::nullopt},
        {R"({"libraries":[{"name":"org.lwjgl:lwjgl:3","downloads":{"artifact":{"url":"https://d"}}}]})",
         std::pair{"", "3"}},
        {R"({"libraries":[{"name":"a:lwjgl:1","artifact":{"url":5}},{"name":"b:lwjgl:2","artifact":{"url":"u"}}]})",
         std::pair{"", "1"}},
        {R"({"libraries":[7,{"name":9},{"name":"nocolon"},{"name":"a:lwjgl"},{"name":"b:lwjgl:2"}]})",
         std::pair{"", "2"}},
        {R"({"libraries":{"name":"a:lwjgl:1"}})", std::nullopt},
        {R"({"id":"x"})", std::nullopt},
        {R"([{"name":"a:lwjgl:1"}])", std::nullopt},
    };
    // Skipped entries: non-objects, non-string names, names with too few fields, and "lwjgl-glfw"
    // or "LWJGL". A non-string artifact URL still matches with "" and ends the search. A non-array
    // libraries member, a missing one, or a top-level array gives nullopt.
    for (const auto& c : cases) EXPECT_EQ(net::manifest::find_lwjgl_in(net::Json::parse(c.doc)), c.found) << c.doc;
}

// The same search over launch descriptions fetched for each version. The library URL points under
// the StandIn's /vendor/libraries/ path.
TEST_F(Manifest, LwjglOfServedVersions) {
    const std::string libs = standin.base_url() + "/vendor/libraries/";
    EXPECT_EQ(net::manifest::find_lwjgl_url_version(version("1.8.9")),
              std::pair(libs + "org/lwjgl/lwjgl/lwjgl/2.9.4-nightly-20150209/lwjgl-2.9.4-nightly-20150209.jar",
                        std::string("2.9.4-nightly-20150209")));
    // An empty first member means the matching library carried no string artifact URL, as in the
    // table above.
    EXPECT_EQ(net::manifest::find_lwjgl_url_version(version("1.9.4")), std::pair(std::string(), std::string("3.3.1")));
    EXPECT_EQ(net::manifest::find_lwjgl_url_version(version("16w05b")).second, "3.3.1");
    // When the description has no matching library, the call fails with the translated no_lwjgl
    // text, and that text names the version.
    std::string message = error_of([&] { net::manifest::find_lwjgl_url_version(version("b1.7.3")); });
    EXPECT_EQ(message, i18n::translate("manifest.error.no_lwjgl", {{"mc_version", "b1.7.3"}}));
    EXPECT_NE(message.find("b1.7.3"), std::string::npos) << message;
}

// The name is "<id>-gen<N>". An explicit generation needs no request, even for an empty id, which
// gives "-gen0".
TEST_F(Manifest, VanillaProfileName) {
    EXPECT_EQ(net::manifest::vanilla_profile_name("1.8.9", 2), "1.8.9-gen2");
    EXPECT_EQ(net::manifest::vanilla_profile_name("", 0), "-gen0");
    EXPECT_TRUE(standin.request_log().empty());
    // With nullopt, each call asks intermediary_generations again and uses the stable generation
    // the StandIn serves, 1. Nothing is cached, so two calls make two requests.
    EXPECT_EQ(net::manifest::vanilla_profile_name("1.8.9", std::nullopt), "1.8.9-gen1");
    EXPECT_EQ(net::manifest::vanilla_profile_name("1.8.9", std::nullopt), "1.8.9-gen1");
    EXPECT_EQ(standin.request_count("/meta/v3/versions/intermediary_generations"), 2u) << "asked afresh each time";
}

// fetch_launch_json returns the vanilla profile name together with the launch description,
// re-serialised compactly with its "id" set to that name.
TEST_F(Manifest, LaunchJsonGetsTheVanillaName) {
    auto [name, text] = net::manifest::fetch_launch_json(version("1.8.9"), 2);
    EXPECT_EQ(name, "1.8.9-gen2");
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find(": "), std::string::npos) << "compact";
    auto doc = net::Json::parse(text);
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    // Member order is kept as served rather than sorted; the second body below shows this with
    // keys out of alphabetical order.
    EXPECT_EQ(keys, (std::vector<std::string>{"assetIndex", "assets", "downloads", "id", "libraries", "mainClass",
                                              "minecraftArguments", "releaseTime", "time", "type"}));
    EXPECT_EQ(doc["id"], "1.8.9-gen2");
    EXPECT_EQ(standin.request_paths(), std::vector<std::string>{"/site/versions/1.8.9/launch.json"});

    const std::string path = "/site/versions/1.9.4/launch.json";
    // Pretty-printed input comes back compact. Member order and value types are kept, and "id" is
    // overwritten in place.
    standin.put(path, "{\n  \"a\": 1,\n  \"b\": [1, 2],\n  \"id\": \"old\",\n  \"c\": {},\n  \"d\": null\n}\n");
    EXPECT_EQ(net::manifest::fetch_launch_json(version("1.9.4"), 7).second,
              R"({"a":1,"b":[1,2],"id":"1.9.4-gen7","c":{},"d":null})");
    standin.put(path, R"({"z":"x"})");
    standin.clear_log();
    // Without "id" in the document, the member is appended last. With nullopt, the generations
    // lookup comes after the launch fetch, which gives gen1.
    EXPECT_EQ(net::manifest::fetch_launch_json(version("1.9.4"), std::nullopt).second,
              R"({"z":"x","id":"1.9.4-gen1"})");
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{path, "/meta/v3/versions/intermediary_generations"}));
    // The declared character set is honoured.
    standin.put(path, "{\"n\":\"Caf\xe9\"}", "application/json; charset=iso-8859-1");
    EXPECT_EQ(net::manifest::fetch_launch_json(version("1.9.4"), 1).second,
              "{\"n\":\"Caf\xc3\xa9\",\"id\":\"1.9.4-gen1\"}");
}

TEST_F(Manifest, LaunchJsonFailures) {
    const std::string path = "/site/versions/1.9.4/launch.json";
    // For an empty body, the message ends with ": " followed by nothing, so the body text is
    // appended after a colon.
    standin.put(path, "");
    std::string message = error_of([&] { net::manifest::fetch_launch_json(version("1.9.4"), 1); });
    EXPECT_TRUE(message.size() > 2 && message.substr(message.size() - 2) == ": ") << message;

    // A non-JSON page gives a syntax error that quotes the body with control characters dropped:
    // the escape byte is removed and "[1m" is kept.
    standin.put(path, "<html>\x1b[1mdown</html>", "text/html");
    message = error_of([&] { net::manifest::fetch_launch_json(version("1.9.4"), 1); });
    EXPECT_NE(message.find("syntax error"), std::string::npos) << message;
    EXPECT_NE(message.find(": <html>[1mdown</html>"), std::string::npos)
        << "the body follows, without controls: " << message;

    // Valid JSON that is not an object gives the translated fetching_launch_json message. The
    // check happens before the generations lookup, so only the launch path is logged.
    for (std::string body : {"[]", "\"text\"", "null", "12"}) {
        standin.put(path, body);
        standin.clear_log();
        message = error_of([&] { net::manifest::fetch_launch_json(version("1.9.4"), std::nullopt); });
        EXPECT_EQ(message, i18n::translate("manifest.error.fetching_launch_json")) << body;
        EXPECT_EQ(standin.request_paths(), std::vector<std::string>{path}) << "no generations lookup";
    }

    // An error status is reported with kind "status", before any parsing of the HTML body.
    standin.set_status(path, 404, "<html>gone</html>");
    message = error_of([&] { net::manifest::fetch_launch_json(version("1.9.4"), 1); });
    EXPECT_NE(message.find("kind: status"), std::string::npos) << message;
}

}  // namespace
