// Client installs through the real program where folders rename differently: file systems that
// refuse rename flags (FUSE, the NFS client) or cannot rename a lower layer's folder (an
// overlay), played by a preloaded shim and, as root, on real bindfs and overlay mounts; and an
// install killed at each step of the replacement.
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <link.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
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

// The fixed name of the record of `name`'s replacement, and the name of the folder it names
// (empty when there is no record).
std::string record_name(const std::string& name) { return "." + name + ".set-aside-record"; }

std::string recorded(const fs::path& versions, const std::string& name) {
    std::string content = read_file(versions / record_name(name));
    if (!content.empty() && content.back() == '\n') content.pop_back();
    return content;
}

// Every file under `root` by its path below it, with its content; folders as "/".
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> entries;
    if (!fs::exists(root)) return entries;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        entries[fs::relative(it->path(), root).string()] = it->is_directory() ? "/" : read_file(it->path());
    return entries;
}

// What stands at `path`, told apart by kind: a folder's files, a file's content, a link's target.
std::string described(const fs::path& path) {
    const fs::file_status status = fs::symlink_status(path);
    switch (status.type()) {
        case fs::file_type::directory: {
            std::string all = "folder:";
            for (const auto& [name, content] : tree(path)) all += fmt::format(" {}={}", name, content);
            return all;
        }
        case fs::file_type::regular:
            return "file: " + read_file(path);
        case fs::file_type::symlink:
            return "link: " + fs::read_symlink(path).string();
        case fs::file_type::fifo:
            return "fifo";
        case fs::file_type::not_found:
            return "missing";
        default:
            return "other";
    }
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
    // `env` ("NAME=value"); a hang ends in a kill long after any install here. Run by root, the
    // program drops to an unprivileged user when `unprivileged`, so that permissions hold.
    std::vector<std::string> argv(const fs::path& game, const std::vector<std::string>& env,
                                  bool unprivileged = false) const {
        std::vector<std::string> all = {"timeout", "--signal=KILL", "120"};
        if (unprivileged && ::geteuid() == 0)
            all.insert(all.end(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"});
        all.push_back("env");
        for (const auto& e : standin_.env()) all.push_back(e);
        all.insert(all.end(), env.begin(), env.end());
        all.insert(all.end(), {test_support::installer_binary(), "client", "-m", "1.9.4", "-d", game.string(),
                               "--loader-version", "0.31.4", "--exclude-zelk"});
        return all;
    }

    platform::ProcessResult run(const fs::path& game, const std::vector<std::string>& env,
                                bool unprivileged = false) const {
        return platform::run_process(captured(argv(game, env, unprivileged)));
    }

    // The shim preloaded, playing `mode` ("refuse", "cross"), with `more` settings.
    static std::vector<std::string> shim(const std::string& mode, std::vector<std::string> more = {}) {
        more.insert(more.begin(), {"LD_PRELOAD=" + preloaded(), "VALDRUN_SHIM_RENAME=" + mode});
        return more;
    }

    // The shim, behind the AddressSanitizer runtime where that is a library of its own (g++'s):
    // the program, built as this test is, refuses to start unless that runtime comes first.
    static std::string preloaded() {
        std::string runtime;
        ::dl_iterate_phdr(
            [](struct dl_phdr_info* info, std::size_t, void* found) {
                const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
                if (name.find("/libasan.so") == std::string_view::npos) return 0;
                *static_cast<std::string*>(found) = std::string(name);
                return 1;
            },
            &runtime);
        return runtime.empty() ? std::string(VALDRUN_RENAME_SHIM) : runtime + ":" + VALDRUN_RENAME_SHIM;
    }

    // Both version folders as the install writes them, the user's own version untouched and
    // nothing else in the versions folder.
    // Where the versions folder cannot be listed, the temporaries of a killed run stay: nothing
    // can find them there.
    void expect_installed(const fs::path& game, bool listable = true) const {
        std::vector<std::string> names = listing(game / "versions");
        if (!listable) std::erase_if(names, [](const std::string& name) { return name.ends_with(".part"); });
        EXPECT_EQ(names, (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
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
// no temporary or record stays; where it cannot be put back either, the error says where it is,
// its record stays, and the next install puts it back before anything else and completes.
TEST_F(CliFileSystems, AFailedReplacementPutsTheOldFolderBackOrSaysWhereItIs) {
    test_support::TempDir dir;
    const fs::path game = dir / "game";
    old_install(game);
    const fs::path versions = game / "versions";
    const fs::path vanilla = versions / VANILLA_DIR;
    // The new vanilla folder's temporary, never the record's.
    const std::string NEW_FOLDER = "*/." + VANILLA_DIR + ".????????????????.part";

    auto r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=" + NEW_FOLDER}));
    EXPECT_EQ(r.out, fmt::format("{}failed to replace {}: Input/output error\n", ERROR_PREFIX, vanilla.string()));
    EXPECT_EQ(listing(versions), (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(vanilla), old_vanilla());

    r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=" + NEW_FOLDER + ":*.set-aside"}));
    const std::string aside = recorded(versions, VANILLA_DIR);
    ASSERT_EQ(aside.size(), VANILLA_DIR.size() + 28) << aside;
    EXPECT_EQ(aside.substr(0, VANILLA_DIR.size() + 2), "." + VANILLA_DIR + ".");
    EXPECT_EQ(r.out, fmt::format("{}failed to replace {}: Input/output error; the old folder could not be put back "
                                 "(Input/output error) and is now {}\n",
                                 ERROR_PREFIX, vanilla.string(), (versions / aside).string()));
    EXPECT_EQ(listing(versions), (std::vector<std::string>{aside, record_name(VANILLA_DIR), LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(versions / aside), old_vanilla());

    // Once more failing: the set-aside folder is put back first, then set aside again and back.
    r = run(game, shim("refuse", {"VALDRUN_SHIM_FAIL_FROM=" + NEW_FOLDER}));
    EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
    EXPECT_EQ(listing(versions), (std::vector<std::string>{VANILLA_DIR, LOADER_DIR, "my-own"}));
    EXPECT_EQ(tree(vanilla), old_vanilla());

    r = run(game, shim("refuse"));
    EXPECT_EQ(r.out, COMPLETION) << r.err;
    expect_installed(game);
}

// What the user keeps at a name beside a version folder that the replacement uses (a folder, a
// file, a link or a FIFO) is never put back, renamed in or removed. At the plain set-aside name
// every install completes around it, with the version folder there or missing, whether or not
// renames take flags. At the record's name, an install that needs the record (flags refused and
// an old folder to set aside) fails naming it before anything moves; every other completes.
TEST_F(CliFileSystems, TheUsersEntriesAtTheSetAsideNamesAreLeftAlone) {
    struct Kind {
        std::string what;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Kind> kinds = {
        {"a folder", [](const fs::path& at) { write_file(at / "notes.txt", "the user's notes"); }},
        {"a file", [](const fs::path& at) { write_file(at, "the user's file"); }},
        {"a link", [](const fs::path& at) { fs::create_symlink("my-own", at); }},
        {"a FIFO", [](const fs::path& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }}};
    for (const Kind& kind : kinds) {
        for (const std::string& name : {"." + VANILLA_DIR + ".set-aside", record_name(VANILLA_DIR)}) {
            for (const bool over_old : {true, false}) {
                for (const std::string mode : {"", "refuse"}) {
                    SCOPED_TRACE(fmt::format("{} at {}, {}, {}", kind.what, name,
                                             over_old ? "over an old install" : "fresh",
                                             mode.empty() ? "renames take flags" : "flags refused"));
                    test_support::TempDir dir;
                    const fs::path game = dir / "game";
                    const fs::path versions = game / "versions";
                    write_file(versions / "my-own/my-own.json", "the user's");
                    write_file(game / "launcher_profiles.json", R"({"profiles":{}})");
                    if (over_old) old_install(game);
                    kind.make(versions / name);
                    const std::string before = described(versions / name);

                    auto r = run(game, mode.empty() ? std::vector<std::string>{} : shim(mode));
                    std::vector<std::string> expected = {VANILLA_DIR, LOADER_DIR, "my-own", name};
                    std::sort(expected.begin(), expected.end());
                    EXPECT_EQ(listing(versions), expected);
                    if (name == record_name(VANILLA_DIR) && over_old && !mode.empty()) {
                        EXPECT_EQ(r.out, fmt::format("{}failed to replace {}: {} is in the way\n", ERROR_PREFIX,
                                                     (versions / VANILLA_DIR).string(), (versions / name).string()));
                        EXPECT_EQ(tree(versions / VANILLA_DIR), old_vanilla());
                        EXPECT_EQ(tree(versions / LOADER_DIR), old_loader());
                    } else {
                        EXPECT_EQ(r.out, COMPLETION) << r.err;
                        EXPECT_EQ(tree(versions / VANILLA_DIR), new_vanilla_);
                        EXPECT_EQ(tree(versions / LOADER_DIR), new_loader_);
                    }
                    EXPECT_EQ(described(versions / name), before);
                    EXPECT_EQ(read_file(versions / "my-own/my-own.json"), "the user's");
                }
            }
        }
    }
}

// A kill right after each rename, removal or flush of an install where flags are refused: no
// step leaves a version folder missing without its old content whole in the folder its record
// names, nothing is set aside without a record, the user's own version stays, and the next
// install completes with only the new folders. One kill falls between each record and the
// rename it names. The same where the versions folder cannot be listed (0333, as a user), so
// that a record is found only by its fixed name.
TEST_F(CliFileSystems, AKillAtAnyStepOfTheReplacementLosesNothing) {
    for (const bool listable : {true, false}) {
        SCOPED_TRACE(listable ? "a versions folder that can be listed" : "a versions folder that cannot be listed");
        int completed_at = 0;
        std::set<std::string> recorded_before_rename;
        for (int step = 1; step <= 300 && completed_at == 0; ++step) {
            SCOPED_TRACE(fmt::format("killed after step {}", step));
            test_support::TempDir dir;
            const fs::path game = dir / "game";
            const fs::path versions = game / "versions";
            old_install(game);
            if (!listable && ::geteuid() == 0) test_support::give_away(dir.path(), 65534);
            auto install = [&](const std::vector<std::string>& env) {
                if (!listable) fs::permissions(versions, fs::perms(0333));
                auto result = run(game, shim("refuse", env), !listable);
                fs::permissions(versions, fs::perms(0755));
                return result;
            };
            auto r = install({fmt::format("VALDRUN_SHIM_KILL_AFTER={}", step)});
            if (!r.signalled) {
                ASSERT_EQ(r.out, COMPLETION) << r.err;
                completed_at = step;
            }
            std::set<std::string> known = {VANILLA_DIR, LOADER_DIR, "my-own"};
            for (const auto& [name, old] :
                 {std::pair{VANILLA_DIR, old_vanilla()}, std::pair{LOADER_DIR, old_loader()}}) {
                SCOPED_TRACE(name);
                const fs::path target = versions / name;
                const std::string aside = recorded(versions, name);
                if (!aside.empty()) known.insert({record_name(name), aside});
                const auto now = tree(target);
                if (fs::exists(target)) {
                    EXPECT_TRUE(now == old || now == (name == VANILLA_DIR ? new_vanilla_ : new_loader_));
                    if (!aside.empty() && !fs::exists(versions / aside) && now == old)
                        recorded_before_rename.insert(name);
                } else {
                    ASSERT_FALSE(aside.empty()) << "the old folder is lost";
                    EXPECT_EQ(tree(versions / aside), old) << "the old folder is lost";
                }
            }
            for (const std::string& entry : listing(versions))
                EXPECT_TRUE(known.count(entry) == 1 || entry.ends_with(".part")) << entry << " is set aside unrecorded";
            EXPECT_EQ(read_file(versions / "my-own/my-own.json"), "the user's");

            r = install({});
            EXPECT_EQ(r.out, COMPLETION) << r.err;
            expect_installed(game, listable);
        }
        EXPECT_GT(completed_at, 5) << "the install was never killed half-way";
        EXPECT_EQ(recorded_before_rename, (std::set<std::string>{VANILLA_DIR, LOADER_DIR}))
            << "no kill fell between a record and its rename";
    }
}

// The ways to a mount namespace whose mounts cannot reach the host's, tried in turn: a private
// one (root, where "/" is a mount point), then one inside a user namespace, where the host's
// shared mounts arrive as slaves (any user the kernel allows one to). In a chroot neither can be
// made: "/" is no mount point there, and the kernel refuses a user namespace.
const std::vector<std::vector<std::string>> ISOLATED = {
    {"unshare", "--mount", "--propagation", "private", "--"},
    {"unshare", "--user", "--map-root-user", "--mount", "--propagation", "unchanged", "--"}};

// The first of `ISOLATED` that works here, or why none does.
std::pair<std::optional<std::vector<std::string>>, std::string> isolated_mounts() {
    std::string reasons;
    for (const auto& way : ISOLATED) {
        std::vector<std::string> probe = way;
        probe.push_back("true");
        const auto r = platform::run_process(captured(probe));
        if (r.exit_code == 0) return {way, ""};
        reasons += fmt::format("{}: {}", fmt::join(way, " "), r.err);
    }
    return {std::nullopt, reasons};
}

// FUSE and an overlay for real: a bindfs mount, and an overlay whose lower layer holds the old
// install, each on a tmpfs of a mount namespace of its own that cannot reach the host's, so that
// no mount outlives the test or is seen outside it. A fresh install and a second one complete on
// both and leave only the new folders. On bindfs, an install stopped with the old folder set
// aside is put back first by the next one, and a user's folder at the old set-aside name stays.
TEST_F(CliFileSystems, InstallsOnBindfsAndOnAnOverlaysLowerLayer) {
    if (!fs::exists("/dev/fuse")) GTEST_SKIP() << "no /dev/fuse on this machine";
    const auto [isolated, why_not] = isolated_mounts();
    if (!isolated) GTEST_SKIP() << "no mount namespace here can be kept from the host's mounts: " << why_not;
    test_support::TempDir dir;
    const fs::path root = dir / "mounts";
    fs::create_directories(root);
    // The game folders are filled inside the namespace; each install's output, then a listing
    // of its versions folder with contents, is printed. A mount the kernel refuses there ends
    // the script with 90 and up.
    const std::string script = R"(set -u
root=$1; overlay_options=$2; shift 2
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
mount -t overlay overlay -o "lowerdir=$root/lower,upperdir=$root/upper,workdir=$root/work$overlay_options" "$root/merged" || exit 92
for game in fuse merged; do
  for round in 1 2; do
    echo "== $game $round"
    "$@" client -m 1.9.4 -d "$root/$game" --loader-version 0.31.4 --exclude-zelk 2>&1
  done
  if [ "$game" = fuse ]; then
    v="$root/fuse/versions"
    mv "$v/1.9.4-gen1" "$v/.1.9.4-gen1.0123456789abcdef.set-aside"
    printf '.1.9.4-gen1.0123456789abcdef.set-aside\n' > "$v/.1.9.4-gen1.set-aside-record"
    mkdir "$v/.1.9.4-gen1.set-aside" && printf "the user's" > "$v/.1.9.4-gen1.set-aside/notes.txt"
    echo "== $game stopped"
    "$@" client -m 1.9.4 -d "$root/$game" --loader-version 0.31.4 --exclude-zelk 2>/dev/null
  fi
  echo "== $game versions"
  (cd "$root/$game/versions" && find . -type f | LC_ALL=C sort | while read -r f; do echo "$f"; cat "$f"; echo; done)
done
)";
    std::vector<std::string> all = {"timeout", "--signal=KILL", "300"};
    all.insert(all.end(), isolated->begin(), isolated->end());
    // Inside a user namespace the overlay keeps its own marks in "user." attributes: "trusted."
    // ones may not be set there, and without them a lower layer's folder cannot be removed.
    const bool in_user_namespace = std::find(isolated->begin(), isolated->end(), "--user") != isolated->end();
    all.insert(all.end(), {"sh", "-c", script, "sh", root.string(), in_user_namespace ? ",userxattr" : "", "env"});
    for (const auto& e : standin_.env()) all.push_back(e);
    all.push_back(test_support::installer_binary());
    auto r = platform::run_process(captured(all));
    if (r.exit_code >= 90 && r.exit_code <= 92)
        GTEST_SKIP() << "a mount the test needs is refused in its namespace (status " << r.exit_code << "): " << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;

    std::string files;
    for (const auto& [name, content] : new_vanilla_) files += fmt::format("./{}/{}\n{}\n", VANILLA_DIR, name, content);
    for (const auto& [name, content] : new_loader_) files += fmt::format("./{}/{}\n{}\n", LOADER_DIR, name, content);
    files += "./my-own/my-own.json\nthe user's\n";
    const std::string expected = fmt::format(
        "== fuse 1\n{0}== fuse 2\n{0}== fuse stopped\n{0}== fuse versions\n"
        "./.1.9.4-gen1.set-aside/notes.txt\nthe user's\n{1}"
        "== merged 1\n{0}== merged 2\n{0}== merged versions\n{1}",
        COMPLETION, files);
    EXPECT_EQ(r.out, expected) << r.err;
    EXPECT_EQ(listing(root), std::vector<std::string>{}) << "a mount outlived its namespace";
}

}  // namespace
