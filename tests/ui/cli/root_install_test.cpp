// Root installs through the real program into folders that another user owns: folders are made
// where the kernel finds them, as for that user, and while the install writes, nothing it made
// lets that user turn its writes elsewhere.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::captured;
using test_support::read_file;
using test_support::write_file;

constexpr uid_t USER = 65534;
const std::string INSTANCE = "Valdrun Gen1 Fabric 1.9.4";

// Runs the installer with the stand-in's addresses in `cwd`; as `USER` when `as_user`. A hang
// ends in a kill after a bound far beyond any install here.
platform::ProcessResult run(const test_support::StandIn& standin, const fs::path& cwd,
                            const std::vector<std::string>& args, bool as_user = false) {
    std::vector<std::string> argv = {"timeout", "--signal=KILL", "120"};
    if (as_user) argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    argv.push_back("env");
    for (const auto& e : standin.env()) argv.push_back(e);
    argv.push_back(test_support::installer_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    platform::ProcessSpec spec = captured(std::move(argv));
    spec.working_dir = cwd;
    return platform::run_process(spec);
}

// Gives `root` and everything below it to `USER`, links included.
void give_away(const fs::path& root) {
    ASSERT_EQ(::lchown(root.c_str(), USER, USER), 0);
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        ASSERT_EQ(::lchown(it->path().c_str(), USER, USER), 0) << it->path();
}

// Every entry under `root`, links not followed, by its path below it: its type, owner, mode and,
// for a file, its content.
std::map<std::string, std::string> snapshot(const fs::path& root, bool with_content = true) {
    std::map<std::string, std::string> entries;
    auto describe = [&](const fs::path& path) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0) return std::string("gone");
        const char* type = S_ISDIR(info.st_mode) ? "dir" : S_ISLNK(info.st_mode) ? "link" : "file";
        if (!with_content) return std::string(type);
        return fmt::format("{} {}:{} {:o} {}", type, info.st_uid, info.st_gid, info.st_mode & 07777,
                           S_ISREG(info.st_mode) ? read_file(path) : "");
    };
    entries["."] = describe(root);
    if (!fs::is_directory(fs::symlink_status(root))) return entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries[fs::relative(it->path(), root).string()] = describe(it->path());
    return entries;
}

class CliRootInstall : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "only a root install changes owners";
    }

    test_support::StandIn standin_;
};

// "link/.." in the folder given is where the kernel takes it, the folder above the link's
// target, for root as for any user: each row ends with the same status and the same folders,
// run as root and as another user, and the installation is in the expected place.
TEST_F(CliRootInstall, FoldersAreMadeWhereTheKernelFindsThem) {
    struct Row {
        std::string what;
        std::vector<std::string> args;
        bool versions_there;  // the game folder behind the link has a versions folder already
        std::string installed;
    };
    const std::vector<Row> rows = {
        {"server through a link",
         {"server", "-m", "1.9.4", "-d", "link/../s"},
         false,
         "real/s/fabric-server-launch.jar"},
        {"client through a link", {"client", "-m", "1.9.4", "-d", "link/../g"}, false, "real/g/versions/1.9.4-gen1"},
        {"client through a link, versions there",
         {"client", "-m", "1.9.4", "-d", "link/../g"},
         true,
         "real/g/versions/1.9.4-gen1"},
        {"instance folder through a link",
         {"prism", "-m", "1.9.4", "-d", "link/../p", "-z", "false"},
         false,
         "real/p/" + INSTANCE + "/mmc-pack.json"},
        {"instance archive through a link",
         {"prism", "-m", "1.9.4", "-d", "link/../p"},
         false,
         "real/p/" + INSTANCE + ".zip"},
        {"server below a missing folder",
         {"server", "-m", "1.9.4", "-d", "a/../s"},
         false,
         "s/fabric-server-launch.jar"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::map<bool, std::pair<int, std::map<std::string, std::string>>> outcome;
        for (const bool as_user : {false, true}) {
            test_support::TempDir dir;
            fs::create_directories(dir / "real/sub");
            fs::create_directory_symlink("real/sub", dir / "link");
            write_file(dir / "real/g/launcher_profiles.json", R"({"profiles":{}})");
            if (row.versions_there) fs::create_directory(dir / "real/g/versions");
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            if (as_user) give_away(dir.path());
            auto r = run(standin_, dir.path(), row.args, as_user);
            EXPECT_EQ(r.exit_code, 0) << (as_user ? "as the user: " : "as root: ") << r.out << r.err;
            EXPECT_TRUE(fs::exists(dir / row.installed)) << (as_user ? "as the user" : "as root");
            outcome[as_user] = {r.exit_code, snapshot(dir.path(), false)};
        }
        EXPECT_EQ(outcome[false], outcome[true]);
    }
}

// A process of the folder's owner that plants links, over and over, at the names the install
// writes inside the folders it makes, pointing at a file and a folder of root's outside. Only
// async-signal-safe calls run in the child: the test process has threads.
class Planter {
public:
    Planter(const std::vector<std::pair<fs::path, fs::path>>& links) {
        for (const auto& [at, to] : links) names_.push_back({at.string(), to.string()});
        pid_ = ::fork();
        if (pid_ == 0) plant();
    }
    ~Planter() { stop(); }
    Planter(const Planter&) = delete;
    Planter& operator=(const Planter&) = delete;

    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }

private:
    [[noreturn]] void plant() {
        if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setgid, USER) != 0 ||
            ::syscall(SYS_setuid, USER) != 0)
            ::_exit(1);
        // Bounded in count and time, should the test never stop it.
        struct timespec start {};
        ::clock_gettime(CLOCK_MONOTONIC, &start);
        for (long round = 0; round < 50'000'000; ++round) {
            for (const auto& [at, to] : names_) ::symlink(to.c_str(), at.c_str());
            struct timespec now {};
            if (round % 1024 == 0 && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 && now.tv_sec - start.tv_sec > 120)
                break;
        }
        ::_exit(0);
    }

    std::vector<std::pair<std::string, std::string>> names_;
    pid_t pid_ = -1;
};

// Root installs into a folder of another user while that user plants links inside the folders
// the install makes: the file and folder of root's that the links point at are unchanged after
// every run, in content, owner, mode and entries.
TEST_F(CliRootInstall, LinksPlantedWhileItRunsTurnNoWriteElsewhere) {
    struct Target {
        std::string what;
        std::vector<std::string> args;          // the folder follows
        std::string output;                     // the folder given, below the user's folder
        std::vector<std::string> file_links;    // below the user's folder, to the victim file
        std::vector<std::string> folder_links;  // to the victim folder
    };
    const std::string inst = "user/" + INSTANCE;
    const std::vector<Target> targets = {
        {"instance folder",
         {"prism", "-m", "1.9.4", "-z", "false"},
         "user",
         {inst + "/mmc-pack.json", inst + "/instance.cfg", inst + "/valdrun.png"},
         {inst + "/patches"}},
        {"instance archive", {"prism", "-m", "1.9.4"}, "user/out", {"user/out/" + INSTANCE + ".zip"}, {}},
        {"server",
         {"server", "-m", "1.9.4"},
         "user",
         {},
         {"user/libraries/net", "user/libraries/org", "user/libraries/net/fabricmc", "user/libraries/org/ow2",
          "user/libraries/net/valdrunmc"}},
        {"client",
         {"client", "-m", "1.9.4"},
         "user",
         {},
         {"user/versions/1.9.4-gen1", "user/versions/fabric-loader-0.31.4-1.9.4"}},
    };
    constexpr int RUNS = 10;
    for (const auto& target : targets) {
        SCOPED_TRACE(target.what);
        int changed = 0;
        int failed = 0;
        for (int run_number = 0; run_number < RUNS; ++run_number) {
            test_support::TempDir dir;
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            write_file(dir / "victim/file", "root's own");
            write_file(dir / "victim/folder/kept", "root's own too");
            write_file(dir / "user/launcher_profiles.json", R"({"profiles":{}})");
            give_away(dir / "user");
            const auto before = snapshot(dir / "victim");
            std::vector<std::pair<fs::path, fs::path>> links;
            for (const auto& at : target.file_links) links.emplace_back(dir / at, dir / "victim/file");
            for (const auto& at : target.folder_links) links.emplace_back(dir / at, dir / "victim/folder");
            Planter planter(links);
            std::vector<std::string> args = target.args;
            args.insert(args.end(), {"-d", (dir / target.output).string()});
            auto r = run(standin_, dir.path(), args);
            planter.stop();
            if (r.exit_code != 0) ++failed;
            if (snapshot(dir / "victim") != before) ++changed;
        }
        EXPECT_EQ(changed, 0) << "of " << RUNS << " runs";
        EXPECT_EQ(failed, 0) << "of " << RUNS << " runs";
    }
}

}  // namespace
