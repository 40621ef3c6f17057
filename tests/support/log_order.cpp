/*
 * in_order splits the log into lines and walks them once with one cursor. Each needle must appear,
 * as a substring, in a line at or after the cursor.
 */
#include "support/log_order.hpp"

#include <sstream>

namespace test_support {

::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& needles) {
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::size_t at = 0;
    for (const auto& needle : needles) {
        while (at < lines.size() && lines[at].find(needle) == std::string::npos) ++at;
        if (at == lines.size())
            return ::testing::AssertionFailure() << "missing or out of order: " << needle << "\n" << log;
        // Moving past the matched line means two needles never share a line: {"a", "b"} fails on
        // the single line "a b".
        ++at;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace test_support
