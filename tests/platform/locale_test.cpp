// The locale a child starts in: a UTF-8 character set whatever the environment says, and the
// user's own locale left alone when it gives one already.
#include "platform/locale.hpp"

#include <gtest/gtest.h>

namespace {

// Every variable that chooses a locale, removed first, so that each case depends on nothing
// but its own settings.
const std::vector<std::string> CLEARED = {
    "LC_ALL",   "LC_CTYPE", "LC_NUMERIC", "LC_TIME",      "LC_COLLATE",     "LC_MONETARY",       "LC_MESSAGES",
    "LC_PAPER", "LC_NAME",  "LC_ADDRESS", "LC_TELEPHONE", "LC_MEASUREMENT", "LC_IDENTIFICATION", "LANG"};

TEST(ChildLocale, AUtf8CharacterSetWhateverTheEnvironmentSays) {
    struct Case {
        std::string name;
        std::vector<std::string> set;
        bool added;  // "LC_ALL=C.UTF-8" is added
    };
    // "xx_YY" is a locale no system has; C.UTF-8 is one every system has.
    const std::vector<Case> cases = {
        {"no locale at all", {}, true},
        {"C", {"LANG=C"}, true},
        {"POSIX in LC_ALL over a UTF-8 LANG", {"LANG=C.UTF-8", "LC_ALL=POSIX"}, true},
        {"a LANG that is not installed", {"LANG=xx_YY.UTF-8"}, true},
        // One category that does not load leaves the program in "C" for all of them.
        {"a UTF-8 LC_CTYPE under a LANG that is not installed", {"LANG=xx_YY.UTF-8", "LC_CTYPE=C.UTF-8"}, true},
        {"an LC_MESSAGES that is not installed", {"LANG=C.UTF-8", "LC_MESSAGES=xx_YY.UTF-8"}, true},
        {"a LC_CTYPE that is not UTF-8 under a UTF-8 LANG", {"LANG=C.UTF-8", "LC_CTYPE=C"}, true},
        {"a UTF-8 LANG", {"LANG=C.UTF-8"}, false},
        {"a UTF-8 LC_CTYPE alone", {"LC_CTYPE=C.UTF-8"}, false},
        {"LC_ALL over a LANG that is not installed", {"LANG=xx_YY", "LC_ALL=C.UTF-8"}, false},
        {"an empty LC_ALL counts as unset", {"LANG=C.UTF-8", "LC_ALL="}, false},
        {"an empty LANG counts as unset", {"LANG="}, true},
        {"a variable removed after it was set", {"LANG=C.UTF-8", "LANG"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> changes = CLEARED;
        changes.insert(changes.end(), c.set.begin(), c.set.end());
        std::vector<std::string> expected = changes;
        if (c.added) expected.push_back("LC_ALL=C.UTF-8");
        EXPECT_EQ(platform::with_utf8_locale(changes), expected);
    }
}

}  // namespace
