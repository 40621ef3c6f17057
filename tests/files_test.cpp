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

std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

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

}  // namespace
