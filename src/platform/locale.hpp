#pragma once
// The locale a child program starts in. The installer itself never sets one: its own text is
// UTF-8 whatever the environment says.
#include <string>
#include <vector>

namespace platform {

/// `changes` (as `ProcessSpec::environment`) with what makes the child read and write text, file
/// names included, as UTF-8. A program takes its locale from LC_ALL, else the category's own
/// variable, else LANG, and keeps "C" for every category when one of them does not load. When
/// the environment the child would get gives it a UTF-8 character set that way, `changes` come
/// back as they are; otherwise "LC_ALL=C.UTF-8" is added, a locale the C library always has.
std::vector<std::string> with_utf8_locale(std::vector<std::string> changes = {});

}  // namespace platform
