// The `prism` subcommand through the real program against the local stand-in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>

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

class CliPrism : public ::testing::Test {
protected:
    platform::ProcessResult run(const std::vector<std::string>& args, std::vector<std::string> env = {}) {
        auto all = standin.env();
        all.insert(all.end(), env.begin(), env.end());
        return test_support::run_installer(args, all);
    }

    test_support::StandIn standin;
    test_support::TempDir dir;
};

// The defaults: a zip archive of the stable generation, with Zelk, no clipboard.
TEST_F(CliPrism, WritesAZipByDefault) {
    auto r = run({"prism", "-m", "1.9.4", "-d", dir.path().string()});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_EQ(r.err, "");
    const std::string zip = "Valdrun Gen1 Fabric 1.9.4.zip";
    ASSERT_EQ(listing(dir.path()), std::vector<std::string>{zip});

    std::map<std::string, std::string> entries;
    for (const auto& e : test_support::read_zip(dir / zip)) entries[e.name] = e.data;
    EXPECT_NE(entries.at("instance.cfg").find("\nname=Valdrun Gen1 Fabric 1.9.4\n"), std::string::npos);
    EXPECT_EQ(entries.count("patches/net.valdrunmc.zelk.json"), 1u);
    auto pack = nlohmann::ordered_json::parse(entries.at("mmc-pack.json"));
    EXPECT_EQ(pack["components"][3]["uid"], "net.fabricmc.fabric-loader");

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

    auto again = run(args);
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(again.out, "Using Intermediary Generation: 2\n" + ERROR_PREFIX + "Instance already exists\n");
}

TEST_F(CliPrism, AClipboardFailureIsTheErrorLineAndLeavesNothing) {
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
    if (!patch.is_object()) return {"not an object"};
    if (patch.value("formatVersion", nlohmann::ordered_json()) != 1) refuse("formatVersion is not 1");
    if (!patch.contains("uid") || !patch["uid"].is_string()) refuse("uid is not a text");
    for (const char* key : {"name", "version", "type", "mainClass", "minecraftArguments"})
        if (patch.contains(key) && !patch[key].is_string()) refuse(std::string(key) + " is not a text");
    for (const char* key : {"+jvmArgs", "+traits", "+tweakers"}) {
        if (!patch.contains(key)) continue;
        if (!patch[key].is_array()) refuse(std::string(key) + " is not an array");
        for (const auto& element : patch[key])
            if (!element.is_string()) refuse(std::string(key) + " holds " + element.dump());
    }
    for (const char* key : {"libraries", "+libraries", "+agents"}) {
        if (!patch.contains(key)) continue;
        for (const auto& library : patch[key])
            if (!library.is_object() || !library.contains("name") || !library["name"].is_string())
                refuse(std::string(key) + " holds " + library.dump());
    }
    if (patch.contains("requires"))
        for (const auto& requirement : patch["requires"])
            if (!requirement.is_object() || !requirement.contains("uid") || !requirement["uid"].is_string())
                refuse("requires holds " + requirement.dump());
    return refusals;
}

// The loader's JVM arguments hold numbers, rule objects and nested arrays besides texts: only
// the texts reach the game patch, in order, and every patch of the instance passes the
// importer's reading.
TEST_F(CliPrism, EveryPatchPassesTheImportersReading) {
    const std::string path = "/meta/v3/versions/fabric-loader/1.9.4/0.31.4/profile/json";
    auto description = nlohmann::ordered_json::parse(*standin.served_body(path));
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
    EXPECT_GE(names.size(), 4u);
    for (const auto& name : names) {
        const auto refusals = importer_refusals(nlohmann::ordered_json::parse(test_support::read_file(patches / name)));
        EXPECT_EQ(refusals, std::vector<std::string>{}) << name;
    }

    // Only rule objects: the member stays, empty, as the loader gave an array.
    description["arguments"]["jvm"] = nlohmann::ordered_json::parse(R"([{"rules": []}, 7])");
    standin.put(path, description.dump());
    fs::remove_all(dir / "Valdrun Gen1 Fabric 1.9.4");
    r = run({"prism", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", dir.path().string(), "-z", "false"});
    ASSERT_EQ(r.out, COMPLETION);
    game = nlohmann::ordered_json::parse(test_support::read_file(patches / "net.minecraft.json"));
    EXPECT_EQ(game["+jvmArgs"], nlohmann::ordered_json::array());
}

// Runs only inside the copy of this program on its own X display.
TEST_F(CliPrism, UnderXThePathGoesOnTheClipboard) {
    if (!test_support::under_xvfb()) GTEST_SKIP() << "run by CliPrismClipboard.CopiesThePath";
    auto r = run({"prism", "-m", "1.9.4", "-d", dir.path().string(), "-c", "true"});
    EXPECT_EQ(r.out, COMPLETION);
    const auto expected = (fs::canonical(dir.path()) / "Valdrun Gen1 Fabric 1.9.4.zip").string();
    EXPECT_EQ(test_support::clipboard_once_it_holds(expected), expected);
}

TEST(CliPrismClipboard, CopiesThePath) {
    auto r = test_support::run_tests_under_xvfb("CliPrism.UnderXThePathGoesOnTheClipboard");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

}  // namespace

namespace {

// True when `zip` is a whole instance archive (its component list is the last entry written).
bool has_pack(const fs::path& zip) {
    auto entries = test_support::read_zip(zip);
    return !entries.empty() && entries.back().name == "mmc-pack.json";
}

// A link where the archive goes is replaced by the archive; the file it led to keeps its bytes,
// on this file system or another.
TEST_F(CliPrism, ALinkAtTheArchiveIsReplacedAndWhatItLedToStaysAsItWas) {
    const std::string zip = "Valdrun Gen1 Fabric 1.9.4.zip";
    test_support::TempDir outside;
    test_support::write_file(outside / "keep.zip", "kept");
    std::optional<test_support::TempDir> away;
    std::vector<std::pair<std::string, fs::path>> cases = {{"a file outside the target", outside / "keep.zip"}};
    if (auto other = test_support::other_file_system_than(dir.path())) {
        away.emplace(*other);
        test_support::write_file(*away / "keep.zip", "kept");
        cases.emplace_back("a file on another file system", *away / "keep.zip");
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& [what, leads_to] = cases[i];
        SCOPED_TRACE(what);
        const fs::path target = dir / std::to_string(i);
        fs::create_directories(target);
        fs::create_symlink(leads_to, target / zip);
        auto r = run({"prism", "-m", "1.9.4", "-d", target.string()});
        EXPECT_EQ(r.out, COMPLETION);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target / zip)));
        EXPECT_TRUE(has_pack(target / zip));
        EXPECT_EQ(listing(target), std::vector<std::string>{zip});
        EXPECT_EQ(test_support::read_file(leads_to), "kept");
        EXPECT_EQ(listing(leads_to.parent_path()), std::vector<std::string>{"keep.zip"});
    }
    if (!away) GTEST_SKIP() << "no writable directory on another file system than " << dir.path();
}

// Two programs write the same archive at once: neither loses its temporary file to the other.
TEST_F(CliPrism, TwoInstallsOfOneArchiveAtOnceBothComplete) {
    const std::string late = "/meta/v3/versions/libraries/1.9.4";  // asked just before writing
    const std::string zip = "Valdrun Gen1 Fabric 1.9.4.zip";
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        standin.clear_log();
        standin.hold(late);
        std::vector<platform::Child> programs;
        for (int i = 0; i < 2; ++i) {
            platform::ProcessSpec spec;
            spec.argv = {"env"};
            for (const auto& e : standin.env()) spec.argv.push_back(e);
            for (const auto& a : {test_support::installer_binary(), std::string("prism"), std::string("-m"),
                                  std::string("1.9.4"), std::string("-d"), dir.path().string()})
                spec.argv.push_back(a);
            spec.stdin_mode = platform::Stdio::Null;
            spec.stdout_mode = spec.stderr_mode = platform::Stdio::Pipe;
            programs.push_back(platform::Child::start(spec));
        }
        const bool both_waiting = standin.wait_for_requests(late, 2);
        standin.release(late);
        ASSERT_TRUE(both_waiting);
        for (auto& program : programs) {
            auto r = program.wait();
            EXPECT_EQ(r.out, COMPLETION) << r.err;
        }
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{zip});
        EXPECT_TRUE(has_pack(dir / zip));
    }
}

}  // namespace
