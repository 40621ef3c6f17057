// The server run without the network: the install decision from the launch archive, and the
// started program's arguments and working directory.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

namespace fs = std::filesystem;
using net::meta::LoaderType;
using test_support::TempDir;

// A fixture program standing in for java. As the tests below read it, it writes each argument in
// brackets on its own line into fake-java-args in its working directory.
const fs::path FAKE_JAVA = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java";

net::manifest::MinecraftVersion version(std::string id) {
    net::manifest::MinecraftVersion v;
    v.id = std::move(id);
    return v;
}

// A launch archive with no libraries, no agent and no JVM arguments; only the loader and the
// version id matter to needs_install.
void write_launch_jar(const fs::path& dir, LoaderType loader, const std::string& id) {
    fs::create_directories(dir);
    actions::server::create_launch_jar(version(id), dir, loader, "loader.Main", "launcher.Main", {}, std::nullopt, {});
}

// try_recv does not wait, so this collects only what was already sent, in the order it was sent.
std::vector<actions::ProgressUpdate> drain(actions::ProgressReceiver& rx) {
    std::vector<actions::ProgressUpdate> out;
    while (auto update = rx.try_recv()) out.push_back(*update);
    return out;
}

TEST(ServerRun, LaunchJarPathPerLoader) {
    EXPECT_EQ(actions::server::launch_jar_path("srv", LoaderType::Fabric), fs::path("srv/fabric-server-launch.jar"));
    EXPECT_EQ(actions::server::launch_jar_path("srv", LoaderType::Quilt), fs::path("srv/quilt-server-launch.jar"));
}

// Only an archive whose Minecraft-Version equals the requested id skips the install. A prefix
// match, a differently cased attribute name, an unreadable or missing file, a manifest-less
// archive and a directory all mean install.
TEST(ServerRun, InstallsUnlessTheLaunchArchiveNamesTheGameVersion) {
    TempDir dir;
    write_launch_jar(dir / "same", LoaderType::Fabric, "1.21.4");
    write_launch_jar(dir / "other", LoaderType::Fabric, "1.21.3");
    write_launch_jar(dir / "prefix", LoaderType::Fabric, "1.21.4-pre1");
    test_support::write_file(dir / "broken/fabric-server-launch.jar", "not a zip archive");
    for (const char* d : {"no-attribute", "no-manifest", "padded"}) fs::create_directories(dir / d);
    test_support::write_zip(dir / "no-attribute/fabric-server-launch.jar",
                            {{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMinecraft-version: 1.21.4\r\n\r\n"}});
    test_support::write_zip(dir / "no-manifest/fabric-server-launch.jar", {{"a.txt", "a"}});
    // This manifest has no Manifest-Version, no closing blank line, and spaces and a tab around
    // the value, yet it still counts as the same version.
    test_support::write_zip(dir / "padded/fabric-server-launch.jar",
                            {{"META-INF/MANIFEST.MF", "Minecraft-Version:  1.21.4 \t\r\n"}});
    // A directory sits where the archive should be.
    fs::create_directories(dir / "directory/fabric-server-launch.jar");
    struct Case {
        std::string dir;
        bool install;
    };
    const std::vector<Case> cases = {
        {"missing", true},      {"same", false},       {"other", true},   {"prefix", true},    {"broken", true},
        {"no-attribute", true}, {"no-manifest", true}, {"padded", false}, {"directory", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actions::server::needs_install(dir / c.dir / "fabric-server-launch.jar", "1.21.4"), c.install)
            << c.dir;
}

// User arguments, empty ones included, keep their order between the program and -jar, and nogui is
// always last.
TEST(ServerRun, ServerCommand) {
    using actions::server::server_command;
    EXPECT_EQ(server_command("java", "/srv/fabric-server-launch.jar", std::nullopt),
              (std::vector<std::string>{"java", "-jar", "/srv/fabric-server-launch.jar", "nogui"}));
    EXPECT_EQ(server_command("/opt/java", "/srv/q.jar", std::vector<std::string>{"-Xmx2G", "", "-Xms1G"}),
              (std::vector<std::string>{"/opt/java", "-Xmx2G", "", "-Xms1G", "-jar", "/srv/q.jar", "nogui"}));
}

/// A server directory whose launch archive already names the version: the run starts the
/// server at once, and the network is never asked.
class ServerRunInstalled : public ::testing::Test {
protected:
    // The tests reach the server directory through a symlink, so they can tell the named directory
    // from the resolved one.
    void SetUp() override {
        write_launch_jar(dir_ / "real", LoaderType::Quilt, "1.21.4");
        fs::create_directory_symlink(dir_ / "real", link_);
    }

    // Returns whether an install ran. An InstallerError is kept as its message instead of
    // propagating, so the progress sent before it can still be checked.
    bool run(const std::optional<fs::path>& java, const std::optional<std::vector<std::string>>& args) {
        auto [tx, rx] = actions::progress_channel();
        std::optional<std::string> error;
        bool installed = false;
        try {
            installed = actions::server::install_and_run(
                tx, {version("1.21.4"), {}, LoaderType::Quilt, {}, std::nullopt, link_, false}, {java, args});
        } catch (const errors::InstallerError& e) {
            error = e.message();
        }
        platform::join_detached();
        updates_ = drain(rx);
        error_ = error;
        return installed;
    }

    TempDir dir_;
    fs::path link_ = dir_ / "link";
    std::vector<actions::ProgressUpdate> updates_;
    std::optional<std::string> error_;
};

TEST_F(ServerRunInstalled, StartsJavaInTheServerDirectoryOnTheCanonicalArchive) {
    EXPECT_FALSE(run(FAKE_JAVA, std::vector<std::string>{"-Xmx1G", "", "-Xms512M"}));
    ASSERT_FALSE(error_) << *error_;
    // The archive already named 1.21.4, so nothing was installed, and only the check and launch
    // updates were sent.
    const std::vector<actions::ProgressUpdate> expected = {
        {0.0F, "Checking for present server installation..."},
        {0.95F, i18n::translate("server.info.launching")},
    };
    EXPECT_EQ(updates_, expected);
    // The record lands in the directory the caller named (through its link), while the
    // archive argument has every link resolved.
    const std::string jar = (fs::canonical(dir_.path()) / "real" / "quilt-server-launch.jar").string();
    EXPECT_EQ(test_support::read_file(link_ / "fake-java-args"),
              "[-Xmx1G]\n[]\n[-Xms512M]\n[-jar]\n[" + jar + "]\n[nogui]\n");
}

TEST_F(ServerRunInstalled, WithoutArgumentsOnlyTheArchiveAndNogui) {
    EXPECT_FALSE(run(FAKE_JAVA, std::nullopt));
    ASSERT_FALSE(error_) << *error_;
    const std::string jar = (fs::canonical(dir_.path()) / "real" / "quilt-server-launch.jar").string();
    // The same record is read through the real directory, since the link leads to the same file.
    EXPECT_EQ(test_support::read_file(dir_ / "real" / "fake-java-args"), "[-jar]\n[" + jar + "]\n[nogui]\n");
}

TEST_F(ServerRunInstalled, AProgramThatCannotStartFailsAfterTheLaunchMessage) {
    // The launch update comes before the start fails, and the error names the missing program.
    EXPECT_FALSE(run(dir_ / "no-such-java", std::nullopt));
    ASSERT_TRUE(error_);
    EXPECT_NE(error_->find("no-such-java"), std::string::npos) << *error_;
    ASSERT_EQ(updates_.size(), 2u);
    EXPECT_EQ(updates_.back(), (actions::ProgressUpdate{0.95F, i18n::translate("server.info.launching")}));
}

}  // namespace
