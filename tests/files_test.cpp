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

}  // namespace
