// `server` and `server run` through the real program against the stand-in: the install, a real
// JVM starting the installed server, and the program staying until the server has ended.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/fake_server.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using test_support::Fifo;
using test_support::lines_of;

namespace fs = std::filesystem;
using nlohmann::json;

using test_support::COMPLETION;
const std::string LOADER_PATH = "/maven/releases/net/fabricmc/fabric-loader/0.31.4/fabric-loader-0.31.4.jar";
const std::string LIB_PATH = "/libs/org/example/lib/1.0/lib-1.0.jar";
const std::string LIB_FILE = "libraries/org/example/lib/1.0/lib-1.0.jar";
const std::string SERVER_JAR_PATH = "/vendor/versions/1.9.4/server.jar";
const fs::path SIGNAL_JAVA = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "signal-java";

/// The termination signals at their default actions while it lives, and the test process's own
/// handling of them back afterwards. The program leaves a signal alone that it was started with
/// ignored, as a program run in the background by a shell is: the programs under test start as a
/// terminal starts them, whoever ran the tests.
class DefaultTerminationSignals {
public:
    DefaultTerminationSignals() {
        struct sigaction action {};
        action.sa_handler = SIG_DFL;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &action, &saved_[i]);
    }
    ~DefaultTerminationSignals() {
        for (std::size_t i = 0; i < SIGNALS.size(); ++i) ::sigaction(SIGNALS[i], &saved_[i], nullptr);
    }
    DefaultTerminationSignals(const DefaultTerminationSignals&) = delete;
    DefaultTerminationSignals& operator=(const DefaultTerminationSignals&) = delete;

private:
    static constexpr std::array<int, 4> SIGNALS = {SIGINT, SIGQUIT, SIGTERM, SIGHUP};
    std::array<struct sigaction, SIGNALS.size()> saved_{};
};

/// The stand-in's game version 1.9.4 with a Fabric server whose loader, library, Zelk agent and
/// game archive are the fake ones, and a directory to install into.
class CliServer : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NO_THROW(test_support::compile_fake_server_classes(dir_.path()));
        json description = {
            {"id", "fabric-loader-0.31.4-1.9.4"},
            {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotServer"},
            {"arguments", {{"jvm", {"-Dvaldrun.side=server"}}}},
            {"libraries",
             {{{"name", "net.fabricmc:fabric-loader:0.31.4"}, {"url", "${BASE}/maven/releases/"}},
              {{"name", "org.example:lib:1.0"}, {"url", "${BASE}/libs"}}}},
        };
        standin_.put("/meta/v3/versions/fabric-loader/1.9.4/0.31.4/server/json", description.dump());
        standin_.put("/meta/v3/versions/libraries/1.9.4", "[]");
        standin_.put(LOADER_PATH, pack("loader", "Manifest-Version: 1.0\r\nMain-Class: fake.loader.Main\r\n\r\n"));
        standin_.put(LIB_PATH, pack("lib"));
        standin_.put("/maven/api/maven/latest/file/releases/net/valdrunmc/zelk",
                     pack("agent", "Manifest-Version: 1.0\r\nPremain-Class: fake.agent.Agent\r\n\r\n"));
        test_support::write_zip(dir_ / "game.jar", {{"game.txt", "the game server"}});
        standin_.put("/vendor/versions/1.9.4/server.jar", test_support::read_file(dir_ / "game.jar"));
    }

    std::string pack(const std::string& package, const std::string& manifest = "") {
        return test_support::pack_fake_classes(dir_.path(), package, manifest);
    }

    std::vector<std::string> args(std::vector<std::string> tail) const { return args_in(server_, std::move(tail)); }

    static std::vector<std::string> args_in(const fs::path& dir, std::vector<std::string> tail) {
        std::vector<std::string> all = {"server", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", dir.string()};
        all.insert(all.end(), tail.begin(), tail.end());
        return all;
    }

    /// Starts the program with `arguments` against the stand-in; its output is piped.
    platform::Child start(const std::vector<std::string>& arguments) const {
        platform::ProcessSpec spec;
        spec.argv = {"env"};
        for (const auto& e : standin_.env()) spec.argv.push_back(e);
        spec.argv.push_back(test_support::installer_binary());
        spec.argv.insert(spec.argv.end(), arguments.begin(), arguments.end());
        spec.stdin_mode = platform::Stdio::Null;
        spec.stdout_mode = platform::Stdio::Pipe;
        spec.stderr_mode = platform::Stdio::Pipe;
        return platform::Child::start(spec);
    }

    const DefaultTerminationSignals default_signals_;
    test_support::StandIn standin_;
    test_support::TempDir dir_;
    fs::path server_ = dir_ / "srv";
};

TEST_F(CliServer, InstallWritesTheServerWithoutStartingIt) {
    auto r = test_support::run_installer(args({"--download-minecraft", "false"}), standin_.env());
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
    EXPECT_TRUE(fs::exists(server_ / "fabric-server-launch.jar"));
    EXPECT_EQ(test_support::read_file(server_ / "libraries/org/example/lib/1.0/lib-1.0.jar"),
              *standin_.served_body(LIB_PATH));
    EXPECT_FALSE(fs::exists(server_ / "server.jar"));
    EXPECT_EQ(standin_.request_count("/vendor/versions/1.9.4/server.jar"), 0u);

    // A failure is one line on standard output, and the status is 1.
    standin_.set_status(LIB_PATH, 404, "<html>gone</html>");
    r = test_support::run_installer(args({"--exclude-zelk"}), standin_.env());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with(test_support::ERROR_PREFIX + "Failed to download library: ")) << r.out;
    EXPECT_NE(r.out.find("404"), std::string::npos) << r.out;
}

TEST_F(CliServer, RunStartsTheInstalledServerUnderJava) {
    const auto run_args = args({"run", "--args=-Dfake.jvm=cli -Xmx256m"});
    auto r = test_support::run_installer(run_args, standin_.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The server shares the program's standard output.
    EXPECT_NE(r.out.find(COMPLETION), std::string::npos) << r.out;
    auto seen = lines_of(r.out);
    EXPECT_EQ(seen["args"], "nogui");
    EXPECT_EQ(seen["agent"], "yes");
    EXPECT_EQ(seen["fake.jvm"], "cli");
    EXPECT_TRUE(seen["jvm"].starts_with("-Dfake.jvm=cli|-Xmx256m|-javaagent:")) << seen["jvm"];
    EXPECT_NE(seen["jvm"].find("|-Dvaldrun.side=server|"), std::string::npos) << seen["jvm"];
    EXPECT_EQ(seen["library"], "fake library");
    EXPECT_EQ(seen["game"], "the game server");
    EXPECT_EQ(seen["launch.mainClass"], "net.fabricmc.loader.impl.launch.knot.KnotServer");

    // Installed already for 1.9.4: no completion text, nothing downloaded, the server starts.
    standin_.clear_log();
    r = test_support::run_installer(run_args, standin_.env());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("Installation complete!"), std::string::npos) << r.out;
    EXPECT_EQ(lines_of(r.out)["args"], "nogui");
    EXPECT_EQ(standin_.request_count(LIB_PATH), 0u);
    EXPECT_EQ(standin_.request_count("/vendor/versions/1.9.4/server.jar"), 0u);
}

TEST_F(CliServer, AVersionWhoseIdHoldsSpacesInstallsAndStarts) {
    const std::string game = "1.14 Pre-Release 1";
    const std::string encoded = "1.14%20Pre-Release%201";
    // The manifest and the details give their addresses with the spaces as they are.
    json manifest = json::parse(*standin_.served_body("/site/mc-versions/version_manifest.json"));
    manifest["versions"].push_back({{"id", game},
                                    {"type", "snapshot"},
                                    {"url", "${BASE}/site/versions/" + game + "/launch.json"},
                                    {"releaseTime", "2019-04-05T13:20:00+00:00"},
                                    {"details", "${BASE}/site/versions/" + game + "/details.json"}});
    standin_.put("/site/mc-versions/version_manifest.json", manifest.dump());
    json intermediary = json::parse(*standin_.served_body("/meta/v3/versions/intermediary"));
    intermediary.push_back({{"maven", "net.fabricmc:intermediary:" + game}, {"version", game}, {"stable", false}});
    standin_.put("/meta/v3/versions/intermediary", intermediary.dump());
    json details = json::parse(*standin_.served_body("/site/versions/1.9.4/details.json"));
    details["downloads"]["server"]["url"] = standin_.base_url() + "/vendor/versions/" + game + "/server.jar";
    standin_.put("/site/versions/" + encoded + "/details.json", details.dump());
    standin_.put("/vendor/versions/" + encoded + "/server.jar", test_support::read_file(dir_ / "game.jar"));
    standin_.put("/meta/v3/versions/libraries/" + encoded, "[]");
    json description = json::parse(*standin_.served_body("/meta/v3/versions/fabric-loader/1.9.4/0.31.4/server/json"));
    description["libraries"][1]["name"] = "org.example:lib:" + game;
    standin_.put("/meta/v3/versions/fabric-loader/" + encoded + "/0.31.4/server/json", description.dump());
    const std::string lib = "/libs/org/example/lib/" + encoded + "/lib-" + encoded + ".jar";
    standin_.put(lib, *standin_.served_body(LIB_PATH));

    // Without Zelk Java's own launcher reads the Class-Path; with it, our launcher does. Both
    // start from a folder whose own name holds a space too.
    struct Case {
        std::string name;
        std::vector<std::string> zelk_flag;
        std::string agent;  // what the fake server reports of the Zelk agent
    };
    const std::vector<Case> cases = {
        {"without Zelk", {"--exclude-zelk"}, "null"},
        {"with Zelk", {}, "yes"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path server = dir_ / ("the server " + std::to_string(i));
        std::vector<std::string> argv = {"server", "-m", game, "--loader-version", "0.31.4", "-d", server.string()};
        argv.insert(argv.end(), c.zelk_flag.begin(), c.zelk_flag.end());
        argv.push_back("run");
        auto r = test_support::run_installer(argv, standin_.env());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(COMPLETION), std::string::npos) << r.out;
        EXPECT_EQ(standin_.request_count(lib), i + 1);
        EXPECT_TRUE(fs::exists(server / "libraries/org/example/lib" / game / ("lib-" + game + ".jar")));
        // The library in the folder with spaces was found, and every class path entry the
        // loader is given names a file.
        auto seen = lines_of(r.out);
        EXPECT_EQ(seen["library"], "fake library") << r.out;
        EXPECT_EQ(seen["agent"], c.agent) << r.out;
        ASSERT_TRUE(seen.contains("missing")) << r.out;
        EXPECT_EQ(seen["missing"], "") << r.out;
        EXPECT_EQ(test_support::read_file(server / "server.jar"), test_support::read_file(dir_ / "game.jar"));
    }
}

// Java encodes file names in its locale's character set. The server starts from a folder with
// non-ASCII letters under any locale, and a locale that gives UTF-8 reaches it unchanged.
TEST_F(CliServer, RunStartsTheServerFromANonAsciiFolderUnderAnyLocale) {
    struct Case {
        std::string name;
        std::vector<std::string> locale;  // set for the program
        std::string lc_all, lang;         // as the server sees them
    };
    const std::vector<Case> cases = {
        {"no locale", {}, "C.UTF-8", "null"},
        {"a LANG that is not installed", {"LANG=xx_YY.UTF-8"}, "C.UTF-8", "xx_YY.UTF-8"},
        {"a UTF-8 locale", {"LANG=C.UTF-8"}, "null", "C.UTF-8"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path server = dir_ / "Spiel \xC3\xA9t\xC3\xA9" / ("server " + std::to_string(i));
        std::vector<std::string> env = standin_.env();
        for (const char* name :
             {"LC_ALL", "LC_CTYPE", "LC_NUMERIC", "LC_TIME", "LC_COLLATE", "LC_MONETARY", "LC_MESSAGES", "LC_PAPER",
              "LC_NAME", "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG", "LANGUAGE"})
            env.emplace_back(name);
        env.insert(env.end(), c.locale.begin(), c.locale.end());
        auto r = test_support::run_installer(
            {"server", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", server.string(), "run"}, env);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find(COMPLETION), std::string::npos) << r.out;
        auto seen = lines_of(r.out);
        EXPECT_EQ(seen["library"], "fake library") << r.out << r.err;
        EXPECT_EQ(seen["game"], "the game server") << r.out << r.err;
        EXPECT_EQ(seen["LC_ALL"], c.lc_all);
        EXPECT_EQ(seen["LANG"], c.lang);
    }
}

// The server starts with the program's three standard streams and nothing else: not the
// connections the install keeps open for reuse, nor any other descriptor of the program.
TEST_F(CliServer, TheServerGetsOnlyTheThreeStandardStreams) {
    const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fd-java";
    auto r = test_support::run_installer(args({"--exclude-zelk", "run", "--java", java.string()}), standin_.env());
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
    const std::string fds = test_support::read_file(server_ / "fake-java-fds");
    std::vector<std::string> numbers;
    for (std::size_t at = 0; at < fds.size(); at = fds.find('\n', at) + 1)
        numbers.push_back(fds.substr(at, fds.find(' ', at) - at));
    EXPECT_EQ(numbers, (std::vector<std::string>{"0", "1", "2"})) << fds;
}

/// The descriptors the fake server listed, each pipe shown as "pipe" without its number.
std::string listed_fds(const fs::path& server) {
    return std::regex_replace(test_support::read_file(server / "fake-java-fds"), std::regex(R"(pipe:\[\d+\])"), "pipe");
}

// Started with standard streams closed, as some service setups start programs: those numbers
// are the null device's before the program opens anything of its own, so neither its output
// nor the server's goes into a pipe of the program's (whose bytes would become signals to the
// server), and the server starts with all three streams. A stream left open gets the output.
TEST_F(CliServer, ClosedStandardStreamsAreTheNullDeviceForTheProgramAndTheServer) {
    const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fd-java";
    struct Case {
        std::string name, redirections, fds;
        bool completion_shown;  // on the standard output the test reads
    } cases[] = {
        {"input and output closed", "<&- >&-", "0 -> /dev/null\n1 -> /dev/null\n2 -> pipe\n", false},
        {"error closed", "2>&-", "0 -> /dev/null\n1 -> pipe\n2 -> /dev/null\n", true},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const fs::path server = dir_ / fmt::format("server{}", i);
        platform::ProcessSpec spec;
        spec.argv = {"sh", "-c", "exec \"$@\" " + c.redirections, "sh", "env"};
        for (const auto& e : standin_.env()) spec.argv.push_back(e);
        spec.argv.push_back(test_support::installer_binary());
        for (const auto& a : args_in(server, {"--exclude-zelk", "run", "--java", java.string()}))
            spec.argv.push_back(a);
        spec.stdin_mode = platform::Stdio::Null;
        spec.stdout_mode = platform::Stdio::Pipe;
        spec.stderr_mode = platform::Stdio::Pipe;
        const auto r = platform::run_process(spec);
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(listed_fds(server), c.fds);
        if (c.completion_shown) {
            EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
        }
    }
}

/// How this test process can run a shell in a mount namespace whose mounts cannot reach the
/// host's: the arguments before the shell, or none (with the reason in `why_not`).
std::optional<std::vector<std::string>> private_mount_namespace(std::string& why_not) {
    // A user namespace makes every mount it copies a slave of the host's: nothing mounted
    // inside travels back, wherever the test runs (also where "/" is no mount point).
    const std::vector<std::vector<std::string>> ways = {
        {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "unchanged"},
        {"unshare", "--mount", "--propagation", "private"},
    };
    for (const auto& way : ways) {
        platform::ProcessSpec probe;
        probe.argv = way;
        probe.argv.push_back("true");
        probe.stdin_mode = platform::Stdio::Null;
        probe.stdout_mode = platform::Stdio::Pipe;
        probe.stderr_mode = platform::Stdio::Pipe;
        try {
            const auto r = platform::run_process(probe);
            if (r.success()) return way;
            why_not += fmt::format("{}: {}", fmt::join(way, " "), r.err);
        } catch (const std::exception& e) {
            why_not += e.what();
        }
    }
    return std::nullopt;
}

// Where the null device cannot be opened, closed standard streams are the root directory,
// read-only, before the program opens anything: reads and writes fail on it at once, as on a
// closed stream, and nothing piles up in it while the server runs. A program that finds its
// output refused ends as it would have anyway. The device is made unusable by a socket bound
// over it, only in a mount namespace whose mounts cannot reach the host's.
TEST_F(CliServer, WithoutANullDeviceStandardStreamsAreADirectoryThatRefusesWrites) {
    const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fd-java";
    // The program installing into `server` and running it.
    const auto program = [&](const fs::path& server) {
        std::vector<std::string> argv = {"env"};
        for (const auto& e : standin_.env()) argv.push_back(e);
        argv.push_back(test_support::installer_binary());
        for (const auto& a : args_in(server, {"--exclude-zelk", "run", "--java", java.string()})) argv.push_back(a);
        return argv;
    };
    {
        SCOPED_TRACE("output and error given as the directory");
        platform::ProcessSpec spec;
        spec.argv = {"sh", "-c", "exec \"$@\" 1</ 2</", "sh"};
        for (const auto& a : program(dir_ / "given")) spec.argv.push_back(a);
        spec.stdin_mode = platform::Stdio::Null;
        const auto r = platform::run_process(spec);
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(listed_fds(dir_ / "given"), "0 -> /dev/null\n1 -> /\n2 -> /\n");
    }

    std::string why_not;
    const auto isolation = private_mount_namespace(why_not);
    if (!isolation) GTEST_SKIP() << "no mount namespace whose mounts cannot reach the host's: " << why_not;
    // A socket, which no one can open as a file (ENXIO).
    const fs::path socket_path = dir_ / "null-socket";
    {
        const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(s, 0) << std::strerror(errno);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ASSERT_LT(socket_path.string().size(), sizeof(address.sun_path));
        std::strcpy(address.sun_path, socket_path.c_str());
        const int bound = ::bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
        const int error = errno;
        ::close(s);
        ASSERT_EQ(bound, 0) << std::strerror(error);
    }
    // Checked once more inside: a shared mount there would carry the bind to the host.
    const std::string script = R"(
        if grep -q ' shared:' /proc/self/mountinfo; then echo "shared mounts" >&2; exit 77; fi
        mount --bind "$1" /dev/null || exit 78
        shift
        exec "$@" <&- >&- 2>&-
    )";
    platform::ProcessSpec spec;
    spec.argv = *isolation;
    for (const std::string a : {"sh", "-c", script.c_str(), "sh", socket_path.c_str()}) spec.argv.push_back(a);
    for (const auto& a : program(dir_ / "closed")) spec.argv.push_back(a);
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    const auto r = platform::run_process(spec);
    if (r.exit_code == 77) GTEST_SKIP() << "the namespace's mounts could reach the host's";
    if (r.exit_code == 78) GTEST_SKIP() << "no bind mount over /dev/null in the namespace: " << r.err;
    EXPECT_FALSE(r.signalled);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(listed_fds(dir_ / "closed"), "0 -> /\n1 -> /\n2 -> /\n");
}

TEST_F(CliServer, TheProgramEndsOnlyAfterTheServer) {
    fs::create_directories(server_);
    Fifo ready(server_ / "ready");
    Fifo stop(server_ / "stop");
    const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "blocking-java";

    platform::ProcessSpec spec;
    spec.argv = {"env"};
    for (const auto& e : standin_.env()) spec.argv.push_back(e);
    spec.argv.push_back(test_support::installer_binary());
    for (const auto& a : args({"--exclude-zelk", "run", "--java", java.string(), "--args=-Xmx1G  -Xms512M"}))
        spec.argv.push_back(a);
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto program = platform::Child::start(spec);

    ASSERT_EQ(ready.read_line(), "started");
    // The server runs: the program has done its work but stays (a process descriptor becomes
    // readable when the process ends; it must not within this generous look).
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, program.pid(), 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        EXPECT_EQ(::poll(&p, 1, 500), 0) << "the program ended while the server was still running";
        ::close(pidfd);
    } else {
        // A kernel or sandbox without process descriptors: this one check cannot be made.
        EXPECT_TRUE(errno == ENOSYS || errno == EPERM) << std::strerror(errno);
    }

    stop.write_line("stop");
    auto result = program.wait();
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_TRUE(result.out.starts_with(COMPLETION)) << result.out;
    EXPECT_TRUE(result.out.ends_with("server stopped\n")) << result.out;
    const std::string jar = (fs::canonical(server_) / "fabric-server-launch.jar").string();
    EXPECT_EQ(test_support::read_file(server_ / "fake-java-args"),
              "[-Xmx1G]\n[]\n[-Xms512M]\n[-jar]\n[" + jar + "]\n[nogui]\n");
}

// A link where a download goes (the game's archive, a library) is replaced by the download;
// the file it led to keeps its bytes, on this file system or another.
TEST_F(CliServer, ALinkAtADownloadIsReplacedAndWhatItLedToStaysAsItWas) {
    test_support::TempDir outside;
    std::optional<test_support::TempDir> away;
    std::vector<std::pair<std::string, fs::path>> places = {{"outside the target", outside.path()}};
    if (auto other = test_support::other_file_system_than(dir_.path())) {
        away.emplace(*other);
        places.emplace_back("on another file system", away->path());
    }
    for (std::size_t i = 0; i < places.size(); ++i) {
        const auto& [where, place] = places[i];
        SCOPED_TRACE(where);
        const fs::path server = dir_ / fmt::format("linked{}", i);
        test_support::write_file(place / "server.jar", "kept server");
        test_support::write_file(place / "lib.jar", "kept library");
        fs::create_directories(server / fs::path(LIB_FILE).parent_path());
        fs::create_symlink(place / "server.jar", server / "server.jar");
        fs::create_symlink(place / "lib.jar", server / LIB_FILE);

        auto r = test_support::run_installer(args_in(server, {"--exclude-zelk"}), standin_.env());
        EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
        for (const auto& [file, path] : {std::pair{std::string("server.jar"), SERVER_JAR_PATH}, {LIB_FILE, LIB_PATH}}) {
            EXPECT_FALSE(fs::is_symlink(fs::symlink_status(server / file))) << file;
            EXPECT_EQ(test_support::read_file(server / file), *standin_.served_body(path)) << file;
        }
        EXPECT_EQ(test_support::read_file(place / "server.jar"), "kept server");
        EXPECT_EQ(test_support::read_file(place / "lib.jar"), "kept library");
        EXPECT_EQ(test_support::listing(place), (std::vector<std::string>{"lib.jar", "server.jar"}));
        EXPECT_EQ(test_support::listing(server / fs::path(LIB_FILE).parent_path()),
                  std::vector<std::string>{"lib-1.0.jar"});
    }

    // A link that leads nowhere where the server directory should be is said in plain words.
    fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
    auto r = test_support::run_installer(args_in(dir_ / "dangling", {"--exclude-zelk"}), standin_.env());
    EXPECT_EQ(r.out,
              fmt::format("{}cannot create directory {}: it is a symbolic link to {}, which does not exist\n",
                          test_support::ERROR_PREFIX, (dir_ / "dangling").string(), (dir_ / "nowhere").string()));
    if (!away) GTEST_SKIP() << "no writable directory on another file system than " << dir_.path();
}

// Two programs install into one server directory at once: the second waits for the first one's
// lock and says so on its standard error (not a terminal), so while the first is held in its game
// archive download the second has asked for nothing of its own; once let go, both complete, one
// after the other, and leave no temporary.
TEST_F(CliServer, TwoInstallsIntoOneDirectoryAtOnceBothComplete) {
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        standin_.clear_log();
        standin_.hold(SERVER_JAR_PATH);
        std::vector<platform::Child> programs;
        programs.push_back(start(args({"--exclude-zelk"})));
        const bool first_waiting = standin_.wait_for_requests(SERVER_JAR_PATH, 1);
        // The second one's standard error goes to a pipe read here, line by line, while it runs.
        Fifo second_err(dir_ / fmt::format("second-err-{}", round));
        platform::ProcessSpec second;
        second.argv = {"sh", "-c", "exec \"$@\" 2>\"$0\"", second_err.path().string(), "env"};
        for (const auto& e : standin_.env()) second.argv.push_back(e);
        second.argv.push_back(test_support::installer_binary());
        for (const auto& a : args({"--exclude-zelk"})) second.argv.push_back(a);
        second.stdin_mode = platform::Stdio::Null;
        second.stdout_mode = platform::Stdio::Pipe;
        programs.push_back(platform::Child::start(second));
        // Counted only once the second has said it waits: without the lock it would have asked
        // for the archive by then, and never say so.
        const std::string waiting =
            fmt::format("Waiting for another installation into {} to finish...", fs::canonical(server_).string());
        std::optional<std::string> line;
        while ((line = second_err.read_line()) && *line != waiting) {
        }
        const std::size_t asked = standin_.request_count(SERVER_JAR_PATH);
        standin_.release(SERVER_JAR_PATH);
        ASSERT_TRUE(first_waiting);
        EXPECT_EQ(line, waiting);
        EXPECT_EQ(asked, 1u) << "both installs wrote the folder at once";
        for (auto& program : programs) {
            auto r = program.wait();
            EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out << r.err;
        }
        EXPECT_EQ(standin_.request_count(SERVER_JAR_PATH), 2u);
        EXPECT_EQ(test_support::listing(server_),
                  (std::vector<std::string>{"fabric-server-launch.jar", "libraries", "server.jar"}));
    }
}

// The launch archive is what `run` takes for a finished install, so it comes last: an install
// stopped by a signal or failed while the game's archive downloads leaves none, and `run`
// installs again.
TEST_F(CliServer, AnInstallStoppedOrFailedBeforeItsEndLeavesNoLaunchArchive) {
    struct Case {
        std::string what;
        int signal;  // 0: the download fails
    };
    for (const auto& c : std::vector<Case>{{"SIGINT", SIGINT}, {"SIGTERM", SIGTERM}, {"a download error", 0}}) {
        SCOPED_TRACE(c.what);
        const fs::path server = dir_ / c.what;
        standin_.clear_log();
        if (c.signal != 0) {
            standin_.hold(SERVER_JAR_PATH);
            auto program = start(args_in(server, {}));
            const bool asked = standin_.wait_for_requests(SERVER_JAR_PATH, 1);
            program.kill(c.signal);
            standin_.release(SERVER_JAR_PATH);
            ASSERT_TRUE(asked);
            auto r = program.wait();
            EXPECT_TRUE(r.signalled) << r.out;
        } else {
            standin_.set_status(SERVER_JAR_PATH, 500, "<html>busy</html>");
            auto r = test_support::run_installer(args_in(server, {}), standin_.env());
            standin_.clear_behaviour();
            EXPECT_TRUE(r.out.starts_with(test_support::ERROR_PREFIX)) << r.out;
        }
        EXPECT_TRUE(fs::exists(server / LIB_FILE));
        EXPECT_FALSE(fs::exists(fs::symlink_status(server / "fabric-server-launch.jar")));
        EXPECT_FALSE(fs::exists(server / "server.jar"));

        standin_.clear_log();
        const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java";
        auto r = test_support::run_installer(args_in(server, {"run", "--java", java.string()}), standin_.env());
        EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
        EXPECT_EQ(standin_.request_count(SERVER_JAR_PATH), 1u);
        EXPECT_EQ(test_support::read_file(server / "server.jar"), *standin_.served_body(SERVER_JAR_PATH));
        EXPECT_TRUE(fs::exists(server / "fabric-server-launch.jar"));
        EXPECT_TRUE(fs::exists(server / "fake-java-args"));
    }
}

// SIGTERM, SIGHUP or SIGINT sent to the program alone while the server runs reaches the server
// once; the program ends after it, with the status of a program ended by that signal.
TEST_F(CliServer, ASignalToTheProgramIsPassedToTheServerWhichEndsFirst) {
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
        const std::string name = sigabbrev_np(signal);
        SCOPED_TRACE(name);
        const fs::path server = dir_ / name;
        fs::create_directories(server);
        Fifo ready(server / "ready");
        Fifo stop(server / "stop");
        auto program = start(args_in(server, {"--exclude-zelk", "run", "--java", SIGNAL_JAVA.string()}));
        ASSERT_EQ(ready.read_line(), "started");
        program.kill(signal);
        EXPECT_EQ(ready.read_line(), name);
        stop.write_line("exit");
        EXPECT_EQ(ready.read_line(), "parent=same") << "the program ended before the server";
        auto r = program.wait();
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.exit_code, 128 + signal) << r.out << r.err;
        EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
    }
}

/// The program started in a session of its own whose controlling terminal is a new
/// pseudo-terminal, as in a terminal window; its output goes to a log file. Killed if the test
/// leaves it running.
class OnTerminal {
public:
    OnTerminal(const std::vector<std::string>& arguments, const std::vector<std::string>& extra_env, fs::path log)
        : log_(std::move(log)) {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error(std::string("no pseudo-terminal: ") + std::strerror(errno));
        const std::string slave = ::ptsname(master_);
        // Everything the child needs is made before it is forked.
        std::vector<std::string> argv = {test_support::installer_binary()};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
        env.insert(env.end(), extra_env.begin(), extra_env.end());
        std::vector<char*> argp, envp;
        for (auto& a : argv) argp.push_back(a.data());
        for (auto& e : env) envp.push_back(e.data());
        argp.push_back(nullptr);
        envp.push_back(nullptr);
        const std::string log_text = log_.string();

        pid_ = ::fork();
        if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
        if (pid_ == 0) {
            ::setsid();
            const int tty = ::open(slave.c_str(), O_RDWR);
            const int out = ::open(log_text.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (tty < 0 || out < 0 || ::ioctl(tty, TIOCSCTTY, 0) != 0) ::_exit(126);
            ::dup2(tty, 0);
            ::dup2(out, 1);
            ::dup2(out, 2);
            ::execve(argp[0], argp.data(), envp.data());
            ::_exit(127);
        }
    }
    OnTerminal(const OnTerminal&) = delete;
    OnTerminal& operator=(const OnTerminal&) = delete;
    ~OnTerminal() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            wait();
        }
        ::close(master_);
    }

    pid_t pid() const { return pid_; }
    /// Types `key` on the terminal.
    bool type(char key) const { return ::write(master_, &key, 1) == 1; }
    /// Waits (a minute at most) until the program has taken `signal` off its pending signals.
    /// A second signal of one kind sent while the first still waits is merged into it: the
    /// program would see one signal, and the first one's sender.
    bool wait_until_taken(int signal) const {
        const auto bit = 1ULL << (signal - 1);
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (std::chrono::steady_clock::now() < give_up) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line))
                if (line.starts_with("ShdPnd:") && (std::stoull(line.substr(7), nullptr, 16) & bit) == 0) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    /// Waits for the program's end and gives its wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        return status;
    }
    std::string log() const { return test_support::read_file(log_); }

private:
    fs::path log_;
    int master_ = -1;
    pid_t pid_ = -1;
};

// A key at the terminal sends its signal to the whole foreground process group, the server
// included: the program does not send it a second time. A signal sent to the program alone
// afterwards still reaches the server, once, after the terminal's. A Ctrl-C ends the program
// with the status of the signal it passed on; a Ctrl-\ (SIGQUIT, after which Java prints its
// threads and runs on) ends nothing, and the server's clean exit is the program's status 0.
TEST_F(CliServer, AKeyAtTheTerminalReachesTheServerOnce) {
    struct Case {
        std::string name;
        char key;                // the terminal's interrupt or quit character
        std::string key_signal;  // as the server names it
        bool wait_until_taken;   // the next signal is of the same kind
        int alone;               // sent to the program alone afterwards
        std::string alone_name;
        int status;
    };
    const std::vector<Case> cases = {
        {"Ctrl-C", '\x03', "INT", false, SIGTERM, "TERM", 128 + SIGTERM},
        {"Ctrl-backslash", '\x1c', "QUIT", true, SIGQUIT, "QUIT", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path server = dir_ / c.name;
        fs::create_directories(server);
        Fifo ready(server / "ready");
        Fifo stop(server / "stop");
        OnTerminal program(args_in(server, {"--exclude-zelk", "run", "--java", SIGNAL_JAVA.string()}), standin_.env(),
                           dir_ / (c.name + ".log"));

        ASSERT_EQ(ready.read_line(), "started") << program.log();
        ASSERT_TRUE(program.type(c.key));
        EXPECT_EQ(ready.read_line(), c.key_signal);
        // The server has the terminal's signal; the program, on a busy machine, may not have it
        // yet, and a second one of its kind sent meanwhile would merge into it.
        if (c.wait_until_taken) {
            ASSERT_TRUE(program.wait_until_taken(c.alone));
        }
        stop.write_line("wait");
        ::kill(program.pid(), c.alone);
        // A second signal of the terminal's, passed on by the program, would come first.
        EXPECT_EQ(ready.read_line(), c.alone_name) << program.log();
        stop.write_line("exit");
        EXPECT_EQ(ready.read_line(), "parent=same") << "the program ended before the server";
        const int status = program.wait();
        ASSERT_TRUE(WIFEXITED(status)) << program.log();
        EXPECT_EQ(WEXITSTATUS(status), c.status) << program.log();
    }
}

// `run` ends with the server's status: N when it exited with N, 128 + N when signal N ended it,
// also when Java itself cannot start the server.
TEST_F(CliServer, RunEndsWithTheServersStatus) {
    const fs::path exit_java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "exit-java";
    struct Case {
        std::string java;  // empty: the real one
        std::string args;
        int status;
    };
    const std::vector<Case> cases = {
        {exit_java.string(), "0", 0},
        {exit_java.string(), "3", 3},
        {exit_java.string(), "1", 1},
        {exit_java.string(), "255", 255},
        {exit_java.string(), "kill-KILL", 137},
        {exit_java.string(), "kill-SEGV", 128 + SIGSEGV},
        {"", "-Xmx1x", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.java + " " + c.args);
        std::vector<std::string> tail = {"--exclude-zelk", "run", "--args=" + c.args};
        if (!c.java.empty()) tail.insert(tail.end(), {"--java", c.java});
        auto r = test_support::run_installer(args(tail), standin_.env());
        EXPECT_FALSE(r.signalled);
        EXPECT_EQ(r.exit_code, c.status) << r.out << r.err;
        EXPECT_EQ(r.out.find(test_support::ERROR_PREFIX), std::string::npos) << r.out;
    }
}

}  // namespace
