#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "platform/platform.hpp"

extern char** environ;

namespace platform {
namespace {

struct Pipe {
    files::Descriptor read, write;
};

Pipe make_pipe(int flags = 0) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | flags) != 0)
        throw errors::InstallerError(fmt::format("cannot create a pipe: {}", std::strerror(errno)));
    return {files::Descriptor(fds[0]), files::Descriptor(fds[1])};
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

    auto wire = [&](Stdio mode, int target, Pipe& p, bool child_reads) {
        switch (mode) {
            case Stdio::Inherit:
                break;
            case Stdio::Null:
                posix_spawn_file_actions_addopen(&actions, target, "/dev/null", child_reads ? O_RDONLY : O_WRONLY, 0);
                break;
            case Stdio::Pipe:
                p = make_pipe();
                posix_spawn_file_actions_adddup2(&actions, child_reads ? p.read.get() : p.write.get(), target);
                break;
        }
    };
    wire(spec.stdin_mode, STDIN_FILENO, in, true);
    wire(spec.stdout_mode, STDOUT_FILENO, out, false);
    wire(spec.stderr_mode, STDERR_FILENO, err, false);
    // Nothing of this process but the three streams reaches the child: not only our own
    // descriptors (close-on-exec) but also those libraries opened without that flag, such as
    // libcurl's kept-alive connections, which a long-lived child would hold open.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);

    if (spec.working_dir) {
        std::error_code ec;
        if (!std::filesystem::is_directory(*spec.working_dir, ec)) {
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
    if (rc != 0)
        throw errors::InstallerError(fmt::format("cannot start {}: {}", program_name(spec), std::strerror(rc)));
    child.pid_ = pid;
    child.in_ = std::move(in.write);
    child.out_ = std::move(out.read);
    child.err_ = std::move(err.read);
    child.stdin_text_ = spec.stdin_text;
    return child;
}

Child::Child(Child&& other) noexcept { *this = std::move(other); }

Child& Child::operator=(Child&& other) noexcept {
    if (this != &other) {
        pid_ = std::exchange(other.pid_, -1);
        in_ = std::move(other.in_);
        out_ = std::move(other.out_);
        err_ = std::move(other.err_);
        stdin_text_ = std::move(other.stdin_text_);
        waited_ = std::exchange(other.waited_, true);
    }
    return *this;
}

Child::~Child() = default;

namespace {

ProcessResult result_of(int status) {
    ProcessResult result;
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signalled = true;
        result.exit_code = 128 + WTERMSIG(status);
    }
    return result;
}

errors::InstallerError wait_failure(pid_t pid) {
    return errors::InstallerError(fmt::format("cannot wait for process {}: {}", pid, std::strerror(errno)));
}

}  // namespace

ProcessResult Child::wait() {
    std::string out_text, err_text;
    std::size_t written = 0;
    if (in_ && stdin_text_.empty()) in_ = files::Descriptor();
    if (in_) fcntl(in_.get(), F_SETFL, fcntl(in_.get(), F_GETFL) | O_NONBLOCK);

    while (in_ || out_ || err_) {
        pollfd fds[3];
        int n = 0;
        int in_i = -1, out_i = -1, err_i = -1;
        if (in_) in_i = n, fds[n++] = {in_.get(), POLLOUT, 0};
        if (out_) out_i = n, fds[n++] = {out_.get(), POLLIN, 0};
        if (err_) err_i = n, fds[n++] = {err_.get(), POLLIN, 0};
        if (::poll(fds, n, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (in_i >= 0 && fds[in_i].revents) {
            ssize_t w = ::write(in_.get(), stdin_text_.data() + written, stdin_text_.size() - written);
            if (w > 0) written += static_cast<std::size_t>(w);
            if ((w < 0 && errno != EAGAIN && errno != EINTR) || written >= stdin_text_.size())
                in_ = files::Descriptor();
        }
        auto drain = [](files::Descriptor& fd, short revents, std::string& into) {
            if (!revents) return;
            char buf[8192];
            ssize_t r = ::read(fd.get(), buf, sizeof buf);
            if (r > 0)
                into.append(buf, static_cast<std::size_t>(r));
            else if (r == 0 || (errno != EINTR && errno != EAGAIN))
                fd = files::Descriptor();
        };
        if (out_i >= 0) drain(out_, fds[out_i].revents, out_text);
        if (err_i >= 0) drain(err_, fds[err_i].revents, err_text);
    }

    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
        if (errno != EINTR) throw wait_failure(pid_);
    }
    waited_ = true;
    ProcessResult result = result_of(status);
    result.out = std::move(out_text);
    result.err = std::move(err_text);
    return result;
}

namespace {

// SIGQUIT (Ctrl-\) asks Java for a thread dump, after which it runs on: it is passed on like the
// others but never ends anything, so it never counts as the signal the process ended by.
constexpr int PASSED_ON[] = {SIGTERM, SIGHUP, SIGINT, SIGQUIT};

// The signals caught, as single bytes from the handler to the waiter; and the last one.
Pipe caught_pipe;
std::atomic<int> last_caught{0};
std::atomic<int> last_passed_on{0};
// How the child that this process stands for ended, as `record_child_exit` was told; -1 when not.
std::atomic<int> child_status{-1};

void on_termination_signal(int signal, siginfo_t* info, void*) {
    const int saved = errno;
    if (signal != SIGQUIT) last_caught.store(signal);
    // The terminal sends its signals (keys, a hang-up) to the whole foreground process group,
    // which the child shares: it has this one already. Anything else (kill, a service
    // manager) was meant for this process alone.
    if (info == nullptr || info->si_code != SI_KERNEL) {
        if (signal != SIGQUIT) last_passed_on.store(signal);
        const char byte = static_cast<char>(signal);
        (void)!::write(caught_pipe.write.get(), &byte, 1);
    }
    errno = saved;
}

}  // namespace

bool open_standard_streams() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        // The lowest free number is taken, and every lower standard stream is open by now.
        int opened = ::open("/dev/null", O_RDWR);
        // Without a null device to open (missing, or a socket or the like at its name): the root
        // directory, read-only. Reads and writes on it fail at once (EISDIR, EBADF) and nothing
        // it is given can pile up, which a pipe or an in-memory file would do for as long as the
        // server that inherits the streams runs. The output lost is lost as on a closed stream.
        if (opened < 0) opened = ::open("/", O_RDONLY | O_DIRECTORY);
        if (opened < 0) return false;
        if (opened != fd) {
            ::close(opened);
            return false;
        }
    }
    return true;
}

void catch_termination_signals() {
    static std::once_flag once;
    std::call_once(once, [] {
        caught_pipe = make_pipe(O_NONBLOCK);
        struct sigaction action {};
        action.sa_sigaction = on_termination_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (int signal : PASSED_ON) {
            struct sigaction old {};
            if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
            if (::sigaction(signal, &action, nullptr) != 0)
                throw errors::InstallerError(fmt::format("cannot catch signal {}: {}", signal, std::strerror(errno)));
        }
    });
}

int caught_signal() {
    // Signals reach different threads at once, so "last" is only clear among those of one kind.
    const int passed_on = last_passed_on.load();
    return passed_on != 0 ? passed_on : last_caught.load();
}

void record_child_exit(const ProcessResult& result) { child_status.store(result.exit_code); }

int exit_status(int status) {
    if (const int signal = caught_signal()) return 128 + signal;
    const int child = child_status.load();
    return child >= 0 ? child : status;
}

ProcessResult Child::wait_passing_signals() {
    // Readable once the child has ended; without process descriptors (an old kernel) the
    // exit is looked for whenever the wait wakes, at the latest every 100 ms.
    files::Descriptor ended(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
    for (;;) {
        // Passed on before the child is reaped, so its pid cannot name another process yet.
        if (caught_pipe.read) {
            char signals[16];
            ssize_t n;
            while ((n = ::read(caught_pipe.read.get(), signals, sizeof signals)) > 0)
                for (ssize_t i = 0; i < n; ++i) ::kill(pid_, signals[i]);
        }
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            waited_ = true;
            return result_of(status);
        }
        if (done < 0 && errno != EINTR) throw wait_failure(pid_);
        pollfd fds[2];
        nfds_t n = 0;
        if (caught_pipe.read) fds[n++] = {caught_pipe.read.get(), POLLIN, 0};
        if (ended) fds[n++] = {ended.get(), POLLIN, 0};
        if (::poll(fds, n, ended ? -1 : 100) < 0 && errno != EINTR) throw wait_failure(pid_);
    }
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
