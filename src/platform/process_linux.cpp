#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

struct Pipe {
    int read = -1, write = -1;
};

Pipe make_pipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        throw errors::InstallerError(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
    return {fds[0], fds[1]};
}

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

std::string program_name(const ProcessSpec& spec) { return spec.argv.empty() ? std::string() : spec.argv.front(); }

// This process's environment with `changes` applied ("NAME=value" sets, "NAME" removes).
std::vector<std::string> child_environment(const std::vector<std::string>& changes) {
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) entries.emplace_back(*entry);
    for (const auto& change : changes) {
        const std::string prefix = change.substr(0, change.find('=')) + "=";
        std::erase_if(entries, [&](const std::string& entry) { return entry.starts_with(prefix); });
        if (change.find('=') != std::string::npos) entries.push_back(change);
    }
    return entries;
}

}  // namespace

Child Child::start(const ProcessSpec& spec) {
    if (spec.argv.empty()) throw errors::InstallerError("no program given to start");

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t* a;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(a); }
    } guard{&actions};

    Child child;
    Pipe in, out, err;
    auto cleanup = [&] {
        close_fd(in.read), close_fd(in.write), close_fd(out.read), close_fd(out.write);
        close_fd(err.read), close_fd(err.write);
    };

    auto wire = [&](Stdio mode, int target, Pipe& p, bool child_reads) {
        switch (mode) {
            case Stdio::Inherit:
                break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Pipe:
                p = make_pipe();
                posix_spawn_file_actions_adddup2(&actions, child_reads ? p.read : p.write, target);
                break;
        }
    };
    try {
        wire(spec.stdin_mode, STDIN_FILENO, in, true);
        wire(spec.stdout_mode, STDOUT_FILENO, out, false);
        wire(spec.stderr_mode, STDERR_FILENO, err, false);
    } catch (...) {
        cleanup();
        throw;
    }

    if (spec.working_dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*spec.working_dir, ec)) {
            cleanup();
            throw errors::InstallerError(fmt::format("cannot start {}: working directory {} does not exist",
                                                     program_name(spec), spec.working_dir->string()));
        }
        posix_spawn_file_actions_addchdir_np(&actions, spec.working_dir->c_str());
    }

    std::vector<char*> argv;
    for (const auto& a : spec.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const std::vector<std::string> environment =
        spec.environment.empty() ? std::vector<std::string>() : child_environment(spec.environment);
    std::vector<char*> envp;
    for (const auto& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
    envp.push_back(nullptr);

    pid_t pid;
    int rc =
        posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), spec.environment.empty() ? environ : envp.data());
    if (rc != 0) {
        cleanup();
        throw errors::InstallerError(fmt::format("cannot start {}: {}", program_name(spec), std::strerror(rc)));
    }
    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    child.pid_ = pid;
    child.in_fd_ = in.write;
    child.out_fd_ = out.read;
    child.err_fd_ = err.read;
    child.stdin_text_ = spec.stdin_text;
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        close_fd(in_fd_), close_fd(out_fd_), close_fd(err_fd_);
        pid_ = std::exchange(other.pid_, -1);
        in_fd_ = std::exchange(other.in_fd_, -1);
        out_fd_ = std::exchange(other.out_fd_, -1);
        err_fd_ = std::exchange(other.err_fd_, -1);
        stdin_text_ = std::move(other.stdin_text_);
        waited_ = std::exchange(other.waited_, true);
    }
    return *this;
}

Child::~Child() { close_fd(in_fd_), close_fd(out_fd_), close_fd(err_fd_); }

ProcessResult Child::wait() {
    ProcessResult result;
    std::size_t written = 0;
    if (in_fd_ >= 0 && stdin_text_.empty()) close_fd(in_fd_);
    if (in_fd_ >= 0) fcntl(in_fd_, F_SETFL, fcntl(in_fd_, F_GETFL) | O_NONBLOCK);

    while (in_fd_ >= 0 || out_fd_ >= 0 || err_fd_ >= 0) {
        pollfd fds[3];
        int n = 0;
        int in_i = -1, out_i = -1, err_i = -1;
        if (in_fd_ >= 0) in_i = n, fds[n++] = {in_fd_, POLLOUT, 0};
        if (out_fd_ >= 0) out_i = n, fds[n++] = {out_fd_, POLLIN, 0};
        if (err_fd_ >= 0) err_i = n, fds[n++] = {err_fd_, POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = ::write(in_fd_, stdin_text_.data() + written, stdin_text_.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if (w < 0 && errno != EAGAIN && errno != EINTR) close_fd(in_fd_);
            if (written >= stdin_text_.size()) close_fd(in_fd_);
        }
        auto drain = [](int& fd, short revents, std::string& into) {
            if (!revents) return;
            char buf[8192];
            ssize_t r = ::read(fd, buf, sizeof buf);
            if (r > 0)
                into.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                close_fd(fd);
        };
        if (out_i >= 0) drain(out_fd_, fds[out_i].revents, result.out);
        if (err_i >= 0) drain(err_fd_, fds[err_i].revents, result.err);
    }

    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR)
            throw errors::InstallerError(fmt::format("cannot wait for process {}: {}", pid_, std::strerror(errno)));
    }
    waited_ = true;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

void Child::kill(int signal) const {
    if (pid_ > 0 && !waited_) ::kill(pid_, signal);
}

ProcessResult run_process(const ProcessSpec& spec) { return Child::start(spec).wait(); }

namespace {
std::vector<std::string>& argument_store() {
    static std::vector<std::string> args;
    return args;
}
}  // namespace

void set_arguments(int argc, char** argv) {
    auto& args = argument_store();
    args.clear();
    for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
}

const std::vector<std::string>& arguments() { return argument_store(); }

}  // namespace platform
