// The installers through the real program against odd local files: a profiles file that cannot
// be used, names too long for the file system, FIFOs where files are read or written, and two
// client installs changing one profiles file at once.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "actions/client.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::captured;
using test_support::COMPLETION;
using test_support::ERROR_PREFIX;
using test_support::give_away;
using test_support::read_file;
using test_support::write_file;

const std::string LOADER_DIR = "fabric-loader-0.31.4-1.9.4";
const std::string LOADER_PROFILE_PATH = "/meta/v3/versions/fabric-loader/1.9.4/0.31.4/profile/json";
const std::string PROFILE_NAME = "Valdrun Gen1 Fabric 1.9.4";
const std::string OTHER_PROFILES = R"({"profiles":{"Other":{"name":"Other","lastVersionId":"1.9.4"}}})";

// Every entry under `root`, links not followed: its type, permission bits and content.
std::map<std::string, std::string> snapshot(const fs::path& root) {
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::file_status status = it->symlink_status();
        std::string entry = fmt::format("{:o} ", static_cast<unsigned>(status.permissions()));
        switch (status.type()) {
            case fs::file_type::regular:
                entry += "file " + read_file(it->path());
                break;
            case fs::file_type::symlink:
                entry += "link " + fs::read_symlink(it->path()).string();
                break;
            case fs::file_type::directory:
                entry += "directory";
                break;
            case fs::file_type::fifo:
                entry += "fifo";
                break;
            default:
                entry += "other";
        }
        entries[fs::relative(it->path(), root).string()] = entry;
    }
    return entries;
}

// The argument vector that runs the installer with the stand-in's addresses; a hang ends in a
// kill after a bound far beyond any install here. Run by root, the program drops to an
// unprivileged user when `unprivileged`, so that permissions hold as they do for a user.
std::vector<std::string> installer_argv(const test_support::StandIn& standin, const std::vector<std::string>& args,
                                        bool unprivileged = false) {
    std::vector<std::string> argv = {"timeout", "--signal=KILL", "120"};
    if (unprivileged && ::geteuid() == 0)
        argv.insert(argv.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
    argv.push_back("env");
    for (const auto& e : standin.env()) argv.push_back(e);
    argv.push_back(test_support::installer_binary());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

platform::ProcessResult run(const test_support::StandIn& standin, const std::vector<std::string>& args,
                            bool unprivileged = false) {
    return platform::run_process(captured(installer_argv(standin, args, unprivileged)));
}

std::string translated(const std::string& key) { return i18n::translate(key); }

std::string write_error(const fs::path& file, const std::string& reason) {
    return fmt::format("failed to write {}: {}", file.string(), reason);
}

class CliLocalFiles : public ::testing::Test {
protected:
    // A game directory with an earlier install of both version folders, the game's own
    // client archive and natives among them.
    static void old_install(const fs::path& game) {
        write_file(game / "versions/1.9.4-gen1/1.9.4-gen1.json", R"({"id":"old vanilla"})");
        write_file(game / "versions/1.9.4-gen1/1.9.4-gen1.jar", "the launcher's client archive");
        write_file(game / "versions/1.9.4-gen1/natives/liblwjgl.so", "natives");
        write_file(game / "versions" / LOADER_DIR / (LOADER_DIR + ".json"), R"({"id":"old loader"})");
    }

    // Serves the loader's launch description with `id` in place of its own.
    void serve_loader_id(const std::string& id) {
        json served = json::parse(*standin_.served_body(LOADER_PROFILE_PATH));
        served["id"] = id;
        standin_.put(LOADER_PROFILE_PATH, served.dump());
    }

    test_support::StandIn standin_;
};

// Every failure that the profiles file or the names can cause is found before anything is
// removed: the old version folders, the profiles file and everything else stay byte for byte.
TEST_F(CliLocalFiles, AClientInstallThatCannotFinishLeavesEverythingAsItWas) {
    const long name_max = [] {
        test_support::TempDir probe;
        return ::pathconf(probe.path().c_str(), _PC_NAME_MAX);
    }();
    ASSERT_GT(name_max, 0);
    const std::string long_id(static_cast<std::size_t>(name_max) + 45, 'l');
    const std::string id_without_room_for_json(static_cast<std::size_t>(name_max) - 3, 'j');
    const std::string read_error = translated("client.error.failed_to_read_launcher_profiles_json");
    const std::string parse_error = translated("client.error.failed_to_parse_launcher_profiles_json");

    struct Case {
        std::string what;
        std::function<void(const fs::path& game)> prepare;  // after the old install
        std::function<std::string(const fs::path& game)> error;
        std::optional<std::string> loader_id;  // served instead of the real one
    };
    auto fixed = [](std::string text) { return [text](const fs::path&) { return text; }; };
    auto profiles = [](std::string text) {
        return [text](const fs::path& game) { write_file(game / "launcher_profiles.json", text); };
    };
    const std::vector<Case> cases = {
        {"empty", profiles(""), fixed(parse_error), std::nullopt},
        {"white space only", profiles(" \n\t\r\n"), fixed(parse_error), std::nullopt},
        {"a top-level array", profiles(R"([{"profiles":{}}])"),
         fixed(translated("client.error.invalid_launcher_profiles_json")), std::nullopt},
        {"profiles an array", profiles(R"({"profiles":[]})"), fixed(translated("client.error.profiles_not_an_object")),
         std::nullopt},
        {"trailing garbage", profiles(OTHER_PROFILES + "}x"), fixed(parse_error), std::nullopt},
        {"UTF-16", profiles(std::string("\xff\xfe{\0}\0", 6)), fixed(read_error), std::nullopt},
        {"the profile not an object", profiles(R"({"profiles":{")" + PROFILE_NAME + R"(":[]}})"),
         fixed(i18n::translate("client.error.cannot_update_profile", {{"name", PROFILE_NAME}})), std::nullopt},
        {"a directory", [](const fs::path& game) { fs::create_directory(game / "launcher_profiles.json"); },
         fixed(read_error), std::nullopt},
        {"a dangling link",
         [](const fs::path& game) { fs::create_symlink("gone.json", game / "launcher_profiles.json"); },
         fixed(translated("client.error.could_not_find_launcher_profiles_json")), std::nullopt},
        {"a FIFO",
         [](const fs::path& game) { ASSERT_EQ(::mkfifo((game / "launcher_profiles.json").c_str(), 0644), 0); },
         fixed(read_error), std::nullopt},
        {"unreadable",
         [](const fs::path& game) {
             write_file(game / "launcher_profiles.json", OTHER_PROFILES);
             fs::permissions(game / "launcher_profiles.json", fs::perms::none);
         },
         fixed(read_error), std::nullopt},
        {"read-only",
         [](const fs::path& game) {
             write_file(game / "launcher_profiles.json", OTHER_PROFILES);
             fs::permissions(game / "launcher_profiles.json", fs::perms(0444));
         },
         [](const fs::path& game) { return write_error(game / "launcher_profiles.json", "Permission denied"); },
         std::nullopt},
        {"a read-only game directory",
         [](const fs::path& game) {
             write_file(game / "launcher_profiles.json", OTHER_PROFILES);
             fs::permissions(game, fs::perms(0555));
         },
         [](const fs::path& game) { return write_error(game / "launcher_profiles.json", "Permission denied"); },
         std::nullopt},
        {"a loader id too long", profiles(OTHER_PROFILES),
         fixed(fmt::format(R"(loader version folder "{}" cannot be a file name: it is {} bytes long, the file )"
                           "system allows {}",
                           long_id, long_id.size(), name_max)),
         long_id},
        {"a loader id without room for .json", profiles(OTHER_PROFILES),
         fixed(fmt::format(R"(loader version file "{}.json" cannot be a file name: it is {} bytes long, the file )"
                           "system allows {}",
                           id_without_room_for_json, id_without_room_for_json.size() + 5, name_max)),
         id_without_room_for_json},
        {"the loader id is the game's folder", profiles(OTHER_PROFILES),
         fixed(R"(loader version folder "1.9.4-gen1" cannot be the game version folder as well)"), "1.9.4-gen1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standin_.clear_behaviour();
        if (c.loader_id) serve_loader_id(*c.loader_id);
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        old_install(game);
        c.prepare(game);
        if (::geteuid() == 0) give_away(dir.path(), 65534);
        const auto before = snapshot(dir.path());

        auto r = run(standin_, {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4"}, true);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, ERROR_PREFIX + c.error(game) + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
        fs::permissions(game, fs::perms(0755));  // for the removal of the directory
    }
}

// Without a profile to write, the profiles file is not looked at: a FIFO there is no obstacle.
TEST_F(CliLocalFiles, WithoutAProfileAFifoProfilesFileIsNotOpened) {
    test_support::TempDir dir;
    const fs::path game = dir / ".minecraft";
    old_install(game);
    ASSERT_EQ(::mkfifo((game / "launcher_profiles.json").c_str(), 0644), 0);
    auto r = run(standin_, {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4",
                            "--exclude-zelk", "-p", "false"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_FALSE(fs::exists(game / "versions/1.9.4-gen1/1.9.4-gen1.jar"));
    EXPECT_TRUE(fs::is_fifo(game / "launcher_profiles.json"));
}

// A FIFO where a server install or run reads or puts a file: the program ends, the install
// completes, and a regular file stands there afterwards.
TEST_F(CliLocalFiles, AFifoInAServerDirectoryNeverHangs) {
    const std::vector<std::string> places = {
        "server.jar",
        "libraries/org/ow2/asm/asm/9.71/asm-9.71.jar",
        "libraries/net/fabricmc/fabric-loader/0.31.4/fabric-loader-0.31.4.jar",
        "fabric-server-launch.jar",
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place);
        test_support::TempDir dir;
        const fs::path server = dir / "srv";
        fs::create_directories((server / place).parent_path());
        ASSERT_EQ(::mkfifo((server / place).c_str(), 0644), 0);
        auto r = run(standin_,
                     {"server", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", server.string(), "--exclude-zelk"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
        EXPECT_TRUE(fs::is_regular_file(server / place));
    }

    // `run` reads the launch archive to learn whether the server is installed; a FIFO there
    // means it is not.
    test_support::TempDir dir;
    const fs::path server = dir / "srv";
    fs::create_directories(server);
    ASSERT_EQ(::mkfifo((server / "fabric-server-launch.jar").c_str(), 0644), 0);
    const fs::path java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java";
    auto r = run(standin_, {"server", "-m", "1.9.4", "--loader-version", "0.31.4", "-d", server.string(),
                            "--exclude-zelk", "run", "--java", java.string()});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(r.out.starts_with(COMPLETION)) << r.out;
    const std::string jar = (fs::canonical(server) / "fabric-server-launch.jar").string();
    EXPECT_EQ(read_file(server / "fake-java-args"), "[-jar]\n[" + jar + "]\n[nogui]\n");
}

// A FIFO where the instance archive or directory goes: the program ends.
TEST_F(CliLocalFiles, AFifoWhereAnInstanceGoesNeverHangs) {
    test_support::TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "Valdrun Gen1 Fabric 1.9.4.zip").c_str(), 0644), 0);
    auto r = run(standin_, {"prism", "-m", "1.9.4", "-d", dir.path().string(), "--exclude-zelk"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_TRUE(fs::is_regular_file(dir / "Valdrun Gen1 Fabric 1.9.4.zip"));

    ASSERT_EQ(::mkfifo((dir / "Valdrun Gen1 Fabric 1.9.4").c_str(), 0644), 0);
    r = run(standin_, {"prism", "-m", "1.9.4", "-d", dir.path().string(), "--exclude-zelk", "-z", "false"});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_EQ(r.out, ERROR_PREFIX + "Instance already exists\n");
    EXPECT_TRUE(fs::is_fifo(dir / "Valdrun Gen1 Fabric 1.9.4"));
}

// Two client installs of different game versions into one game directory at the same time,
// as separate processes: each keeps its profile, in every trial.
TEST_F(CliLocalFiles, TwoClientInstallsAtOnceKeepBothProfiles) {
    for (int trial = 0; trial < 12; ++trial) {
        SCOPED_TRACE(trial);
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        write_file(game / "launcher_profiles.json", OTHER_PROFILES);
        std::vector<platform::Child> installs;
        for (const std::string version : {"1.9.4", "1.8.9"})
            installs.push_back(platform::Child::start(
                captured(installer_argv(standin_, {"client", "-m", version, "-d", game.string(), "--loader-version",
                                                   "0.31.4", "--exclude-zelk"}))));
        for (auto& install : installs) {
            auto r = install.wait();
            EXPECT_EQ(r.exit_code, 0) << r.err;
            EXPECT_EQ(r.out, COMPLETION);
        }
        const json document = json::parse(read_file(game / "launcher_profiles.json"));
        EXPECT_EQ(document["profiles"]["Other"]["lastVersionId"], "1.9.4");
        for (const std::string version : {"1.9.4", "1.8.9"})
            EXPECT_EQ(document["profiles"]["Valdrun Gen1 Fabric " + version]["lastVersionId"],
                      "fabric-loader-0.31.4-" + version)
                << document["profiles"].dump().substr(0, 300);
    }
}

// Sets or clears the inode flag `flag` (immutable, append-only) of `path`; false when this
// process or the file system cannot.
bool set_inode_flag(const fs::path& path, int flag, bool on) {
    const files::Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    int flags = 0;
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | flag : flags & ~flag;
    return ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// A profiles file (or its folder), the versions folder or a version folder that is immutable or
// append-only stops even root: the install finds out before anything is removed or made, says
// which flag of which file or folder stands in the way, and changes nothing, not even a
// temporary file or folder.
TEST_F(CliLocalFiles, AnImmutableOrAppendOnlyProfilesFileOrFolderChangesNothing) {
    if (::geteuid() != 0) GTEST_SKIP() << "setting the immutable and append-only flags needs root";
    struct Case {
        std::string what;
        std::string profiles;  // the profiles file's name
        std::string flagged;   // below the game folder
        int flag;
        std::function<std::string(const fs::path& game)> error;
    };
    const std::vector<Case> cases = {
        {"an immutable profiles file", "launcher_profiles.json", "launcher_profiles.json", FS_IMMUTABLE_FL,
         [](const fs::path& game) { return write_error(game / "launcher_profiles.json", "the file is immutable"); }},
        {"an append-only profiles file", "launcher_profiles.json", "launcher_profiles.json", FS_APPEND_FL,
         [](const fs::path& game) { return write_error(game / "launcher_profiles.json", "the file is append-only"); }},
        {"an immutable Store profiles file", "launcher_profiles_microsoft_store.json",
         "launcher_profiles_microsoft_store.json", FS_IMMUTABLE_FL,
         [](const fs::path& game) {
             return write_error(game / "launcher_profiles_microsoft_store.json", "the file is immutable");
         }},
        {"an append-only game folder", "launcher_profiles.json", ".", FS_APPEND_FL,
         [](const fs::path& game) {
             return write_error(game / "launcher_profiles.json",
                                fmt::format("its folder {} is append-only", fs::canonical(game).string()));
         }},
        {"an immutable game folder", "launcher_profiles.json", ".", FS_IMMUTABLE_FL,
         [](const fs::path& game) {
             return write_error(game / "launcher_profiles.json",
                                fmt::format("its folder {} is immutable", fs::canonical(game).string()));
         }},
        {"an append-only versions folder", "launcher_profiles.json", "versions", FS_APPEND_FL,
         [](const fs::path& game) {
             return fmt::format("failed to write {}: the folder is append-only", (game / "versions").string());
         }},
        {"an immutable versions folder", "launcher_profiles.json", "versions", FS_IMMUTABLE_FL,
         [](const fs::path& game) {
             return fmt::format("failed to write {}: the folder is immutable", (game / "versions").string());
         }},
        {"an immutable version folder", "launcher_profiles.json", "versions/1.9.4-gen1", FS_IMMUTABLE_FL,
         [](const fs::path& game) {
             return fmt::format("failed to replace {}: the folder is immutable",
                                (game / "versions/1.9.4-gen1").string());
         }},
        {"an append-only loader version folder", "launcher_profiles.json", "versions/" + LOADER_DIR, FS_APPEND_FL,
         [](const fs::path& game) {
             return fmt::format("failed to replace {}: the folder is append-only",
                                (game / "versions" / LOADER_DIR).string());
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        old_install(game);
        write_file(game / c.profiles, OTHER_PROFILES);
        const fs::path flagged = game / c.flagged;
        if (!set_inode_flag(flagged, c.flag, true)) GTEST_SKIP() << "this file system keeps no such flags";
        struct Clear {
            fs::path path;
            int flag;
            ~Clear() { set_inode_flag(path, flag, false); }
        } clear{flagged, c.flag};
        const auto before = snapshot(dir.path());

        auto r = run(standin_, {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4"});
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(r.out, ERROR_PREFIX + c.error(game) + "\n");
        EXPECT_EQ(snapshot(dir.path()), before);
    }
}

// Another user's leftover temporary in a shared sticky folder cannot be removed: it is skipped,
// and the install goes on.
TEST_F(CliLocalFiles, AnotherUsersLeftoverNeverStopsAnInstall) {
    if (::geteuid() != 0) GTEST_SKIP() << "a leftover of another user needs root to make";
    test_support::TempDir dir;
    const fs::path shared = dir / "shared";
    fs::create_directories(shared);
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);
    const fs::path leftover = shared / ".Valdrun Gen1 Fabric 1.9.4.zip.0123456789abcdef.part";
    write_file(leftover, "root's");

    auto r = run(standin_, {"prism", "-m", "1.9.4", "-d", shared.string(), "--exclude-zelk"}, true);
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_TRUE(fs::is_regular_file(shared / "Valdrun Gen1 Fabric 1.9.4.zip"));
    EXPECT_EQ(read_file(leftover), "root's");
}

}  // namespace

namespace {

// A folder that can be written but not read cannot be opened for its lock: the install goes on
// without one, saying so as for a file system without locks, and completes.
TEST_F(CliLocalFiles, AFolderThatCanBeWrittenButNotReadIsInstalledIntoWithoutALock) {
    struct Case {
        std::string what;
        std::string folder;  // below the game folder
        unsigned mode;
        bool profile;
    };
    for (const auto& c : std::vector<Case>{{"the game folder", ".", 0311, true},
                                           {"the versions folder", "versions", 0333, false},
                                           {"the versions folder, with a profile", "versions", 0333, true}}) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        old_install(game);
        write_file(game / "launcher_profiles.json", OTHER_PROFILES);
        if (::geteuid() == 0) give_away(dir.path(), 65534);
        const fs::path folder = game / c.folder;
        fs::permissions(folder, fs::perms(c.mode));

        auto r = run(standin_,
                     {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4", "--exclude-zelk",
                      "-p", c.profile ? "true" : "false"},
                     true);
        fs::permissions(folder, fs::perms(0755));
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        EXPECT_EQ(r.out, COMPLETION);
        EXPECT_NE(r.err.find(fmt::format("Going on without a lock on {}", fs::canonical(folder).string())),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(test_support::listing(game / "versions"), (std::vector<std::string>{"1.9.4-gen1", LOADER_DIR}));
        EXPECT_EQ(test_support::listing(game / "versions/1.9.4-gen1"), std::vector<std::string>{"1.9.4-gen1.json"});
        EXPECT_EQ(json::parse(read_file(game / "launcher_profiles.json"))["profiles"].contains(PROFILE_NAME),
                  c.profile);
    }
}

// Root installing into a user's game folder leaves the user's files theirs: the profiles file
// and a replaced version folder keep their owner (a third one here, not the folder's), group and
// mode, and new folders and files belong to the folder's owner. An instance, made where nothing
// stood, is the output folder's owner's too.
TEST_F(CliLocalFiles, ARootInstallLeavesTheUsersFilesTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root installs give files away";
    constexpr uid_t USER = 65534;
    constexpr uid_t THIRD = 1234;
    // What under `root` is not the user's, by path below it, with its owner and group.
    auto not_the_users = [](const fs::path& root) {
        std::map<std::string, std::string> others;
        auto note = [&](const fs::path& path) {
            struct stat info {};
            if (::lstat(path.c_str(), &info) != 0)
                others[fs::relative(path, root).string()] = "gone";
            else if (info.st_uid != USER || info.st_gid != USER)
                others[fs::relative(path, root).string()] = fmt::format("{}:{}", info.st_uid, info.st_gid);
        };
        note(root);
        for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
            note(it->path());
        return others;
    };
    struct Case {
        std::string what;
        bool over_old;
    };
    for (const auto& c : std::vector<Case>{{"fresh", false}, {"over an old install", true}}) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        if (c.over_old) old_install(game);
        write_file(game / "launcher_profiles.json", OTHER_PROFILES);
        give_away(game, USER);
        ASSERT_EQ(::chmod((game / "launcher_profiles.json").c_str(), 0640), 0);
        std::map<std::string, std::string> third = {{"launcher_profiles.json", "1234:1234"}};
        if (c.over_old) third["versions/1.9.4-gen1"] = "1234:1234";
        for (const auto& [name, owner] : third) ASSERT_EQ(::lchown((game / name).c_str(), THIRD, THIRD), 0) << name;

        auto r = run(standin_, {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4"});
        EXPECT_EQ(r.out, COMPLETION) << r.err;
        EXPECT_EQ(not_the_users(game), third);
        struct stat profiles {};
        ASSERT_EQ(::stat((game / "launcher_profiles.json").c_str(), &profiles), 0);
        EXPECT_EQ(profiles.st_mode & 07777, 0640u);
        EXPECT_TRUE(fs::exists(game / "versions" / LOADER_DIR / "zelk.jar"));

        const fs::path instances = dir / "instances";
        fs::create_directories(instances);
        give_away(instances, USER);
        for (const std::string zip : {"false", "true"}) {
            r = run(standin_, {"prism", "-m", "1.9.4", "-d", instances.string(), "--generate-zip", zip});
            EXPECT_EQ(r.out, COMPLETION) << r.err;
        }
        EXPECT_EQ(not_the_users(instances), (std::map<std::string, std::string>{}));
        EXPECT_EQ(test_support::listing(instances),
                  (std::vector<std::string>{"Valdrun Gen1 Fabric 1.9.4", "Valdrun Gen1 Fabric 1.9.4.zip"}));
    }
}

// A version folder that is replaced keeps its mode, whoever runs the install: 0700 stays 0700,
// also in a versions folder whose set-group-ID bit new folders inherit.
TEST_F(CliLocalFiles, AReplacedVersionFolderKeepsItsMode) {
    struct Case {
        std::string what;
        bool as_user;
        unsigned versions_mode;
    };
    for (const auto& c : std::vector<Case>{{"as the test's user", false, 0755},
                                           {"as the test's user, set-group-ID versions", false, 02775},
                                           {"as an unprivileged user run by root", true, 0755}}) {
        SCOPED_TRACE(c.what);
        if (c.as_user && ::geteuid() != 0) continue;  // only root can run the install as someone else
        test_support::TempDir dir;
        const fs::path game = dir / ".minecraft";
        old_install(game);
        write_file(game / "launcher_profiles.json", OTHER_PROFILES);
        if (c.as_user) {
            ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
            give_away(game, 65534);
        }
        ASSERT_EQ(::chmod((game / "versions").c_str(), c.versions_mode), 0);
        ASSERT_EQ(::chmod((game / "versions/1.9.4-gen1").c_str(), 0700), 0);

        auto r = run(standin_,
                     {"client", "-m", "1.9.4", "-d", game.string(), "--loader-version", "0.31.4", "--exclude-zelk"},
                     c.as_user);
        EXPECT_EQ(r.out, COMPLETION) << r.err;
        EXPECT_FALSE(fs::exists(game / "versions/1.9.4-gen1/1.9.4-gen1.jar")) << "the folder was not replaced";
        struct stat info {};
        ASSERT_EQ(::stat((game / "versions/1.9.4-gen1").c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0700u);
    }
}

}  // namespace
