// Client installs through the real program where folders rename differently: file systems that
// refuse rename flags (FUSE, the NFS client) or cannot rename a lower layer's folder (an
// overlay), played by a preloaded shim and, as root, on real bindfs and overlay mounts; and an
// install killed at each step of the replacement.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::captured;
using test_support::COMPLETION;
using test_support::ERROR_PREFIX;
using test_support::listing;
using test_support::read_file;
using test_support::write_file;

const std::string VANILLA_DIR = "1.9.4-gen1";
const std::string LOADER_DIR = "fabric-loader-0.31.4-1.9.4";
const std::string SET_ASIDE = "." + VANILLA_DIR + ".set-aside";

// Every file under `root` by its path below it, with its content; folders as "/".
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(root)) return entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : read_file(it->path());
    return entries;
}

std::map<std::string, std::string> old_vanilla() {
    return {{VANILLA_DIR + ".json", R"({"id":"old vanilla"})"},
            {VANILLA_DIR + ".jar", "the launcher's client archive"},
            {"natives", "/"},
            {"natives/liblwjgl.so", "natives"}};
}

std::map<std::string, std::string> old_loader() { return {{LOADER_DIR + ".json", R"({"id":"old loader"})"}}; }

// A game folder with an earlier install of both version folders, a version of the user's own
// beside them, and a profiles file.
void old_install(const fs::path& game) {
    for (const auto& [name, content] : old_vanilla())
        if (content != "/") write_file(game / "versions" / VANILLA_DIR / name, content);
    for (const auto& [name, content] : old_loader()) write_file(game / "versions" / LOADER_DIR / name, content);
    write_file(game / "versions/my-own/my-own.json", "the user's");
    write_file(game / "launcher_profiles.json", R"({"profiles":{}})");
}

class CliFileSystems : public ::testing::Test {
protected:
    void SetUp() override {
        // What the install writes where renames behave: what every other install must match.
        test_support::TempDir reference;
        write_file(reference / "launcher_profiles.json", R"({"profiles":{}})");
        auto r = run(reference.path(), {});
        ASSERT_EQ(r.out, COMPLETION) << r.err;
        new_vanilla_ = tree(reference / ("versions/" + VANILLA_DIR));
        new_loader_ = tree(reference / ("versions/" + LOADER_DIR));
        ASSERT_FALSE(new_vanilla_.empty());
    }

    // The argument vector of a client install into `game` with the stand-in's addresses and
    // `env` ("NAME=value"); a hang ends in a kill long after any install here.
    std::vector<std::string> argv(const fs::path& game, const std::vector<std::string>& env) const {
        std::vector<std::string> all = {"timeout", "--signal=KILL", "120", "env"};
        for (const auto& e : standin_.env()) all.push_back(e);
        all.insert(all.end(), env.begin(), env.end());
        all.insert(all.end(), {test_support::installer_binary(), "client", "-m", "1.9.4", "-d", game.string(),
                               "--loader-version", "0.31.4", "--exclude-zelk"});
        return all;
    }

    platform::ProcessResult run(const fs::path& game, const std::vector<std::string>& env) const {
        return platform::run_process(captured(argv(game, env)));
    }

    // The shim preloaded, playing `mode` ("refuse", "cross"), with `more` settings.
    static std::vector<std::string> shim(const std::string& mode, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"LD_PRELOAD=" VALDRUN_RENAME_SHIM, "VALDRUN_SHIM_RENAME=" + mode});
        return more;
    }

    // Both version folders as the install writes them, the user's own version untouched and
    // nothing else in the versions folder.
    void expect_installed(const fs::path& game) const {
        EXPECT_EQ(listing(game / "versions"), (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
        EXPECT_EQ(tree(game / "versions" / VANILLA_DIR), new_vanilla_);
        EXPECT_EQ(tree(game / "versions" / LOADER_DIR), new_loader_);
        EXPECT_EQ(read_file(game / "versions/my-own/my-own.json"), "the user's");
    }

    test_support::StandIn standin_;
    std::map<std::string, std::string> new_vanilla_;
    std::map<std::string, std::string> new_loader_;
};

// Where rename flags are refused (EINVAL, as FUSE and the NFS client answer) or the exchange
// gives EXDEV (an overlay's lower layer), a fresh install and one over an old install complete
// and leave only the new folders.
TEST_F(CliFileSystems, VersionFoldersAreReplacedWhereRenamesDiffer) {
    struct Case {
        std::string what;
        std::string mode;
        bool over_old;
    };
    for (const auto& c : std::vector<Case>{{"flags refused, fresh", "refuse", false},
                                           {"flags refused, over an old install", "refuse", true},
                                           {"exchange across layers, fresh", "cross", false},
                                           {"exchange across layers, over an old install", "cross", true}}) {
        SCOPED_TRACE(c.what);
        test_support::TempDir dir;
        const fs::path game = dir / "game";
        write_file(game / "versions/my-own/my-own.json", "the user's");
        write_file(game / "launcher_profiles.json", R"({"profiles":{}})");
        if (c.over_old) old_install(game);
        auto r = run(game, shim(c.mode));
        EXPECT_EQ(r.out, COMPLETION) << r.err;
        expect_installed(game);
        r = run(game, shim(c.mode));
        EXPECT_EQ(r.out, COMPLETION) << r.err;
        expect_installed(game);
    }
}

// Where flags are refused and the new folder cannot be renamed in, the old one is put back and
// no temporary stays; where it cannot be put back either, the error says where it is, and the
// next install puts it back before anything else and completes.
TEST_F(CliFileSystems, AFailedReplacementPutsTheOldFolderBackOrSaysWhereItIs) {
    test_support::TempDir dir;
    const fs::path game = dir / "game";
    old_install(game);
    const fs::path vanilla = game / "versions" / VANILLA_DIR;

    auto r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=.part"}));
    EXPECT_EQ(r.out, fmt::format("{}failed to replace {}: Input/output error\n", ERROR_PREFIX, vanilla.string()));
    EXPECT_EQ(listing(game / "versions"), (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(vanilla), old_vanilla());

    r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=.part:.set-aside"}));
    EXPECT_EQ(r.out, fmt::format("{}failed to replace {}: Input/output error; the old folder could not be put back "
                                 "(Input/output error) and is now {}\n",
                                 ERROR_PREFIX, vanilla.string(), (game / "versions" / SET_ASIDE).string()));
    EXPECT_EQ(listing(game / "versions"), (std::vector<std::string>{SET_ASIDE, LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(game / "versions" / SET_ASIDE), old_vanilla());

    // Once more failing: the set-aside folder is put back first, then set aside again and back.
    r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=.part"}));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(listing(game / "versions"), (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(vanilla), old_vanilla());

    r = run(game, shim("refuse"));
    EXPECT_EQ(r.out, COMPLETION) << r.err;
    expect_installed(game);
}

// A kill right after each rename or removal of an install where flags are refused: no step
// leaves a version folder missing without its old content whole under the set-aside name, the
// user's own version stays, and the next install completes with only the new folders.
TEST_F(CliFileSystems, AKillAtAnyStepOfTheReplacementLosesNothing) {
    int completed_at = 0;
    for (int step = 1; step <= 200 && completed_at == 0; ++step) {
        SCOPED_TRACE(fmt::format("killed after step {}", step));
        test_support::TempDir dir;
        const fs::path game = dir / "game";
        old_install(game);
        auto r = run(game, shim("refuse", {fmt::format("VALDRUN_SHIM_KILL_AFTER={}", step)}));
        if (!r.signalled) {
            ASSERT_EQ(r.out, COMPLETION) << r.err;
            completed_at = step;
        }
        for (const auto& [name, old] : {std::pair{VANILLA_DIR, old_vanilla()}, std::pair{LOADER_DIR, old_loader()}}) {
            SCOPED_TRACE(name);
            const fs::path target = game / "versions" / name;
            const fs::path aside = game / "versions" / ("." + name + ".set-aside");
            const auto now = tree(target);
            if (fs::exists(target))
                EXPECT_TRUE(now == old || now == (name == VANILLA_DIR ? new_vanilla_ : new_loader_));
            else
                EXPECT_EQ(tree(aside), old) << "the old folder is lost";
        }
        EXPECT_EQ(read_file(game / "versions/my-own/my-own.json"), "the user's");

        r = run(game, shim("refuse"));
        EXPECT_EQ(r.out, COMPLETION) << r.err;
        expect_installed(game);
    }
    EXPECT_GT(completed_at, 5) << "the install was never killed half-way";
}

// As root with FUSE: a real bindfs mount, and an overlay whose lower layer holds the old install,
// each on a tmpfs of a mount namespace of its own so that no mount outlives the test. A fresh
// install and a second one complete on both and leave only the new folders.
TEST_F(CliFileSystems, InstallsOnBindfsAndOnAnOverlaysLowerLayer) {
    if (::geteuid() != 0) GTEST_SKIP() << "mounting file systems needs root";
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse on this machine";
    test_support::TempDir dir;
    const fs::path root = dir / "mounts";
    fs::create_directories(root);
    // The game folders are filled inside the namespace; each install's output, then a listing
    // of its versions folder with contents, is printed.
    const std::string script = R"(set -u
root=$1; shift
trap 'umount "$root/fuse" "$root/merged" 2>/dev/null; umount "$root" 2>/dev/null' EXIT
mount -t tmpfs valdrun-test "$root" || exit 90
mkdir -p "$root/source" "$root/fuse" "$root/lower" "$root/upper" "$root/work" "$root/merged"
for game in "$root/source" "$root/lower"; do
  printf '{"profiles":{}}' > "$game/launcher_profiles.json"
  mkdir -p "$game/versions/my-own" && printf "the user's" > "$game/versions/my-own/my-own.json"
done
mkdir -p "$root/lower/versions/1.9.4-gen1/natives" "$root/lower/versions/fabric-loader-0.31.4-1.9.4"
printf old > "$root/lower/versions/1.9.4-gen1/1.9.4-gen1.json"
printf old > "$root/lower/versions/1.9.4-gen1/natives/liblwjgl.so"
printf old > "$root/lower/versions/fabric-loader-0.31.4-1.9.4/fabric-loader-0.31.4-1.9.4.json"
bindfs "$root/source" "$root/fuse" || exit 91
mount -t overlay overlay -o "lowerdir=$root/lower,upperdir=$root/upper,workdir=$root/work" "$root/merged" || exit 92
for game in fuse merged; do
  for round in 1 2; do
    echo "== $game $round"
    "$@" client -m 1.9.4 -d "$root/$game" --loader-version 0.31.4 --exclude-zelk 2>&1
  done
  echo "== $game versions"
  (cd "$root/$game/versions" && find . -type f | LC_ALL=C sort | while read -r f; do echo "$f"; cat "$f"; echo; done)
done
)";
    std::vector<std::string> all = {
        "timeout", "--signal=KILL", "300", "unshare",     "-m", "--propagation", "private", "--", "sh",
        "-c",      script,          "sh",  root.string(), "env"};
    for (const auto& e : standin_.env()) all.push_back(e);
    all.push_back(test_support::installer_binary());
    auto r = platform::run_process(captured(all));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string files;
    for (const auto& [name, content] : new_vanilla_) files += fmt::format("./{}/{}\n{}\n", VANILLA_DIR, name, content);
    for (const auto& [name, content] : new_loader_) files += fmt::format("./{}/{}\n{}\n", LOADER_DIR, name, content);
    files += "./my-own/my-own.json\nthe user's\n";
    std::string expected;
    for (const std::string game : {"fuse", "merged"})
        expected +=
            fmt::format("== {} 1\n{}== {} 2\n{}== {} versions\n{}", game, COMPLETION, game, COMPLETION, game, files);
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(listing(root), std::vector<std::string>{}) << "a mount outlived its namespace";
}

}  // namespace
