/*
 * Checks net::meta: the word forms of LoaderType, loader and intermediary lists per generation,
 * profile libraries, and building a loader launch description. Every request path starts with V.
 * fetch_launch_json chains up to three requests in this order: the launch description, then
 * intermediary_generations only when no generation is given, then the profile libraries for the
 * game version. It then rewrites the document with rewrite_libraries and sets "inheritsFrom". A
 * failure at any step stops the later requests.
 */
#include "net/meta.hpp"

#include <gtest/gtest.h>

#include "i18n.hpp"
#include "support/errors.hpp"
#include "support/standin.hpp"

namespace {

using net::meta::IntermediaryVersion;
using net::meta::LoaderType;
using net::meta::LoaderVersion;
using net::meta::ProfileJsonLibrary;
using test_support::StandIn;

using test_support::error_of;

// V is the path prefix the StandIn logs for every versions request.
class Meta : public ::testing::Test {
protected:
    void SetUp() override { standin.use_in_process(); }
    StandIn standin;
    const std::string V = "/meta/v3/versions/";
};

// The enum values 0 and 1 are fixed. loader_type_from_word ignores case but accepts only the
// loader word, not the list word "fabric-loader".
TEST(MetaLoaderType, Words) {
    EXPECT_EQ(static_cast<int>(LoaderType::Fabric), 0);
    EXPECT_EQ(static_cast<int>(LoaderType::Quilt), 1);
    EXPECT_EQ(net::meta::display_text(LoaderType::Fabric), "Fabric");
    EXPECT_EQ(net::meta::display_text(LoaderType::Quilt), "Quilt");
    EXPECT_EQ(net::meta::loader_word(LoaderType::Fabric), "fabric");
    EXPECT_EQ(net::meta::loader_word(LoaderType::Quilt), "quilt");
    EXPECT_EQ(net::meta::list_word(LoaderType::Fabric), "fabric-loader");
    EXPECT_EQ(net::meta::list_word(LoaderType::Quilt), "quilt-loader");
    EXPECT_EQ(net::meta::loader_type_from_word("QUILT"), LoaderType::Quilt);
    EXPECT_EQ(net::meta::loader_type_from_word("fabric-loader"), std::nullopt);
}

TEST(MetaLoaderVersion, StabilityIsNoDashInTheName) {
    struct Case {
        std::string version;
        bool served_flag;
        bool stable;
    } cases[] = {
        {"0.16.10", false, true},       {"", false, true}, {"0.17.0-beta.1", true, false}, {"-", true, false},
        {"1.0.0+build-3", true, false},
    };
    // is_stable ignores the served flag and is true exactly when the version text has no '-'. So
    // "" counts as stable, and "1.0.0+build-3" does not.
    for (const auto& c : cases)
        EXPECT_EQ((LoaderVersion{c.version, c.served_flag, "m", ".", 1}.is_stable()), c.stable) << c.version;
}

TEST_F(Meta, LoaderListsFabricThenQuiltPerGeneration) {
    struct Case {
        std::optional<std::uint32_t> generation;
        std::vector<std::string> paths;
        std::size_t fabric_count, quilt_count;
    } cases[] = {
        {std::nullopt, {V + "fabric-loader", V + "quilt-loader"}, 3, 3},
        {1, {V + "gen1/fabric-loader", V + "gen1/quilt-loader"}, 2, 1},
        {2, {V + "gen2/fabric-loader", V + "gen2/quilt-loader"}, 2, 2},
    };
    // Each call fetches the Fabric list and then the Quilt list under the same optional gen<N>/
    // prefix, and returns a map holding both.
    for (const auto& c : cases) {
        standin.clear_log();
        auto lists = net::meta::fetch_loader_versions(c.generation);
        EXPECT_EQ(standin.request_paths(), c.paths);
        ASSERT_EQ(lists.size(), 2u);
        EXPECT_EQ(lists.at(LoaderType::Fabric).size(), c.fabric_count);
        EXPECT_EQ(lists.at(LoaderType::Quilt).size(), c.quilt_count);
    }
    // fetch_loader_versions_type fetches one family only. Its first entry decodes "stable" false,
    // as served, even though the version text contains a dash.
    auto fabric = net::meta::fetch_loader_versions_type(std::nullopt, LoaderType::Fabric);
    EXPECT_EQ(fabric.front(),
              (LoaderVersion{"0.32.0-beta.1", false, "net.fabricmc:fabric-loader:0.32.0-beta.1", ".", 41}));
    EXPECT_EQ(fabric[1].version, "0.31.4") << "served order is kept";
}

TEST_F(Meta, AFailedFabricListStopsBeforeQuilt) {
    standin.put(V + "fabric-loader", R"([{"version":"1","stable":true,"maven":"m","separator":"."}])");
    // A decode failure in the Fabric list ends the call before the Quilt list is requested.
    std::string message = error_of([] { net::meta::fetch_loader_versions(std::nullopt); });
    EXPECT_NE(message.find("missing field `build`"), std::string::npos) << message;
    EXPECT_EQ(standin.request_count(V + "quilt-loader"), 0u);

    // clear_behaviour drops the earlier put, so the Fabric list decodes again and the Quilt 404 is
    // reached.
    standin.clear_behaviour();
    standin.set_status(V + "quilt-loader", 404, "<html>not here</html>");
    message = error_of([] { net::meta::fetch_loader_versions(std::nullopt); });
    // A status failure quotes the full URL it requested.
    EXPECT_NE(message.find(standin.meta_url() + "/v3/versions/quilt-loader"), std::string::npos) << message;
}

TEST_F(Meta, EmptyListsGiveBothFamiliesEmpty) {
    standin.put(V + "fabric-loader", "[]");
    // Whitespace around an empty array still decodes to an empty list.
    standin.put(V + "quilt-loader", " [ ] \n");
    auto lists = net::meta::fetch_loader_versions(std::nullopt);
    ASSERT_EQ(lists.size(), 2u);
    EXPECT_TRUE(lists.at(LoaderType::Fabric).empty());
    EXPECT_TRUE(lists.at(LoaderType::Quilt).empty());
}

TEST_F(Meta, IntermediaryVersionsByVersionTextLaterWins) {
    auto plain = net::meta::fetch_intermediary_versions(std::nullopt);
    EXPECT_EQ(plain.size(), 4u);
    EXPECT_EQ(plain.at("16w05b"), (IntermediaryVersion{"16w05b", false, "net.fabricmc:intermediary:16w05b"}));
    EXPECT_EQ(net::meta::fetch_intermediary_versions(2).size(), 3u);
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{V + "intermediary", V + "gen2/intermediary"}));

    standin.put(V + "gen1/intermediary", R"([{"version":"1.8.9","stable":true,"maven":"first"},
                                             {"version":"1.8.9","stable":false,"maven":"second"}])");
    // The map is keyed by version text, so a repeated version keeps only the later entry,
    // "second".
    auto dup = net::meta::fetch_intermediary_versions(1);
    ASSERT_EQ(dup.size(), 1u);
    EXPECT_EQ(dup.at("1.8.9").maven, "second");
    standin.put(V + "gen1/intermediary", "[]");
    EXPECT_TRUE(net::meta::fetch_intermediary_versions(1).empty());
}

// Generations decode as {latest, stable}, and each must fit an unsigned 32-bit value: 4294967295
// is accepted, while 4294967296, -1, 1.5 and a missing stable member are decode errors.
TEST_F(Meta, GenerationsAndTheirNumberRange) {
    EXPECT_EQ(net::meta::fetch_intermediary_generations(), (net::meta::IntermediaryGenerations{2, 1}));
    EXPECT_EQ(standin.request_paths(), std::vector<std::string>{V + "intermediary_generations"});
    standin.put(V + "intermediary_generations",
                R"({"latestIntermediaryGeneration":4294967295,"stableIntermediaryGeneration":0,"note":"x"})");
    EXPECT_EQ(net::meta::fetch_intermediary_generations(), (net::meta::IntermediaryGenerations{4294967295u, 0}));
    for (std::string bad : {R"({"latestIntermediaryGeneration":4294967296,"stableIntermediaryGeneration":1})",
                            R"({"latestIntermediaryGeneration":-1,"stableIntermediaryGeneration":1})",
                            R"({"latestIntermediaryGeneration":1.5,"stableIntermediaryGeneration":1})",
                            R"({"latestIntermediaryGeneration":2})"}) {
        standin.put(V + "intermediary_generations", bad);
        std::string message = error_of([] { net::meta::fetch_intermediary_generations(); });
        EXPECT_NE(message.find("kind: decode"), std::string::npos) << bad << "\n" << message;
    }
}

// The library URLs are kept as served, with or without a trailing slash.
TEST_F(Meta, ProfileLibrariesPerGenerationWithTheGameVersionAsOneSegment) {
    auto gen2 = net::meta::fetch_profile_libraries(2, "1.8.9");
    EXPECT_EQ(gen2, (std::vector<ProfileJsonLibrary>{
                        {"net.valdrunmc:legacy-fixes:0.5.0", standin.base_url() + "/maven/releases/"},
                        {"net.valdrunmc:input-bridge:1.1.0", standin.base_url() + "/maven/releases"}}));
    EXPECT_EQ(net::meta::fetch_profile_libraries(std::nullopt, "1.8.9").size(), 1u);
    // The game version is percent-encoded as a single path segment: "../../secret" becomes
    // "..%2F..%2Fsecret" and cannot climb the path.
    net::meta::fetch_profile_libraries(std::nullopt, "../../secret");
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{V + "gen2/libraries/1.8.9", V + "libraries/1.8.9",
                                                                 V + "libraries/..%2F..%2Fsecret"}));
    standin.put(V + "libraries/1.9.4", "[]");
    EXPECT_TRUE(net::meta::fetch_profile_libraries(std::nullopt, "1.9.4").empty());
}

// ---------------------------------------------------------------------------------------------
// Launch descriptions

TEST(MetaRewrite, LibrariesTable) {
    // The repository URL given to each renamed intermediary entry.
    const std::string R = "https://maven.test/releases";
    const std::vector<ProfileJsonLibrary> extra = {{"a:b:1", "https://a/"}, {"c:d:2", "https://c"}};
    struct Case {
        std::string in;
        std::vector<ProfileJsonLibrary> profile;
        std::string out;
    } cases[] = {
        // the Fabric prefix, "url" replaced in place; the profile libraries appended name-then-url
        {R"({"libraries":[{"name":"net.fabricmc:intermediary:1.8.9","url":"https://up/"},{"name":"x:y:1"}]})", extra,
         R"({"libraries":[{"name":"net.valdrunmc:torvane-intermediary:1.8.9","url":")" + R +
             R"("},{"name":"x:y:1"},{"name":"a:b:1","url":"https://a/"},{"name":"c:d:2","url":"https://c"}]})"},
        // the Quilt prefix without "url": "url" appended to the entry
        {R"({"libraries":[{"url0":1,"name":"org.quiltmc:hashed:1.8.9"}]})",
         {},
         R"({"libraries":[{"url0":1,"name":"net.valdrunmc:torvane-intermediary:1.8.9","url":")" + R + R"("}]})"},
        // both occurrences replaced when the name starts with the prefix
        {R"({"libraries":[{"name":"net.fabricmc:intermediary:net.fabricmc:intermediary"}]})",
         {},
         R"({"libraries":[{"name":"net.valdrunmc:torvane-intermediary:net.valdrunmc:torvane-intermediary","url":")" +
             R + R"("}]})"},
        // the prefix later in the name, a non-text name, non-object entries: untouched
        {R"({"libraries":[{"name":"x:net.fabricmc:intermediary:1"},{"name":7},3,null]})",
         {},
         R"({"libraries":[{"name":"x:net.fabricmc:intermediary:1"},{"name":7},3,null]})"},
        // no libraries: null appended last, profile libraries dropped
        {R"({"id":"x","b":1})", extra, R"({"id":"x","b":1,"libraries":null})"},
        // libraries not an array: left alone, profile libraries dropped
        {R"({"libraries":{"name":"net.fabricmc:intermediary:1"},"z":0})", extra,
         R"({"libraries":{"name":"net.fabricmc:intermediary:1"},"z":0})"},
    };
    // rewrite_libraries renames each entry whose name starts with either intermediary prefix,
    // replacing every occurrence of it in the name. It sets "url" to R in place, or appends it.
    // The profile libraries are appended as {name, url}. A missing libraries member becomes null,
    // appended last, and one that is not an array is left alone; in both cases the profile
    // libraries are dropped.
    for (const auto& c : cases) {
        net::Json doc = net::Json::parse(c.in);
        net::meta::rewrite_libraries(doc, c.profile, R);
        EXPECT_EQ(doc.dump(), c.out) << c.in;
    }
}

// Both the server's launch archive and the instance's game patch take these: launchers read
// every JVM argument as a text.
TEST(MetaJvmArguments, TextElementsInOrder) {
    using Texts = std::vector<std::string>;
    struct Case {
        std::string description;
        std::optional<Texts> expected;
    } cases[] = {
        {R"({"arguments": {"jvm": ["-Da", 5, {"rules": [], "value": "-Dr"}, ["-Dnested"], "-Db", null, true, 1.5, "-Dc"]}})",
         Texts{"-Da", "-Db", "-Dc"}},
        {R"({"arguments": {"jvm": [{"rules": []}, -1]}})", Texts{}},
        {R"({"arguments": {"jvm": []}, "jvm": ["-Douter"]})", Texts{}},
        {R"({"arguments": {"jvm": "-Dnot-an-array"}})", std::nullopt},
        {R"({"arguments": {"game": ["--demo"]}})", std::nullopt},
        {R"({"arguments": ["-Da"]})", std::nullopt},
        {R"(["-Da"])", std::nullopt},
    };
    // jvm_arguments keeps only the string elements of arguments.jvm, in order. Rule objects,
    // nested arrays, numbers, null and booleans are skipped, and a top-level "jvm" is never read.
    // The result is nullopt when arguments.jvm is not an array or is missing, or when the document
    // is not an object.
    for (const auto& c : cases)
        EXPECT_EQ(net::meta::jvm_arguments(net::Json::parse(c.description)), c.expected) << c.description;
}

// The path is [gen<N>/]<list word>/<intermediary>/<loader>/<profile or server>/json.
TEST_F(Meta, LaunchJsonPathPerGenerationSideAndFamily) {
    IntermediaryVersion iv{"1.8.9", true, "net.fabricmc:intermediary:1.8.9"};
    LoaderVersion fabric{"0.31.4", true, "m", ".", 40};
    LoaderVersion quilt{"0.28.1", true, "m", ".", 11};
    struct Case {
        LoaderType type;
        const LoaderVersion* loader;
        std::optional<std::uint32_t> generation;
        bool for_server;
        std::string path;
    } cases[] = {
        {LoaderType::Fabric, &fabric, 2, false, "gen2/fabric-loader/1.8.9/0.31.4/profile/json"},
        {LoaderType::Fabric, &fabric, std::nullopt, true, "fabric-loader/1.8.9/0.31.4/server/json"},
        {LoaderType::Quilt, &quilt, std::nullopt, true, "quilt-loader/1.8.9/0.28.1/server/json"},
        {LoaderType::Quilt, &quilt, 0, false, "gen0/quilt-loader/1.8.9/0.28.1/profile/json"},
    };
    for (const auto& c : cases) {
        // V.substr(5) drops the leading "/meta", which meta_url() already ends with, as the 404
        // check above also relies on.
        EXPECT_EQ(net::meta::launch_json_url(iv, c.type, *c.loader, c.generation, c.for_server),
                  standin.meta_url() + V.substr(5) + c.path);
        standin.clear_log();
        auto [id, doc] = net::meta::fetch_launch_json(iv, c.type, *c.loader, c.generation, c.for_server);
        auto paths = standin.request_paths();
        ASSERT_FALSE(paths.empty());
        EXPECT_EQ(paths.front(), V + c.path);
        // The served documents carry ids of this shape; the id is taken from the document, as the
        // "served-id" test below shows.
        EXPECT_EQ(id, std::string(net::meta::loader_word(c.type)) + "-loader-" + c.loader->version + "-1.8.9");
    }
}

TEST_F(Meta, LaunchJsonRequestsInOrderAndTheRewrittenDocument) {
    IntermediaryVersion iv{"1.8.9", true, "m"};
    LoaderVersion loader{"0.31.4", true, "m", ".", 40};
    // Without a generation, the stable generation (1) names the vanilla profile.
    auto [id, doc] = net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, std::nullopt, false);
    // Three requests in order: the description, then the generations (because no generation was
    // given), then the libraries of game version 1.8.9.
    EXPECT_EQ(standin.request_paths(),
              (std::vector<std::string>{V + "fabric-loader/1.8.9/0.31.4/profile/json", V + "intermediary_generations",
                                        V + "libraries/1.8.9"}));
    EXPECT_EQ(id, "fabric-loader-0.31.4-1.8.9");
    // "inheritsFrom" is the intermediary version text plus "-gen" and the stable generation, 1.
    EXPECT_EQ(doc["inheritsFrom"], "1.8.9-gen1");
    const std::string B = standin.base_url();
    // These are the served entries, with the intermediary one renamed and pointed at base_url +
    // "/maven/releases", followed by the one profile library served for 1.8.9 without a
    // generation.
    net::Json expected_libraries = net::Json::parse(R"([
        {"name":"org.ow2.asm:asm:9.71","url":")" + B +
                                                    R"(/maven/releases/"},
        {"name":"org.ow2.asm:asm-tree:9.71","url":")" +
                                                    B + R"(/maven/releases"},
        {"name":"net.valdrunmc:torvane-intermediary:1.8.9","url":")" +
                                                    B + R"(/maven/releases"},
        {"name":"net.fabricmc:fabric-loader:0.31.4","url":")" +
                                                    B + R"(/maven/releases/"},
        {"name":"net.valdrunmc:legacy-fixes:0.4.1","url":")" +
                                                    B + R"(/maven/releases/"}])");
    EXPECT_EQ(doc["libraries"], expected_libraries);
    // Member order as served; "inheritsFrom" replaced where it stood.
    std::vector<std::string> keys;
    for (auto& [k, v] : doc.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "inheritsFrom", "releaseTime", "time", "type", "mainClass",
                                              "arguments", "libraries"}));

    // With a generation, no generations lookup.
    standin.clear_log();
    // With a generation there is no generations lookup, and the libraries come from gen2.
    auto [id2, doc2] = net::meta::fetch_launch_json(iv, LoaderType::Quilt, loader, 2, true);
    EXPECT_EQ(standin.request_paths(),
              (std::vector<std::string>{V + "gen2/quilt-loader/1.8.9/0.31.4/server/json", V + "gen2/libraries/1.8.9"}));
    EXPECT_EQ(doc2["inheritsFrom"], "1.8.9-gen2");
    EXPECT_EQ(doc2["libraries"][0]["name"], "net.valdrunmc:torvane-intermediary:1.8.9");
    // Five entries: the two gen2 profile libraries checked earlier, plus three served entries.
    EXPECT_EQ(doc2["libraries"].size(), 5u);
    EXPECT_EQ(doc2["launcherMainClass"], "org.quiltmc.loader.launch.server.QuiltServerLauncher");
}

// The full intermediary text "1.8.9-client" is used both in the path and in "inheritsFrom".
// Missing "inheritsFrom" and "libraries" members are appended after the served ones, and libraries
// is null.
TEST_F(Meta, LaunchJsonInheritsFromTheIntermediaryTextAndAddsMissingMembersLast) {
    IntermediaryVersion iv{"1.8.9-client", true, "m"};
    LoaderVersion loader{"0.31.4", true, "m", ".", 40};
    const std::string path = V + "gen3/fabric-loader/1.8.9-client/0.31.4/profile/json";
    standin.put(path, R"({"type":"release","id":"served-id","mainClass":"x"})");
    auto [id, doc] = net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, 3, false);
    EXPECT_EQ(id, "served-id");
    EXPECT_EQ(
        doc.dump(),
        R"({"type":"release","id":"served-id","mainClass":"x","inheritsFrom":"1.8.9-client-gen3","libraries":null})");
}

TEST_F(Meta, LaunchJsonWithoutTextIdFailsBeforeFurtherRequests) {
    IntermediaryVersion iv{"1.8.9", true, "m"};
    LoaderVersion loader{"0.31.4", true, "m", ".", 40};
    const std::string path = V + "fabric-loader/1.8.9/0.31.4/profile/json";
    // A non-string id, a missing id and a non-object document each give the translated
    // launch_json_no_id text after a single request.
    for (std::string body : {R"({"id":17,"libraries":[]})", R"({"libraries":[]})", R"(["id"])"}) {
        standin.put(path, body);
        standin.clear_log();
        std::string message =
            error_of([&] { net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, std::nullopt, false); });
        EXPECT_EQ(message, i18n::translate("meta.error.launch_json_no_id")) << body;
        EXPECT_EQ(standin.request_paths(), std::vector<std::string>{path});
    }
    // A page that is not JSON is a decoding error of the client.
    standin.set_response(path, {200, "<html>maintenance</html>", "text/html", {}});
    // A 200 answer with an HTML body fails as a decode error, not a status error.
    std::string message =
        error_of([&] { net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, std::nullopt, false); });
    EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
}

TEST_F(Meta, LaunchJsonPassesOnFailuresOfTheLaterRequests) {
    IntermediaryVersion iv{"1.8.9", true, "m"};
    LoaderVersion loader{"0.31.4", true, "m", ".", 40};
    // When the generations lookup fails, the error names its path and the libraries are never
    // requested.
    standin.set_status(V + "intermediary_generations", 500, "oops", "text/plain");
    std::string message =
        error_of([&] { net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, std::nullopt, false); });
    EXPECT_NE(message.find("intermediary_generations"), std::string::npos) << message;
    EXPECT_EQ(standin.request_count(V + "libraries/1.8.9"), 0u);

    // A profile library without "url" fails the whole call with a decode error naming that field.
    standin.put(V + "gen2/libraries/1.8.9", R"([{"name":"a:b:1"}])");
    message = error_of([&] { net::meta::fetch_launch_json(iv, LoaderType::Fabric, loader, 2, false); });
    EXPECT_NE(message.find("missing field `url`"), std::string::npos) << message;
}

}  // namespace
