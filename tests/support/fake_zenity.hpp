#pragma once
// A stand-in for the zenity program (or another one named in its options, such as xdg-open):
// it records each call's arguments and environment, reports the call to the test, may wait until the test lets
// it go, then answers with a chosen exit status and output.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace test_support {

class FakeZenity {
public:
    struct Options {
        int exit_code = 0;
        std::string output;              ///< written to standard output (a pressed extra button's label)
        bool hold = false;               ///< each call waits for `release` before answering
        std::string program = "zenity";  ///< the name it is found under on PATH
    };
    explicit FakeZenity(Options options);
    FakeZenity() : FakeZenity(Options{}) {}
    ~FakeZenity();
    FakeZenity(const FakeZenity&) = delete;
    FakeZenity& operator=(const FakeZenity&) = delete;

    /// The directory holding the program.
    std::filesystem::path bin_dir() const { return dir_ / "bin"; }
    /// The pipe a held call reads: each line written to it lets one call answer (for another
    /// process that drives the test, `release` from this one).
    std::filesystem::path release_pipe() const { return dir_ / "release"; }
    /// A PATH value with `bin_dir` first, then this process's PATH.
    std::string path_value() const;
    /// Puts `bin_dir` first on this process's PATH until destruction.
    void put_first_on_path();

    /// Waits until `count` calls have been made in all, at most `limit`; true when they were.
    bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60));
    /// Lets `count` held calls answer.
    void release(std::size_t count);
    /// The argument vectors of the calls seen by `wait_for_calls`, in the order they were made.
    std::vector<std::vector<std::string>> calls() const;
    /// Every call's arguments found on disk (any order), for when nobody waited.
    std::vector<std::vector<std::string>> recorded_calls() const;
    /// Every call's environment ("NAME=value" entries) found on disk (any order).
    std::vector<std::vector<std::string>> recorded_environments() const;

private:
    TempDir dir_;
    int announce_fd_ = -1;
    int release_fd_ = -1;
    std::vector<std::string> announced_;
    std::string pending_;
    std::optional<std::string> old_path_;
    bool path_changed_ = false;
};

/// The value of option `name` ("--title") given as "--title=value" in `argv`; none if absent.
std::optional<std::string> option_value(const std::vector<std::string>& argv, const std::string& name);

}  // namespace test_support
