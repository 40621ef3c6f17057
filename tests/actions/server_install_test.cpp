// The dedicated server install: Maven paths and the reading of the server launch description.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/server.hpp"
#include "errors.hpp"
#include "i18n.hpp"

namespace {

using actions::server::read_server_launch_description;
using actions::server::split_artifact;
using net::Json;
using net::meta::LoaderType;

/// The error text of `f`, or none when it does not throw.
template <class F>
std::optional<std::string> error_of(F f) {
    try {
        f();
    } catch (const errors::InstallerError& e) {
        return e.message();
    }
    return std::nullopt;
}

TEST(SplitArtifact, MavenLayout) {
    struct Case {
        std::string name, path;
    };
    const std::vector<Case> cases = {
        {"net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"},
        {"a.b:c:1", "a/b/c/1/c-1.jar"},
        {"org:asm:9.7", "org/asm/9.7/asm-9.7.jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
        {"a.b:c:1..2", "a/b/c/1..2/c-1..2.jar"},
    };
    for (const auto& c : cases) EXPECT_EQ(split_artifact(c.name), c.path) << c.name;
}

TEST(SplitArtifact, RefusesNamesThatAreNoPathInsideTheRepository) {
    const std::vector<std::string> refused = {
        "",
        "a.b:c",                 // too few parts
        "a:b:c:d:e",             // too many
        "a.b:c:",                // empty version
        "a..b:c:1",              // empty group part
        ".a:c:1",                //
        "a.b::1",                // empty artifact
        "a.b:..:1",              // climbs out
        "a.b:c:..",              //
        "a/../../..:c:1",        // a group part holding "/" (and "..")
        "a.b:c/../../x:1",       // "/" in the artifact
        "a.b:c:1/../../../x",    //
        "a.b:c:1\\..\\x",        // "\"
        std::string("a.b:c:1\0x", 9),
        "a.b:c:1\nx",            // control characters
        "a.b:c:1\x7f",           //
        "a.b:c:1\xC2\x85",       // C1 control (NEL)
        "a.b:c:1:..",            // classifier
    };
    for (const auto& name : refused) {
        auto error = error_of([&] { split_artifact(name); });
        ASSERT_TRUE(error) << name;
        EXPECT_NE(error->find("library name"), std::string::npos) << *error;
        EXPECT_EQ(error->find('\n'), std::string::npos) << "the message stays on one line: " << *error;
    }
}

TEST(LibraryAddress, OneSlashBetweenRepositoryAndPath) {
    EXPECT_EQ(actions::server::library_address("https://maven.example/releases", "a/b/c/1/c-1.jar"),
              "https://maven.example/releases/a/b/c/1/c-1.jar");
    EXPECT_EQ(actions::server::library_address("https://maven.example/releases/", "a/b/c/1/c-1.jar"),
              "https://maven.example/releases/a/b/c/1/c-1.jar");
}

TEST(ReadServerLaunchDescription, MainClassesArgumentsAndLibraries) {
    const Json fabric = Json::parse(R"({
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotServer",
        "launcherMainClass": "ignored.for.Fabric",
        "arguments": {"jvm": ["-Da=1", {"rules": []}, 7, "-Db=2"], "game": ["x"]},
        "libraries": [
            {"name": "net.fabricmc:fabric-loader:0.16.9", "url": "https://a/"},
            {"name": "org.ow2.asm:asm:9.7", "url": "https://b", "sha1": "x"},
            {"name": "net.fabricmc:fabric-loader:0.16.10", "url": "https://a/"},
            {"name": "net.fabricmc:fabric-loader-junit:1.0", "url": "https://a/"}
        ]})");
    auto plan = read_server_launch_description(fabric, LoaderType::Fabric);
    EXPECT_EQ(plan.loader_main_class, "net.fabricmc.loader.impl.launch.knot.KnotServer");
    EXPECT_EQ(plan.launcher_main_class, actions::server::FABRIC_SERVER_LAUNCHER);
    EXPECT_EQ(plan.jvm_args, (std::vector<std::string>{"-Da=1", "-Db=2"}));
    ASSERT_EQ(plan.libraries.size(), 4u);
    EXPECT_EQ(plan.libraries[1], (actions::server::ServerLibrary{"org.ow2.asm:asm:9.7", "https://b"}));
    // The later loader entry wins; "fabric-loader-junit" is not the loader.
    EXPECT_EQ(plan.loader_library, "net.fabricmc:fabric-loader:0.16.10");

    const Json quilt = Json::parse(R"({
        "launcherMainClass": "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher",
        "arguments": {"jvm": "not an array"},
        "libraries": [{"name": "org.quiltmc:quilt-loader:0.28.0", "url": "https://q/"}]})");
    plan = read_server_launch_description(quilt, LoaderType::Quilt);
    EXPECT_EQ(plan.launcher_main_class, "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher");
    EXPECT_EQ(plan.loader_main_class, "");
    EXPECT_TRUE(plan.jvm_args.empty());
    EXPECT_FALSE(plan.loader_library);

    plan = read_server_launch_description(Json::parse(R"({"mainClass": "M", "libraries": []})"), LoaderType::Fabric);
    EXPECT_TRUE(plan.libraries.empty());
}

TEST(ReadServerLaunchDescription, FailuresInTheOrderTheyAreFound) {
    auto text = [](const char* key) { return i18n::translate(key); };
    struct Case {
        std::string name;
        std::string json;
        LoaderType loader;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not an object", R"([1, 2])", LoaderType::Fabric, text("server.error.wrong_type_from_endpoint")},
        {"Quilt without launcherMainClass", R"({"mainClass": "M", "libraries": 1})", LoaderType::Quilt,
         text("server.error.could_not_find_main_class_entry")},
        {"Fabric mainClass not text", R"({"mainClass": 1, "libraries": []})", LoaderType::Fabric,
         text("server.error.could_not_find_main_class_entry")},
        {"no libraries", R"({"mainClass": "M"})", LoaderType::Fabric, text("server.error.no_libraries")},
        {"libraries not an array", R"({"mainClass": "M", "libraries": {}})", LoaderType::Fabric,
         text("server.error.no_libraries")},
        {"entry is a text", R"({"mainClass": "M", "libraries": ["a:b:c"]})", LoaderType::Fabric,
         text("server.error.no_library_name")},
        {"entry without url", R"({"mainClass": "M", "libraries": [{"name": "a:b:c"}]})", LoaderType::Fabric,
         text("server.error.no_library_url")},
        {"url not text", R"({"mainClass": "M", "libraries": [{"name": "a:b:c", "url": 5}]})", LoaderType::Fabric,
         text("server.error.no_library_url")},
        {"a name that climbs out, before a later entry's fault",
         R"({"mainClass": "M", "libraries": [{"name": "a:..:c", "url": "u"}, {"url": "u"}]})", LoaderType::Fabric,
         i18n::translate("server.error.library_failed",
                         {{"error", "library name \"a:..:c\": the part \"..\" cannot be a file name: it names a "
                                    "directory itself"}})},
    };
    for (const auto& c : cases) {
        auto error = error_of([&] { read_server_launch_description(Json::parse(c.json), c.loader); });
        EXPECT_EQ(error, c.error) << c.name;
    }
}

}  // namespace
