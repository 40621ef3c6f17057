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
