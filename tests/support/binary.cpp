/*
 * Builds and runs process specs for tests. run_installer starts the installer binary through
 * env(1) so a test can remove or set variables without a shell. captured makes a spec with stdin
 * from /dev/null and both output streams piped, and run_captured adds a working directory and
 * environment changes to that spec.
 */
#include "support/binary.hpp"

namespace test_support {

platform::ProcessResult run_installer(const std::vector<std::string>& args, const std::vector<std::string>& env,
                                      const std::optional<std::filesystem::path>& cwd, const std::string& stdin_text) {
    // env(1) sets and unsets variables without a shell.
    platform::ProcessSpec spec;
    spec.argv = {"env"};
    // Removals must come before assignments.
    for (const auto& e : env) {
        if (e.find('=') == std::string::npos) {
            spec.argv.push_back("-u");
            spec.argv.push_back(e);
        }
    }
    for (const auto& e : env)
        if (e.find('=') != std::string::npos) spec.argv.push_back(e);
    // The installer path follows all of env's operands, so env runs it and passes the remaining
    // arguments to it unchanged.
    spec.argv.push_back(installer_binary());
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.working_dir = cwd;
    // An empty stdin_text gives stdin from /dev/null instead of an empty pipe.
    spec.stdin_mode = stdin_text.empty() ? platform::Stdio::Null : platform::Stdio::Pipe;
    spec.stdin_text = stdin_text;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    return platform::run_process(spec);
}

platform::ProcessSpec captured(std::vector<std::string> argv) {
    platform::ProcessSpec spec;
    spec.argv = std::move(argv);
    spec.stdin_mode = platform::Stdio::Null;
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    return spec;
}

platform::ProcessResult run_captured(std::vector<std::string> argv, const std::optional<std::filesystem::path>& cwd,
                                     std::vector<std::string> env) {
    // This spec starts from captured's stream modes; only the directory and the environment
    // changes are added.
    platform::ProcessSpec spec = captured(std::move(argv));
    spec.working_dir = cwd;
    spec.environment = std::move(env);
    return platform::run_process(spec);
}

}  // namespace test_support
