#pragma once
// Running a program with its standard error on a pseudo-terminal, as a person at a terminal
// would see it.
#include <string>
#include <vector>

namespace test_support {

/// What a program run on a pseudo-terminal produced.
struct PtyResult {
    int exit_code = -1;    ///< exit status, or 128 + signal number
    std::string terminal;  ///< everything written to the terminal (standard error)
    std::string out;       ///< standard output (a pipe)
};

/// Runs `argv` (no shell) with standard error on a new pseudo-terminal `columns` wide and
/// standard output on a pipe; `env` entries are set ("NAME=value") or removed ("NAME").
/// Throws std::runtime_error when the terminal or the process cannot be made.
PtyResult run_in_pty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     unsigned short columns = 80);

}  // namespace test_support
