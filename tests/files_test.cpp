#include "files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "support/temp_dir.hpp"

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

// The mode of an existing file survives its replacement, through a link too; a new file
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
        files::replace_atomically(named, "new", c.new_mode);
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
    fs::create_directory(dir / ".x.json.00000000000000ff.part");  // not a file: stays, write goes on

    std::vector<std::string> expected = {".x.json.00000000000000ff.part", "x.json"};
    for (const auto& c : cases)
        if (!c.removed) expected.push_back(c.name);
    std::sort(expected.begin(), expected.end());
    files::replace_atomically(dir / "x.json", "new");
    EXPECT_EQ(read_file(dir / "x.json"), "new");
    EXPECT_EQ(listing(dir.path()), expected);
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
