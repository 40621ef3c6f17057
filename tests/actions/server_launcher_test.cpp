// The launch archive under a real JVM: a fake loader, a fake agent and a fake game server,
// built from tests/fixtures/server_launcher, started the way the server run starts them.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <optional>

#include "actions/server.hpp"
#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using test_support::Fifo;
using test_support::lines_of;

namespace fs = std::filesystem;
using net::meta::LoaderType;
using test_support::TempDir;

// Main class given to create_launch_jar in every archive built here; the compiled fixture classes
// are packed under fake/loader/, so a JVM can find it in the loader archive.
constexpr std::string_view FAKE_MAIN = "fake.loader.Main";
// Passed as the launch main class only for Fabric. The fake programs print it back under
// launch.mainClass; Quilt archives get an empty one, which they report as null.
constexpr std::string_view KNOT_SERVER = "net.fabricmc.loader.impl.launch.knot.KnotServer";
// Quotes, a backslash, a non-ASCII letter and control characters (in JSON: \t and \u001f).
const std::string QUOTED_ARG = "-Dfake.quoted=a \"b\" \\ \xC3\xA9\t\x1f";

using test_support::run_captured;

/// The fake programs, compiled once per test into its own directory, and a server directory
/// holding them where an install would put them.
class ServerLauncherJvm : public ::testing::Test {
protected:
    // Compiles every .java file under the fixture tree in one javac call into classes/, then packs
    // each fake package into the archive where an install puts it. A compile failure stops the
    // test with javac's messages.
    void SetUp() override {
        std::vector<std::string> javac = {"javac", "-encoding", "UTF-8", "-d", (work_ / "classes").string()};
        for (const auto& f : fs::recursive_directory_iterator(fs::path(VALDRUN_FIXTURES_DIR) / "server_launcher"))
            if (f.path().extension() == ".java") javac.push_back(f.path().string());
        auto compiled = run_captured(javac);
        ASSERT_TRUE(compiled.success()) << compiled.err;

        // Resolved here so that expected paths built from server_ already have every link
        // resolved.
        server_ = fs::canonical(work_.path()) / "server";
        pack(loader_jar(), "loader");
        pack(server_ / "libraries/org/example/lib/1.0/lib-1.0.jar", "lib");
        // Only the agent archive gets a manifest, because Premain-Class is what lets the JVM load
        // it with -javaagent. Lines end in CRLF, and a blank line closes the main section.
        pack(zelk_jar(), "agent", "Manifest-Version: 1.0\r\nPremain-Class: fake.agent.Agent\r\n\r\n");
        // The game archive needs no classes: the fake server reads game.txt from it and prints the
        // text as game.
        test_support::write_zip(server_ / "server.jar", {{"game.txt", "the game server"}});
    }

    fs::path loader_jar() const {
        return server_ / "libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar";
    }
    fs::path zelk_jar() const { return server_ / "libraries/net/valdrunmc/zelk/zelk-2.0.1.jar"; }

    /// Runs a JVM in the server directory. Java takes the character set of file names and
    /// arguments from its locale, and the machine may have none, so the child gets a UTF-8 one.
    static platform::ProcessResult run_java(std::vector<std::string> argv,
                                            const std::optional<fs::path>& cwd = std::nullopt) {
        return run_captured(std::move(argv), cwd, {"LC_ALL=C.UTF-8"});
    }

    /// Packs the classes of package fake.`package` into `jar`, with `manifest` when given.
    void pack(const fs::path& jar, const std::string& package, const std::string& manifest = "") {
        // Entries are (name, bytes) pairs, and the manifest goes first when one is given.
        std::vector<std::pair<std::string, std::string>> entries;
        if (!manifest.empty()) entries.emplace_back("META-INF/MANIFEST.MF", manifest);
        // Only the top level of fake/<package> is packed, each class under its package path so the
        // class loader finds it.
        for (const auto& f : fs::directory_iterator(work_ / "classes" / "fake" / package))
            entries.emplace_back("fake/" + package + "/" + f.path().filename().string(),
                                 test_support::read_file(f.path()));
        fs::create_directories(jar.parent_path());
        test_support::write_zip(jar, entries);
    }

    /// Writes the launch archive as an install would, the libraries in completion order.
    fs::path launch_jar(LoaderType loader, bool zelk) {
        // Library, then loader. With Zelk the agent is inserted at index 1, giving lib, zelk,
        // loader.
        std::vector<fs::path> paths = {server_ / "libraries/org/example/lib/1.0/lib-1.0.jar", loader_jar()};
        std::optional<fs::path> zelk_destination;
        if (zelk) {
            zelk_destination = zelk_jar();
            paths.insert(paths.begin() + 1, zelk_jar());
        }
        net::manifest::MinecraftVersion version;
        version.id = "1.21.4";
        bool fabric = loader == LoaderType::Fabric;
        // The loader's JVM arguments come back in the fake's jvm line, after the agent option and
        // before the game archive properties.
        actions::server::create_launch_jar(version, server_, loader, fabric ? KNOT_SERVER : "", FAKE_MAIN, paths,
                                           zelk_destination, {"-Dfake.jvm=one", QUOTED_ARG});
        // The archive name follows the loader, and any loader other than Fabric gets the Quilt
        // name.
        return server_ / (fabric ? "fabric-server-launch.jar" : "quilt-server-launch.jar");
    }

    TempDir work_;
    fs::path server_;
};

TEST_F(ServerLauncherJvm, WithZelkOurLauncherStartsTheServerWithTheAgent) {
    struct Case {
        std::string name;
        LoaderType loader;
        std::string loader_properties;  // written into the server directory when not empty
        std::vector<std::string> args;
        int status;
        std::string game_jar, game, launch_main_class;
    };
    // The Quilt case also writes a properties file that points serverJar at custom/game.jar, so
    // both the game archive path and the game text change. With --exit 7 the fake server ends with
    // status 7, and the launcher must pass that status on.
    const std::vector<Case> cases = {
        {"Fabric", LoaderType::Fabric, "", {"nogui"}, 0, "server.jar", "the game server", std::string(KNOT_SERVER)},
        {"Quilt, another game archive, exit status",
         LoaderType::Quilt,
         "quilt-server-launcher.properties",
         {"nogui", "--exit", "7"},
         7,
         "custom/game.jar",
         "a custom game server",
         "null"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the Quilt case writes this file. The file stays in place afterwards, but the Quilt
        // case is last, so no other case reads it.
        if (!c.loader_properties.empty()) {
            test_support::write_file(server_ / c.loader_properties,
                                     "# written by the loader\nserverJar=custom/game.jar\n");
            fs::create_directories(server_ / "custom");
            test_support::write_zip(server_ / "custom/game.jar", {{"game.txt", c.game}});
        }
        // No default adds -Xmx123m, so its place in the jvm line shows that our own JVM options
        // come first.
        std::vector<std::string> argv = {"java", "-Xmx123m", "-jar", launch_jar(c.loader, true).string()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto result = run_java(argv, server_);
        ASSERT_EQ(result.exit_code, c.status) << result.out << result.err;
        // lines_of gives the fakes' key-value output by key.
        auto seen = lines_of(result.out);
        const std::string game_jar = (server_ / c.game_jar).string();
        std::string args;
        // Joins the arguments with | in the same way the fake prints them: {nogui, --exit, 7}
        // becomes nogui|--exit|7.
        for (const auto& a : c.args) args += (args.empty() ? "" : "|") + a;

        EXPECT_EQ(seen["args"], args);
        EXPECT_EQ(seen["agent"], "yes");
        // Our own JVM options first, then the agent, the loader's JVM arguments and both
        // game archive properties.
        EXPECT_EQ(seen["jvm"], fmt::format("-Xmx123m|-javaagent:{}|-Dfake.jvm=one|{}|-Dfabric.gameJarPath={}|"
                                           "-Dloader.gameJarPath={}",
                                           zelk_jar().string(), QUOTED_ARG, game_jar, game_jar));
        // The value after -Dfake.quoted= must arrive unchanged, still holding the quotes,
        // backslash, tab and control byte.
        EXPECT_EQ(seen["fake.quoted"], QUOTED_ARG.substr(std::string("-Dfake.quoted=").size()));
        EXPECT_EQ(seen["fabric.gameJarPath"], game_jar);
        EXPECT_EQ(seen["loader.gameJarPath"], game_jar);
        EXPECT_EQ(seen["game"], c.game);
        EXPECT_EQ(seen["library"], "fake library");
        // Quilt archives were given an empty launch main class, which the fake reports as null.
        EXPECT_EQ(seen["launch.mainClass"], c.launch_main_class);
    }
}

TEST_F(ServerLauncherJvm, WithoutZelkTheManifestStartsTheLoaderDirectly) {
    for (auto loader : {LoaderType::Fabric, LoaderType::Quilt}) {
        const bool fabric = loader == LoaderType::Fabric;
        SCOPED_TRACE(fabric ? "Fabric" : "Quilt");
        // Without Zelk the JVM's own -jar handling starts the loader. There is then no agent, no
        // extra JVM arguments and no game archive property; only the user's -Xmx123m shows.
        auto result = run_java({"java", "-Xmx123m", "-jar", launch_jar(loader, false).string(), "nogui"}, server_);
        ASSERT_TRUE(result.success()) << result.out << result.err;
        auto seen = lines_of(result.out);
        EXPECT_EQ(seen["args"], "nogui");
        EXPECT_EQ(seen["jvm"], "-Xmx123m");
        EXPECT_EQ(seen["agent"], "null");
        EXPECT_EQ(seen["fabric.gameJarPath"], "null");
        EXPECT_EQ(seen["library"], "fake library");
        EXPECT_EQ(seen["launch.mainClass"], fabric ? std::string(KNOT_SERVER) : "null");
    }
}

TEST_F(ServerLauncherJvm, StoppingTheLauncherStopsTheServer) {
    // Once the fake server is running, it writes a line into this named pipe: ready followed by
    // its process id.
    Fifo fifo(work_ / "ready");
    platform::ProcessSpec spec;
    // With --block the fake server reports through the pipe and then waits, so only a signal ends
    // it.
    spec.argv = {"java",  "-jar",    launch_jar(LoaderType::Fabric, true).string(),
                 "nogui", "--block", fifo.path().string()};
    spec.working_dir = server_;
    // Both streams are discarded, so no unread pipe can fill and stall the JVMs.
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Null;
    auto launcher = platform::Child::start(spec);

    auto ready = fifo.read_line();
    // A missing line, or one without the ready prefix, fails the test. The launcher is killed and
    // reaped first, so no JVM outlives the test.
    if (!ready || ready->rfind("ready ", 0) != 0) {
        launcher.kill(SIGKILL);
        launcher.wait();
        FAIL() << "the server never became ready";
    }
    // Skips the 6 bytes of "ready ", so "ready 4242" gives 4242.
    const pid_t server = static_cast<pid_t>(std::stol(ready->substr(6)));
    // The server must be a separate process; otherwise the checks below would only see the
    // launcher.
    ASSERT_NE(server, launcher.pid());

    // Only the launcher is signalled, so if the server ends too, the launcher did it.
    launcher.kill(SIGTERM);
    launcher.wait();
    // The launcher awaited the server before it ended, so the server is gone and reaped.
    const int alive = ::kill(server, 0);
    // errno is saved at once, before the assertions can change it.
    const int error = errno;
    EXPECT_EQ(alive, -1);
    EXPECT_EQ(error, ESRCH);
    // Cleanup only: a server that survived is killed so it does not outlive the test.
    if (alive == 0) ::kill(server, SIGKILL);
}

// Class-Path entries are relative URLs: our launcher decodes them as the Java runtime does
// ("%20" is a space, "+" stays a plus sign), so both start the same server.
TEST_F(ServerLauncherJvm, ClassPathEntriesAreDecodedAsJavaDecodesThem) {
    const std::string plain = "libraries/org/example/lib/1.0/lib-1.0.jar";
    // Only this folder holds the library; a form decoder would look in "a b c" instead.
    const std::string encoded = "libraries/a%20b+c/%C3%A9t%C3%A9/lib-1.0.jar";
    const fs::path moved = server_ / "libraries/a b+c/\xC3\xA9t\xC3\xA9/lib-1.0.jar";
    fs::create_directories(moved.parent_path());
    // After the move the plain path no longer exists, so a launcher that does not decode the entry
    // cannot find the library.
    fs::rename(server_ / plain, moved);
    // With Zelk our launcher reads Class-Path itself; without it the JVM's own -jar loader does.
    // Both readings are checked against the same encoded entry.
    for (bool zelk : {true, false}) {
        SCOPED_TRACE(zelk ? "our launcher" : "the Java runtime");
        const fs::path jar = launch_jar(LoaderType::Fabric, zelk);
        std::vector<std::pair<std::string, std::string>> entries;
        // The archive is rewritten with every entry kept and only the manifest changed.
        for (auto& entry : test_support::read_zip(jar)) {
            if (entry.name == "META-INF/MANIFEST.MF") {
                // Unfolded lines (the reader takes up to 512 bytes), the library's entry encoded.
                std::string text = entry.data;
                for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ")) text.erase(at, 3);
                // The plain path is searched for only after unfolding, because a 72-byte manifest
                // line could split it across two lines.
                const auto at = text.find(plain);
                ASSERT_NE(at, std::string::npos) << text;
                entry.data = text.replace(at, plain.size(), encoded);
            }
            entries.emplace_back(entry.name, entry.data);
        }
        test_support::write_zip(jar, entries);
        auto result = run_java({"java", "-jar", jar.string(), "nogui"}, server_);
        ASSERT_TRUE(result.success()) << result.out << result.err;
        EXPECT_EQ(lines_of(result.out)["library"], "fake library");
    }
    // A malformed escape is a clear failure of our launcher.
    const fs::path jar = launch_jar(LoaderType::Fabric, true);
    // launch_jar has just written a fresh archive, so Class-Path holds the plain entries again.
    // The bad entry goes right after the 12 bytes of "Class-Path: ", and its trailing space
    // separates it from the next entry.
    std::vector<std::pair<std::string, std::string>> entries;
    for (auto& entry : test_support::read_zip(jar)) {
        if (entry.name == "META-INF/MANIFEST.MF") {
            const auto at = entry.data.find("Class-Path: ");
            ASSERT_NE(at, std::string::npos);
            entry.data.insert(at + 12, "libraries/bad%2.jar ");
        }
        entries.emplace_back(entry.name, entry.data);
    }
    test_support::write_zip(jar, entries);
    auto result = run_java({"java", "-jar", jar.string(), "nogui"}, server_);
    // The launcher exits with status 1 and names the offending entry on standard error.
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_NE(result.err.find("invalid escape in the Class-Path entry libraries/bad%2.jar"), std::string::npos)
        << result.err;
}

TEST_F(ServerLauncherJvm, JavaReadsEveryManifestShape) {
    struct Case {
        std::string name;
        std::vector<std::string> libraries;
        std::string id;
        std::string class_path;  // as Java's manifest reader gives it
    };
    const std::string y46 = "libraries/" + std::string(46, 'y') + ".jar";
    const std::string z45 = "libraries/" + std::string(45, 'z') + ".jar";
    // A manifest line holds at most 72 bytes. "Class-Path: " is 12 bytes and y46 is 10 + 46 + 4 =
    // 60, so together they fill a line exactly. z45 is 59 bytes, which makes the separating space
    // the 72nd byte. The expected values are what Java's reader returns after joining the folded
    // lines.
    const std::vector<Case> cases = {
        {"no libraries", {}, "1.20", ""},
        {"game version 1.8.9", {"libraries/a.jar"}, "1.8.9", "libraries/a.jar"},
        {"class path of exactly 72 bytes", {y46}, "1", y46},
        {"entry boundary at the 72nd byte", {z45, "libraries/b.jar"}, "1", z45 + "  libraries/b.jar"},
        {"version CR as the 72nd byte", {"libraries/a.jar"}, std::string(52, 'v'), "libraries/a.jar"},
        {"version CR as the 73rd byte", {"libraries/a.jar"}, std::string(53, 'v'), "libraries/a.jar"},
        {"long main class and libraries",
         {z45, y46, "libraries/c.jar"},
         "1.21.4",
         z45 + "  " + y46 + " libraries/c.jar"},
    };
    // One JVM reads every archive: ManifestDump, from the loader archive, prints one line for each
    // archive named after it, in order.
    std::vector<std::string> argv = {"java", "-cp", loader_jar().string(), "fake.loader.ManifestDump"};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Each case gets its own directory because every archive has the same name.
        const fs::path dir = work_ / fmt::format("case{}", i);
        fs::create_directories(dir);
        std::vector<fs::path> paths;
        for (const auto& l : cases[i].libraries) paths.push_back(dir / l);
        net::manifest::MinecraftVersion version;
        version.id = cases[i].id;
        // The main class is org.example. plus 60 letters, 72 bytes in all, so no manifest line
        // holding it fits the 72-byte limit. These archives have no agent and no JVM arguments.
        actions::server::create_launch_jar(version, dir, LoaderType::Quilt, "", "org.example." + std::string(60, 'm'),
                                           paths, std::nullopt, {});
        argv.push_back((dir / "quilt-server-launch.jar").string());
    }
    // No working directory is given, because ManifestDump only reads the archives named on its
    // command line.
    auto result = run_java(argv);
    ASSERT_TRUE(result.success()) << result.err;
    std::size_t start = 0;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        auto end = result.out.find('\n', start);
        ASSERT_NE(end, std::string::npos);
        // argv[4 + i] is the i-th archive, after java, -cp, the loader archive and ManifestDump.
        // Each line holds archive, main class, class path, version and a trailing 0.
        EXPECT_EQ(result.out.substr(start, end - start),
                  fmt::format("{}|org.example.{}|{}|{}|0", argv[4 + i], std::string(60, 'm'), cases[i].class_path,
                              cases[i].id));
        start = end + 1;
    }
}

}  // namespace
