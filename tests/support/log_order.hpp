#pragma once
// Checking that a log holds lines in a given order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace test_support {

/// Success when each needle is found in a later line of `log` than the one before it; the
/// failure names the first needle missing or out of order and shows the log.
::testing::AssertionResult in_order(const std::string& log, const std::vector<std::string>& needles);

}  // namespace test_support
