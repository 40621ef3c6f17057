#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "errors.hpp"

namespace test_support {

/// The message of the `errors::InstallerError` that `f` throws; a test failure (and "") when
/// it throws none.
inline std::string error_of(const std::function<void()>& f) {
    try {
        f();
    } catch (const errors::InstallerError& e) {
        return e.message();
    }
    ADD_FAILURE() << "no error";
    return "";
}

}  // namespace test_support
