/*
 * Runs the installer window end to end under a fresh Xvfb server, through env, with_xvfb.sh and
 * the Python driver. Once the driver process has ended, it reads back the installer's log, exit
 * status and the driver's marks from files left in the run's screenshot folder.
 */
#include "support/window_driver.hpp"

#include <sstream>

#include "support/binary.hpp"
#include "support/temp_dir.hpp"

namespace test_support {

std::filesystem::path window_shots(const std::string& name) {
    // The installer lies in the build directory, whichever directory the tests run in.
    const std::filesystem::path shots = std::filesystem::path(installer_binary()).parent_path() / "window-shots" / name;
    // The folder is emptied first so that files from an earlier run of the same name cannot be
    // read as this run's results.
    std::filesystem::remove_all(shots);
    std::filesystem::create_directories(shots);
    return shots;
}

DrivenWindow drive_window(const std::string& name, const std::vector<std::string>& env,
                          const std::optional<std::filesystem::path>& cwd, const std::vector<std::string>& steps) {
    DrivenWindow run;
    run.shots = window_shots(name);

    // env(1) sets and unsets variables without a shell; removals come first.
    platform::ProcessSpec spec;
    spec.argv = {"env"};
    std::vector<std::string> all = {"DISPLAY", "WAYLAND_DISPLAY", "LC_ALL",           "LC_MESSAGES",
                                    "LANG",    "VALDRUN_LOG",     "VALDRUN_LOG_STYLE"};
    all.insert(all.end(), env.begin(), env.end());
    // A caller's NAME=value for a default variable still takes effect. For LANG=de_DE.UTF-8 the
    // argv holds -u LANG and, later, LANG=de_DE.UTF-8, so the installer sees the given value.
    for (const auto& e : all)
        if (e.find('=') == std::string::npos) spec.argv.insert(spec.argv.end(), {"-u", e});
    for (const auto& e : all)
        if (e.find('=') != std::string::npos) spec.argv.push_back(e);
    spec.argv.insert(spec.argv.end(), {std::string(VALDRUN_SOURCE_DIR) + "/tests/support/with_xvfb.sh", "python3",
                                       std::string(VALDRUN_SOURCE_DIR) + "/tests/support/window_driver.py",
                                       installer_binary(), run.shots.string()});
    spec.argv.insert(spec.argv.end(), steps.begin(), steps.end());
    spec.working_dir = cwd;
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    run.driver = platform::run_process(spec);

    run.log = read_file(run.shots / "installer.log");
    const std::string status = read_file(run.shots / "status");
    // A missing or empty status file gives -1; any other text goes through std::stoi.
    run.status = status.empty() ? -1 : std::stoi(status);
    std::istringstream marks(read_file(run.shots / "marks"));
    std::string mark;
    std::size_t lines = 0;
    while (marks >> mark >> lines) run.marks[mark] = lines;
    return run;
}

}  // namespace test_support
