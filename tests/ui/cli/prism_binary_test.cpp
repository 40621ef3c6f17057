// The `prism` subcommand through the real program against the local stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/binary.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "support/zip_entries.hpp"

namespace {

namespace fs = std::filesystem;

using test_support::COMPLETION;
using test_support::ERROR_PREFIX;

using test_support::listing;

// Fixture giving each test a fresh `standin` and temporary directory `dir`; tests run the
// installer binary through `run` and read what it leaves in `dir`.
class CliPrism : public ::testing::Test {
protected:
    // Runs the installer with `args`; the environment is the entries from `standin.env()`,
    // followed by the test's own `env` entries in the order given.
    platform::ProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        auto all = standin.env();
        all.insert(all.end(), env.begin(), env.end());
        return test_support::run_installer(args, all);
    }

    // Answers the installer's requests during a run; a test can read a served body with
    // `served_body` and replace it with `put` before running.
    test_support::StandIn standin;
    test_support::TempDir dir;
};

// The defaults: a zip archive of the stable generation, with Zelk, no clipboard.
TEST_F(CliPrism, WritesAZipByDefault) {
    // Only a version and a directory are given, so the run must print just the completion text and
    // leave exactly one zip, named for generation 1 and Fabric.
    auto r = run({"prism", "-m", "1.9.4", "-d", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_EQ(r.err, "");
    const std::string zip = "Valdrun Gen1 Fabric 1.9.4.zip";
    ASSERT_EQ(listing(dir.path()), std::vector<std::string>{zip});

    std::map<std::string, std::string> entries;
    // Keys the zip's entries by name for the lookups below; `at` throws if an expected entry is
    // missing, which fails the test.
    for (const auto& e : test_support::read_zip(dir / zip)) entries[e.name] = e.data;
    EXPECT_NE(entries.at("instance.cfg").find("\nname=Valdrun Gen1 Fabric 1.9.4\n"), std::string::npos);
    EXPECT_EQ(entries.count("patches/net.valdrunmc.zelk.json"), 1u);
    auto pack = nlohmann::ordered_json::parse(entries.at("mmc-pack.json"));
    // The loader is expected as the fourth component, index 3, in the pack file.
    EXPECT_EQ(pack["components"][3]["uid"], "net.fabricmc.fabric-loader");

    // `unzip -t` tests the archive with a tool other than the test's own zip reader; a nonzero
    // exit fails the check.
    platform::ProcessSpec unzip;
    unzip.argv = {"unzip", "-t", (dir / zip).string()};
    unzip.stdin_mode = platform::Stdio::Null;
    unzip.stdout_mode = platform::Stdio::Pipe;
    unzip.stderr_mode = platform::Stdio::Pipe;
    EXPECT_TRUE(platform::run_process(unzip).success());
}

// The hidden alias, a directory instead of a zip, a generation, Quilt and no Zelk; a second
// run finds the instance there.
TEST_F(CliPrism, WritesADirectoryWithTheChosenOptions) {
    // `--mmc` in place of `prism`, `-z false` for a directory instead of a zip, generation 2 and
    // the Quilt loader.
    const std::vector<std::string> args = {"--mmc", "-m", "1.9.4",         "-d",    dir.path().string(), "-z", "false",
                                           "--gen", "2",  "--loader-type", "quilt", "--exclude-zelk"};
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Using Intermediary Generation: 2\n" + COMPLETION);
    const fs::path instance = dir / "Valdrun Gen2 Quilt 1.9.4";
    ASSERT_TRUE(fs::is_directory(instance)) << r.out;
    EXPECT_FALSE(fs::exists(instance / "patches/net.valdrunmc.zelk.json"));
    auto pack = nlohmann::ordered_json::parse(test_support::read_file(instance / "mmc-pack.json"));
    EXPECT_EQ(pack["components"][3]["uid"], "org.quiltmc.quilt-loader");

    // Same arguments again: the instance directory now exists, so the run prints the generation
    // line, then the error line, and exits with 1.
    auto again = run(args);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "Using Intermediary Generation: 2\n" + ERROR_PREFIX + "Instance already exists\n");
}

TEST_F(CliPrism, AClipboardFailureIsTheErrorLineAndLeavesNothing) {
    // Adds the bare entries "DISPLAY" and "WAYLAND_DISPLAY" to the environment; the checks require
    // exit 1 and an empty `dir`, so the written profile must not remain.
    auto r = run({"prism", "-m", "1.9.4", "-d", dir.path().string(), "-c", "true"}, {"DISPLAY", "WAYLAND_DISPLAY"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, ERROR_PREFIX + "Failed to copy profile path\n");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{});
}

/// What the launchers' patch reader refuses in a component patch, as text (empty: nothing): it
/// takes only format version 1 and reads the members below with these types, failing the whole
/// patch on the first that differs.
std::vector<std::string> importer_refusals(const nlohmann::ordered_json& patch) {
    std::vector<std::string> refusals;
    auto refuse = [&](const std::string& what) { refusals.push_back(what); };
    // A non-object returns at once with its single refusal, since every check below indexes
    // members.
    if (!patch.is_object()) return {"not an object"};
    // `value` defaults to null, so a missing formatVersion is refused the same way as a wrong one.
    if (patch.value("formatVersion", nlohmann::ordered_json()) != 1) refuse("formatVersion is not 1");
    if (!patch.contains("uid") || !patch["uid"].is_string()) refuse("uid is not a text");
    // These members are optional: an absent one passes, and a present one must be a string.
    for (const char* key : {"name", "version", "type", "mainClass", "minecraftArguments"})
        if (patch.contains(key) && !patch[key].is_string()) refuse(std::string(key) + " is not a text");
    for (const char* key : {"+jvmArgs", "+traits", "+tweakers"}) {
        if (!patch.contains(key)) continue;
        if (!patch[key].is_array()) refuse(std::string(key) + " is not an array");
        // Each non-string element adds its own refusal, e.g. "+jvmArgs": ["a", 5] yields "+jvmArgs
        // holds 5".
        for (const auto& element : patch[key])
            if (!element.is_string()) refuse(std::string(key) + " holds " + element.dump());
    }
    for (const char* key : {"libraries", "+libraries", "+agents"}) {
        if (!patch.contains(key)) continue;
        // Each element must be an object with a string "name"; for example, a bare string element
        // is refused with its dump.
        for (const auto& library : patch[key])
            if (!library.is_object() || !library.contains("name") || !library["name"].is_string())
                refuse(std::string(key) + " holds " + library.dump());
    }
    if (patch.contains("requires"))
        for (const auto& requirement : patch["requires"])
            if (!requirement.is_object() || !requirement.contains("uid") || !requirement["uid"].is_string())
                refuse("requires holds " + requirement.dump());
    // Every refusal is collected, not only the first, so a failing check prints them all next to
    // the patch name.
    return refusals;
}

// The loader's JVM arguments hold numbers, rule objects and nested arrays besides texts: only
// the texts reach the game patch, in order, and every patch of the instance passes the
// importer's reading.
TEST_F(CliPrism, EveryPatchPassesTheImportersReading) {
    // The loader profile for game 1.9.4 and loader 0.31.4; the runs below pin `--loader-version
    // 0.31.4` so that they fetch this body.
    const std::string path = "/meta/v3/versions/fabric-loader/1.9.4/0.31.4/profile/json";
    // Dereferences the result directly, so this path must already be served.
    auto description = nlohmann::ordered_json::parse(*standin.served_body(path));
    // The three top-level texts must survive in order; "-Dnested=1" inside an array and
    // "-XstartOnFirstThread" inside a rule object must not.
    description["arguments"]["jvm"] = nlohmann::ordered_json::parse(R"([
        "-Dfirst=1", 5, {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
        ["-Dnested=1"], "-Dsecond=2", null, true, 2.5, {}, [], "-Dthird=3"])");
    standin.put(path, description.dump());

    auto r = run({"prism", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", dir.path().string(), "-z", "false"});
    ASSERT_EQ(r.out, COMPLETION);
    const fs::path patches = dir / "Valdrun Gen1 Fabric 1.9.4" / "patches";
    auto game = nlohmann::ordered_json::parse(test_support::read_file(patches / "net.minecraft.json"));
    EXPECT_EQ(game["+jvmArgs"], nlohmann::ordered_json::parse(R"(["-Dfirst=1", "-Dsecond=2", "-Dthird=3"])"));
    const auto names = listing(patches);
    // Requires at least four patches, so the loop checks more than the game patch.
    EXPECT_GE(names.size(), 4u);
    for (const auto& name : names) {
        const auto refusals = importer_refusals(nlohmann::ordered_json::parse(test_support::read_file(patches / name)));
        EXPECT_EQ(refusals, std::vector<std::string>{}) << name;
    }

    // Only rule objects: the member stays, empty, as the loader gave an array.
    description["arguments"]["jvm"] = nlohmann::ordered_json::parse(R"([{"rules": []}, 7])");
    standin.put(path, description.dump());
    // Removes the instance first; otherwise the second run would fail with "Instance already
    // exists".
    fs::remove_all(dir / "Valdrun Gen1 Fabric 1.9.4");
    r = run({"prism", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", dir.path().string(), "-z", "false"});
    ASSERT_EQ(r.out, COMPLETION);
    game = nlohmann::ordered_json::parse(test_support::read_file(patches / "net.minecraft.json"));
    // The member is expected as an empty array, not as a missing member.
    EXPECT_EQ(game["+jvmArgs"], nlohmann::ordered_json::array());
}

// Runs only inside the copy of this program on its own X display.
TEST_F(CliPrism, UnderXThePathGoesOnTheClipboard) {
    // Skipped outside the X display; `CliPrismClipboard.CopiesThePath` runs it there.
    if (!test_support::under_xvfb()) GTEST_SKIP() << "run by CliPrismClipboard.CopiesThePath";
    auto r = run({"prism", "-m", "1.9.4", "-d", dir.path().string(), "-c", "true"});
    EXPECT_EQ(r.out, COMPLETION);
    // The clipboard is expected to hold the canonical path, with symlinks in `dir` resolved.
    const auto expected = (fs::canonical(dir.path()) / "Valdrun Gen1 Fabric 1.9.4.zip").string();
    EXPECT_EQ(test_support::clipboard_once_it_holds(expected), expected);
}

TEST(CliPrismClipboard, CopiesThePath) {
    // Reruns this test program under its own X display, limited to the one clipboard test.
    auto r = test_support::run_tests_under_xvfb("CliPrism.UnderXThePathGoesOnTheClipboard");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    // Success alone is not enough, since a skipped test also succeeds; the summary must count one
    // passed test.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

}  // namespace
