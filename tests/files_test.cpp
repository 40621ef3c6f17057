#include "files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "errors.hpp"
#include "support/temp_dir.hpp"
#include "text.hpp"

namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

using test_support::listing;

fs::perms less_umask(unsigned mode) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return fs::perms(mode & ~mask);
}

// The mode of an existing file survives its replacement, through a followed link too; a new file
// gets the mode asked for less the file-creation mask.
TEST(Files, ReplaceAtomicallyKeepsTheModeOfAnExistingFile) {
    struct Case {
        std::string what;
        std::optional<unsigned> old_mode;  // none: no file yet
        bool through_link;
        unsigned new_mode;
        fs::perms expected;
    };
    for (const auto& c : std::vector<Case>{
             {"private file", 0600, false, 0666, fs::perms(0600)},
             {"executable file", 0750, false, 0644, fs::perms(0750)},
             {"file behind a link", 0640, true, 0666, fs::perms(0640)},
             {"new file", std::nullopt, false, 0644, less_umask(0644)},
         }) {
        TempDir dir;
        const fs::path real = dir / "real.json";
        const fs::path named = c.through_link ? dir / "link.json" : real;
        if (c.old_mode) {
            write_file(real, "old");
            fs::permissions(real, fs::perms(*c.old_mode));
        }
        if (c.through_link) fs::create_symlink("real.json", named);
        // Only the launcher's profiles are written through their link, by resolving it first.
        files::replace_atomically(c.through_link ? files::followed(named) : named, "new", c.new_mode);
        EXPECT_EQ(read_file(real), "new") << c.what;
        EXPECT_EQ(fs::status(real).permissions(), c.expected) << c.what;
        if (c.through_link) {
            EXPECT_TRUE(fs::is_symlink(named)) << c.what;
        }
        EXPECT_EQ(listing(dir.path()).size(), c.through_link ? 2u : 1u) << c.what << ": no temporary file left";
    }
}

// A process killed mid-write leaves its temporary beside the target; the next write of the
// same target clears it, and only it.
TEST(Files, TheNextWriteRemovesWhatAKilledWriteLeftBeside) {
    struct Case {
        std::string name;
        bool removed;
    };
    const std::vector<Case> cases = {
        {".x.json.0123456789abcdef.part", true},
        {".x.json.fedcba9876543210.part.Ab12Cd", true},  // libzip's own temporary of a part
        {".x.json.0123456789abcdef.part.Ab12C", false},
        {".x.json.0123456789ABCDEF.part", false},
        {".x.json.0123456789abcde.part", false},
        {".x.json.0123456789abcdef.partial", false},
        {".y.json.0123456789abcdef.part", false},  // another target's
        {"x.json.0123456789abcdef.part", false},
        {".x.json.bak", false},
        {"x.json.Ab12Cd", false},
    };
    TempDir dir;
    for (const auto& c : cases) write_file(dir / c.name, "left");
    write_file(dir / ".x.json.00000000000000fe.part/inside", "left");  // a folder's leftover goes too
    // Neither a file nor a folder: stays, and the write goes on.
    ASSERT_EQ(::mkfifo((dir / ".x.json.00000000000000ff.part").c_str(), 0644), 0);

    std::vector<std::string> expected = {".x.json.00000000000000ff.part", "x.json"};
    for (const auto& c : cases)
        if (!c.removed) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    files::replace_atomically(dir / "x.json", "new");
    EXPECT_EQ(read_file(dir / "x.json"), "new");
    EXPECT_EQ(listing(dir.path()), expected);
}

// A link where a download or archive goes is replaced by the new file; the file it led to,
// wherever it is, keeps its bytes, and no temporary is left on either side.
TEST(Files, ALinkAtTheTargetIsReplacedNeverWrittenThrough) {
    TempDir dir;
    TempDir outside;
    write_file(outside / "keep.jar", "kept");
    std::optional<TempDir> away;
    const auto other = test_support::other_file_system_than(dir.path());
    struct Case {
        std::string what;
        fs::path leads_to;  // empty: a link that leads nowhere
    };
    std::vector<Case> cases = {{"a link to a file outside", outside / "keep.jar"}, {"a link that leads nowhere", {}}};
    if (other) {
        away.emplace(*other);
        write_file(*away / "keep.jar", "kept");
        cases.push_back({"a link to a file on another file system", *away / "keep.jar"});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const fs::path target = dir / fmt::format("server{}.jar", i);
        fs::create_symlink(c.leads_to.empty() ? dir / "missing" : c.leads_to, target);
        files::replace_atomically(target, "new", 0644);
        EXPECT_FALSE(fs::is_symlink(fs::symlink_status(target)));
        EXPECT_EQ(read_file(target), "new");
        if (!c.leads_to.empty()) {
            EXPECT_EQ(read_file(c.leads_to), "kept");
            EXPECT_EQ(listing(c.leads_to.parent_path()), std::vector<std::string>{"keep.jar"});
        }
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(listing(dir.path()).size(), cases.size()) << "no temporary file left";
    if (!other) GTEST_SKIP() << "no writable directory on another file system than " << dir.path();
}

// Two writers of one target at once: the clean-up that each write begins with takes only
// leftovers, never the temporary that the other is still filling.
TEST(Files, AWriterKeepsItsTemporaryWhileAnotherWritesTheSameTarget) {
    TempDir dir;
    const fs::path target = dir / "lib.jar";
    files::Temporary mine = files::create_temporary_beside(target, 0644);
    files::write_all(mine.file, std::string_view("first"), target);
    write_file(dir / ".lib.jar.0123456789abcdef.part", "left by a killed writer");

    files::replace_atomically(target, "second", 0644);
    EXPECT_EQ(read_file(target), "second");
    EXPECT_TRUE(fs::exists(mine.path)) << "the other writer removed a live temporary";
    EXPECT_FALSE(fs::exists(dir / ".lib.jar.0123456789abcdef.part")) << "a leftover stays";

    files::replace_with(std::move(mine), target);
    EXPECT_EQ(read_file(target), "first");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"lib.jar"});
}

// A temporary's name fits wherever its target's does: the part of the target's name that it
// repeats is cut, never inside a character; leftovers of such names are found again.
TEST(Files, TemporariesFitEveryNameThatFits) {
    TempDir dir;
    const long limit = ::pathconf(dir.path().c_str(), _PC_NAME_MAX);
    ASSERT_GT(limit, 30);
    const auto max = static_cast<std::size_t>(limit);
    std::string wide;  // three-byte characters up to the limit, so that a cut falls inside one
    while (wide.size() + 3 <= max) wide += "\xe6\x97\xa5";
    for (const std::string& name : {std::string(max, 'a'), std::string(max - 19, 'b') + ".jar",
                                    std::string(max - 23, 'c'), wide, std::string("short.jar")}) {
        SCOPED_TRACE(name.size());
        const fs::path target = dir / name;
        const fs::path leftover = dir / files::temporary_name(name, max, 0x0123456789abcdef);
        write_file(leftover, "left");
        files::Temporary temporary = files::create_temporary_beside(target);
        const std::string made = temporary.path.filename().string();
        EXPECT_LE(made.size(), max);
        EXPECT_TRUE(text::is_valid_utf8(made)) << made;
        EXPECT_FALSE(fs::exists(leftover)) << "a leftover of the cut form stays";
        files::write_all(temporary.file, std::string_view("new"), target);
        files::replace_with(std::move(temporary), target);
        EXPECT_EQ(read_file(target), "new");
        fs::remove(target);
        EXPECT_TRUE(listing(dir.path()).empty());
    }
}

// A folder is written under a temporary name and then takes the old one's place whole; a
// folder left by a killed writer is cleaned like a file, one a live writer holds is not.
TEST(Files, AFolderIsReplacedWholeAndOnlyItsLeftoversGo) {
    TempDir dir;
    const fs::path target = dir / "1.8.9";
    write_file(target / "old.json", "old");
    write_file(dir / ".1.8.9.0123456789abcdef.part/half.json", "left by a killed writer");
    files::TemporaryDirectory live = files::create_temporary_directory_beside(target);
    EXPECT_FALSE(fs::exists(dir / ".1.8.9.0123456789abcdef.part"));

    files::TemporaryDirectory second = files::create_temporary_directory_beside(target);
    EXPECT_TRUE(fs::is_directory(live.path)) << "the clean-up took a live temporary folder";
    write_file(second.path / "new.json", "new");
    files::replace_directory_with(std::move(second), target);
    EXPECT_EQ(listing(target), std::vector<std::string>{"new.json"});

    // Where nothing stood before, the folder simply goes in.
    const fs::path fresh = dir / "fresh";
    files::TemporaryDirectory third = files::create_temporary_directory_beside(fresh);
    write_file(third.path / "a", "a");
    files::replace_directory_with(std::move(third), fresh);
    EXPECT_EQ(read_file(fresh / "a"), "a");

    files::discard_temporary_directory(live.path);
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"1.8.9", "fresh"}));
}

// A folder set aside by a replacement that was stopped is found by its record, whose name is
// fixed: the next run puts the folder the record names back where its target is missing,
// removes it where its target came in, and removes a record whose folder is gone. What no record
// names, and whatever stands at the record's name that is no record of the target, stays as it
// is. Neither is taken for a leftover; both names fit wherever the target's does.
TEST(Files, OnlyAFolderThatARecordNamesIsPutBackOrRemoved) {
    EXPECT_EQ(files::set_aside_name("1.9.4-gen1", 255, 0x0123456789abcdefULL),
              ".1.9.4-gen1.0123456789abcdef.set-aside");
    EXPECT_EQ(files::set_aside_record_name("1.9.4-gen1", 255), ".1.9.4-gen1.set-aside-record");
    const std::string a(250, 'a');
    const std::string b = std::string(249, 'a') + "b";
    EXPECT_EQ(files::set_aside_name(a, 255, 1).size(), 255u);
    EXPECT_EQ(files::set_aside_record_name(a, 255).size(), 255u);
    EXPECT_NE(files::set_aside_record_name(a, 255), files::set_aside_record_name(b, 255));
    // Never cut between the bytes of one character.
    const std::string long_name = std::string(31, 'x') + "\xc3\xa9\xc3\xa9";
    for (const std::string& cut :
         {files::set_aside_name(long_name, 60, 1), files::set_aside_record_name(long_name, 60)}) {
        EXPECT_LE(cut.size(), 60u);
        EXPECT_TRUE(text::is_valid_utf8(cut)) << cut;
    }

    const std::string ENTRY = files::set_aside_name("1.8.9", 255, 0xfeedULL);
    const std::string RECORD = files::set_aside_record_name("1.8.9", 255);
    struct Case {
        std::string what;
        bool target;                                // an old folder "1.8.9" with "new.json"
        std::function<void(const fs::path&)> make;  // what stands beside it
        std::vector<std::string> listing;           // of the folder afterwards
        std::string old_json;                       // of "1.8.9/old.json", "" when there is none
    };
    auto entry = [&](const fs::path& dir) { write_file(dir / ENTRY / "old.json", "old"); };
    auto record = [&](const std::string& content) {
        return [&, content](const fs::path& dir) { write_file(dir / RECORD, content); };
    };
    auto both = [&](const fs::path& dir) {
        entry(dir);
        write_file(dir / RECORD, ENTRY + "\n");
    };
    const std::vector<std::string> untouched_entry = {ENTRY, RECORD};
    for (const auto& c :
         std::vector<Case>{{"recorded, target missing: put back", false, both, {"1.8.9"}, "old"},
                           {"recorded, target there: removed", true, both, {"1.8.9"}, ""},
                           {"a record whose folder is gone: removed", true, record(ENTRY + "\n"), {"1.8.9"}, ""},
                           {"a folder at the set-aside name, no record", false, entry, {ENTRY}, ""},
                           {"a folder at the old set-aside name, no record",
                            false,
                            [](const fs::path& dir) { write_file(dir / ".1.8.9.set-aside/old.json", "old"); },
                            {".1.8.9.set-aside"},
                            ""},
                           {"a record of another name", false,
                            [&](const fs::path& dir) {
                                entry(dir);
                                write_file(dir / RECORD, files::set_aside_name("1.8.8", 255, 0xfeedULL) + "\n");
                            },
                            untouched_entry, ""},
                           {"a record that leads out",
                            true,
                            [&](const fs::path& dir) {
                                write_file(dir / "elsewhere/old.json", "old");
                                write_file(dir / RECORD, "../elsewhere\n");
                            },
                            {"1.8.9", RECORD, "elsewhere"},
                            ""},
                           {"a record without its newline", false,
                            [&](const fs::path& dir) {
                                entry(dir);
                                write_file(dir / RECORD, ENTRY);
                            },
                            untouched_entry, ""},
                           {"a folder at the record's name", false,
                            [&](const fs::path& dir) {
                                entry(dir);
                                write_file(dir / RECORD / "notes.txt", ENTRY + "\n");
                            },
                            untouched_entry, ""},
                           {"a link at the record's name",
                            false,
                            [&](const fs::path& dir) {
                                entry(dir);
                                write_file(dir / "note", ENTRY + "\n");
                                fs::create_symlink("note", dir / RECORD);
                            },
                            {ENTRY, RECORD, "note"},
                            ""},
                           {"a FIFO at the record's name", false,
                            [&](const fs::path& dir) {
                                entry(dir);
                                ASSERT_EQ(::mkfifo((dir / RECORD).c_str(), 0600), 0);
                            },
                            untouched_entry, ""}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const fs::path target = dir / "1.8.9";
        if (c.target) write_file(target / "new.json", "new");
        c.make(dir.path());
        files::remove_stale_temporaries(target);
        files::restore_set_aside(target);
        std::vector<std::string> expected = c.listing;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(listing(dir.path()), expected);
        if (c.target) {
            EXPECT_EQ(listing(target), std::vector<std::string>{"new.json"});
        }
        if (!c.old_json.empty()) {
            EXPECT_EQ(read_file(target / "old.json"), c.old_json);
        }
        if (fs::exists(dir / ENTRY)) {
            EXPECT_EQ(read_file(dir / ENTRY / "old.json"), "old");
        }
    }

    // A record that a live replacement holds locked is that replacement's to finish.
    TempDir dir;
    both(dir.path());
    files::Descriptor held(::open((dir / RECORD).c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
    files::restore_set_aside(dir / "1.8.9");
    EXPECT_EQ(listing(dir.path()), untouched_entry);
    held = files::Descriptor();
    files::restore_set_aside(dir / "1.8.9");
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"1.8.9"});
}

// Failures name the file the user asked for, never the hidden temporary; a link that leads
// nowhere where a directory should be is said so.
TEST(Files, FailuresNameTheUsersPathInPlainWords) {
    TempDir dir;
    fs::create_directory(dir / "server.jar");  // a directory cannot be replaced by a file
    try {
        files::replace_atomically(dir / "server.jar", "new");
        ADD_FAILURE() << "a directory was replaced";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message().find(".part"), std::string::npos) << e.message();
        EXPECT_NE(e.message().find((dir / "server.jar").string()), std::string::npos) << e.message();
    }
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"server.jar"});

    fs::create_symlink(dir / "gone", dir / "libraries");
    try {
        files::create_parent_directories(dir / "libraries" / "a" / "b.jar");
        ADD_FAILURE() << "directories were made through a link that leads nowhere";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(),
                  fmt::format("cannot create directory {}: it is a symbolic link to {}, which does not exist",
                              (dir / "libraries").string(), (dir / "gone").string()));
    }
}

// Only a regular file is read, through a link too; whatever else sits at the name is refused
// at once, a FIFO without a writer and a device included, and never opened for long.
TEST(Files, ReadsOnlyRegularFiles) {
    TempDir dir;
    write_file(dir / "plain", "content\n");
    fs::create_symlink("plain", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    fs::create_symlink("fifo", dir / "link-to-fifo");
    fs::create_directory(dir / "directory");
    fs::create_symlink("missing", dir / "dangling");
    struct Case {
        fs::path path;
        std::optional<std::string> content;  // none: refused with `reason`
        std::string reason;
    };
    const std::vector<Case> cases = {
        {dir / "plain", "content\n", ""},
        {dir / "link", "content\n", ""},
        {dir / "fifo", std::nullopt, "not a regular file"},
        {dir / "link-to-fifo", std::nullopt, "not a regular file"},
        {dir / "directory", std::nullopt, "not a regular file"},
        {"/dev/null", std::nullopt, "not a regular file"},
        {dir / "dangling", std::nullopt, "No such file or directory"},
        {dir / "missing", std::nullopt, "No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        try {
            const std::string text = files::read_regular_file(c.path);
            EXPECT_EQ(std::optional<std::string>(text), c.content);
        } catch (const errors::InstallerError& e) {
            EXPECT_FALSE(c.content);
            EXPECT_EQ(e.message(), "failed to open " + c.path.string() + ": " + c.reason);
        }
    }
}

// The directory lock keeps a second holder out; the wait is bounded and the error names the
// directory; once the first holder lets go, the next one gets it.
TEST(Files, DirectoryLockIsExclusiveAndItsWaitIsBounded) {
    TempDir dir;
    files::Descriptor first = files::lock_directory(dir.path(), std::chrono::milliseconds(0));
    ASSERT_TRUE(first);
    try {
        files::lock_directory(dir.path(), std::chrono::milliseconds(50));
        ADD_FAILURE() << "a second lock was granted";
    } catch (const errors::InstallerError& e) {
        EXPECT_TRUE(e.message().starts_with("could not lock " + dir.path().string() + ": ")) << e.message();
    }
    first = files::Descriptor();
    EXPECT_TRUE(files::lock_directory(dir.path(), std::chrono::milliseconds(0)));
}

}  // namespace

namespace {

uid_t owner_of(const fs::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 ? info.st_uid : static_cast<uid_t>(-1);
}

}  // namespace

// Run as root into another user's folder, folders that several downloads make at once beside
// each other are all the user's: none is made inside a parent that another thread has made but
// not yet given away or noted, whether they are given at once or kept until a handover.
TEST(Files, FoldersMadeAtOnceAsRootAreAllTheFolderOwners) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives folders away";
    for (const bool kept : {false, true}) {
        SCOPED_TRACE(kept ? "kept until the handover" : "given at once");
        test_support::TempDir dir;
        for (int round = 0; round < 200; ++round) {
            const std::filesystem::path base = dir / std::to_string(round);
            std::filesystem::create_directory(base);
            ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
            {
                std::optional<files::OwnerHandover> handover;
                if (kept) handover.emplace();
                std::vector<std::thread> threads;
                for (int i = 0; i < 8; ++i)
                    threads.emplace_back(
                        [&, i] { files::create_directories(base / "net" / std::to_string(i) / "lib"); });
                for (auto& t : threads) t.join();
                EXPECT_EQ(owner_of(base / "net/0/lib"), kept ? 0u : 65534u);
            }
            for (const auto& entry : std::filesystem::recursive_directory_iterator(base))
                EXPECT_EQ(owner_of(entry.path()), 65534u) << entry.path();
        }
    }
}

// While a handover is pending, the folders that root makes stay root's and a file is given away
// once complete; when the last handover ends, each folder is handed over, except one that is no
// longer at its name (moved away, or another folder or a link in its place): neither that one nor
// what stands there now changes owner.
TEST(Files, AHandoverGivesAwayOnlyTheFoldersStillWhereTheyWereMade) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root gives folders away";
    test_support::TempDir dir;
    const fs::path base = dir / "user";
    const fs::path victim = dir / "victim";
    fs::create_directories(base);
    fs::create_directories(victim);
    ASSERT_EQ(::chown(base.c_str(), 65534, 65534), 0);
    {
        files::OwnerHandover handover;
        {
            files::OwnerHandover inner;
            for (const char* made : {"kept/inner", "swapped/inner", "linked/inner"})
                files::create_directories(base / made);
            files::replace_atomically(base / "kept/inner/file", "complete");
        }
        for (const char* made : {"kept", "kept/inner", "swapped/inner", "linked"})
            EXPECT_EQ(owner_of(base / made), 0u) << made << " was given away before the last handover ended";
        EXPECT_EQ(owner_of(base / "kept/inner/file"), 65534u);
        fs::rename(base / "swapped/inner", base / "swapped/moved");
        fs::create_directory(base / "swapped/inner");
        fs::rename(base / "linked", base / "linked-moved");
        fs::create_directory_symlink(victim, base / "linked");
    }
    for (const char* given : {"kept", "kept/inner", "swapped"}) EXPECT_EQ(owner_of(base / given), 65534u) << given;
    for (const char* left : {"swapped/inner", "swapped/moved", "linked-moved", "linked-moved/inner"})
        EXPECT_EQ(owner_of(base / left), 0u) << left;
    EXPECT_EQ(owner_of(victim), 0u);
}
