/*
 * Runs a program in a forked child whose standard error is the slave side of a new pseudo-terminal
 * and whose standard output is a pipe. The parent reads both until each reports its end, then
 * reaps the child. Everything the child uses is prepared before fork.
 */
#include "support/pty.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace test_support {
namespace {

// Closes its descriptor at scope exit, so the throws below leave none open.
struct Fd {
    int fd = -1;
    explicit Fd(int f = -1) : fd(f) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    void reset() {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
};

// Must follow the failing call directly, before anything else can change errno.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Starts from this process's environment. Each change first drops every entry of its name;
// "NAME=value" is then appended, while a bare "NAME" only removes. For example, {"A=1", "HOME"}
// replaces A and deletes HOME.
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
    for (const auto& change : changes) {
        auto eq = change.find('=');
        std::string name = change.substr(0, eq);
        std::erase_if(env, [&](const std::string& entry) { return entry.rfind(name + "=", 0) == 0; });
        if (eq != std::string::npos) env.push_back(change);
    }
    return env;
}

// Reads what is there; false once the other side is gone (EOF, or EIO on a terminal master).
bool drain(int fd, std::string& into) {
    char buffer[4096];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
        into.append(buffer, static_cast<std::size_t>(n));
        return true;
    }
    // Interruptions keep the source open; zero bytes or any other error (EIO once no slave is
    // open) ends it.
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return true;
    return false;
}

}  // namespace

PtyResult run_in_pty(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     unsigned short columns) {
    // O_NOCTTY keeps the master from becoming this process's controlling terminal.
    Fd master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (master.fd < 0) fail("posix_openpt");
    if (::grantpt(master.fd) != 0 || ::unlockpt(master.fd) != 0) fail("grantpt/unlockpt");
    const char* slave_name_c = ::ptsname(master.fd);
    if (slave_name_c == nullptr) fail("ptsname");
    std::string slave_name = slave_name_c;
    struct winsize size {};
    size.ws_row = 24;
    // Rows are fixed at 24; the width is set before fork, so the program sees it from its start.
    size.ws_col = columns;
    ::ioctl(master.fd, TIOCSWINSZ, &size);

    int out_pipe[2];
    // O_CLOEXEC drops both ends at exec; dup2's copy on standard output does not carry the flag,
    // so only that copy survives.
    if (::pipe2(out_pipe, O_CLOEXEC) != 0) fail("pipe2");
    Fd out_read(out_pipe[0]), out_write(out_pipe[1]);

    // Everything the child needs is made before fork: only async-signal-safe calls after it.
    std::vector<std::string> env_strings = child_environment(env);
    std::vector<char*> envp, args;
    for (auto& e : env_strings) envp.push_back(e.data());
    envp.push_back(nullptr);
    // execve wants non-const char pointers, so argv is copied to strings whose data can be handed
    // out.
    std::vector<std::string> argv_copy = argv;
    for (auto& a : argv_copy) args.push_back(a.data());
    args.push_back(nullptr);

    pid_t pid = ::fork();
    if (pid < 0) fail("fork");
    if (pid == 0) {
        ::setsid();
        int slave = ::open(slave_name.c_str(), O_RDWR);
        // 126 means the slave could not be opened and 127 that execve failed; execve does no PATH
        // search, so args[0] must be a path.
        if (slave < 0) ::_exit(126);
        ::ioctl(slave, TIOCSCTTY, 0);
        // No output translation, so the test sees the bytes the program wrote.
        struct termios mode {};
        if (::tcgetattr(slave, &mode) == 0) {
            // With OPOST off, "\n" reaches the master as written instead of as "\r\n".
            mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
            ::tcsetattr(slave, TCSANOW, &mode);
        }
        int null_in = ::open("/dev/null", O_RDONLY);
        ::dup2(null_in, STDIN_FILENO);
        ::dup2(out_pipe[1], STDOUT_FILENO);
        ::dup2(slave, STDERR_FILENO);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    // The parent's copy of the write end must go, or the pipe never reports its end.
    out_write.reset();

    PtyResult result;
    bool terminal_open = true, out_open = true;
    while (terminal_open || out_open) {
        // poll ignores entries whose descriptor is -1, so a closed source drops out while the
        // array keeps its shape.
        struct pollfd fds[2] = {{terminal_open ? master.fd : -1, POLLIN, 0}, {out_open ? out_read.fd : -1, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            fail("poll");
        }
        // revents also reports hang-ups and errors; drain's read then returns 0 or fails and marks
        // that source closed.
        if (terminal_open && fds[0].revents != 0) terminal_open = drain(master.fd, result.terminal);
        if (out_open && fds[1].revents != 0) out_open = drain(out_read.fd, result.out);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A death by signal maps above 128, so SIGKILL (9) gives 137.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

}  // namespace test_support
