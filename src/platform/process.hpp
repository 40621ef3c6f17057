#pragma once
// Child programs, started from an argument vector, and the process's own arguments.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "errors.hpp"
#include "files.hpp"

namespace platform {

/// What a child's standard stream is connected to.
enum class Stdio { Inherit, Null, Pipe };

/// A child program: an argument vector (never a shell line), the first entry looked up on PATH.
/// It starts with its three standard streams open and no other descriptor of this process.
struct ProcessSpec {
    std::vector<std::string> argv;
    std::optional<std::filesystem::path> working_dir;
    Stdio stdin_mode = Stdio::Inherit;
    Stdio stdout_mode = Stdio::Inherit;
    Stdio stderr_mode = Stdio::Inherit;
    /// Written to standard input when it is a pipe, which is then closed.
    std::string stdin_text;
    /// Changes to the inherited environment, in order: "NAME=value" sets NAME, "NAME" alone
    /// removes it.
    std::vector<std::string> environment;
};

/// How a child ended, with whatever its piped streams carried.
struct ProcessResult {
    int exit_code = -1;      ///< the exit status, or 128 + signal number
    bool signalled = false;  ///< ended by a signal
    std::string out;         ///< standard output when piped
    std::string err;         ///< standard error when piped
    bool success() const { return !signalled && exit_code == 0; }
};

/// A started child process. Move-only. Dropping it without `wait` leaves the child running.
class Child {
public:
    /// Starts the program; throws `errors::InstallerError` naming it when it cannot start
    /// (not found, not executable, working directory missing).
    static Child start(const ProcessSpec& spec);
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    /// Feeds standard input, collects piped output, and waits for the exit.
    ProcessResult wait();
    /// Waits for the exit of a child whose streams are not piped, passing on to it each
    /// signal that `catch_termination_signals` caught, also one caught before this call,
    /// except those the terminal sent to its whole foreground process group (a Ctrl-C, a
    /// Ctrl-\ or a hang-up), which the child got already.
    ProcessResult wait_passing_signals();
    pid_t pid() const { return pid_; }
    /// Sends `signal` to the child (no effect once it has been waited for).
    void kill(int signal) const;

private:
    Child() = default;
    pid_t pid_ = -1;
    files::Descriptor in_, out_, err_;
    std::string stdin_text_;
    bool waited_ = false;
};

/// Starts `spec` and waits for it.
ProcessResult run_process(const ProcessSpec& spec);

/// From now on, for the rest of the process, SIGTERM, SIGHUP, SIGINT and SIGQUIT no longer end
/// this process (one that it was started ignoring stays ignored): they are kept for
/// `Child::wait_passing_signals`. Children started afterwards get the default actions back.
/// Throws `errors::InstallerError` when the signals cannot be caught.
void catch_termination_signals();
/// The number of the last signal caught since `catch_termination_signals` that was to be
/// passed on, else of the last one caught (from the terminal); 0 when none. SIGQUIT, which
/// asks Java for a thread dump and ends nothing, is never counted.
int caught_signal();
/// Records how the child that this process stands for (a started server) ended, for `exit_status`.
void record_child_exit(const ProcessResult& result);
/// The status this process ends with when its front end returned `status`: 128 + `caught_signal()`
/// when a termination signal was caught, else the status of the child given to
/// `record_child_exit` (its exit status, or 128 + the signal that ended it), else `status`.
int exit_status(int status);

// ---------------------------------------------------------------------------------------------
// Process arguments

/// Opens "/dev/null" on each of descriptors 0, 1 and 2 that is closed (as some service setups
/// start programs), so that no pipe, socket or file the process opens later takes a standard
/// stream's number and receives what is meant for that stream; where "/dev/null" cannot be
/// opened, the root directory read-only, on which every read and write fails as on a closed
/// stream. Returns false when a closed one could not be filled: the process must then end
/// before it opens or writes anything. `main` calls this before anything.
[[nodiscard]] bool open_standard_streams();

/// Records the process arguments (program name included); `main` calls this first after
/// `open_standard_streams`.
void set_arguments(int argc, char** argv);
/// The process arguments as given, program name included; never fails on non-UTF-8 bytes.
const std::vector<std::string>& arguments();

}  // namespace platform
