/*
 * Fakes a command (zenity unless Options names another) with a bash script in a temporary
 * directory. Each run writes its arguments, NUL-terminated, to a fresh file in calls/ and its
 * environment to environments/ under the same file name. It then announces the call file's path as
 * a line on the announce pipe. wait_for_calls collects those lines into announced_, which calls()
 * turns back into argument vectors. Held scripts block reading one line from the release pipe, and
 * release writes those lines. put_first_on_path changes this process's PATH; the destructor
 * restores it and closes both pipes.
 */
#include "support/fake_zenity.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace test_support {
namespace {

// Single quotes make bash read `s` literally; each ' becomes '\'' (close, escaped quote, reopen),
// so it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Each part must end with a NUL, as printf '%s\0' and env -0 write them; text after the last NUL
// is dropped, so "a\0b\0" gives {a, b} and "" gives nothing.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    std::string current;
    for (char c : text) {
        if (c == '\0') {
            parts.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return parts;
}

}  // namespace

FakeZenity::FakeZenity(Options options) {
    std::filesystem::create_directories(dir_ / "bin");
    std::filesystem::create_directories(dir_ / "calls");
    std::filesystem::create_directories(dir_ / "environments");
    if (mkfifo((dir_ / "announce").c_str(), 0600) != 0 || mkfifo((dir_ / "release").c_str(), 0600) != 0)
        throw std::runtime_error("cannot create the fake zenity's pipes");
    // Opened for reading and writing, so neither end ever blocks on open nor sees an end of file.
    announce_fd_ = ::open((dir_ / "announce").c_str(), O_RDWR | O_CLOEXEC);
    release_fd_ = ::open((dir_ / "release").c_str(), O_RDWR | O_CLOEXEC);

    std::string script =
        "#!/bin/bash\n"
        "dir=" +
        shell_quote(dir_.path().string()) +
        "\n"
        "call=$(mktemp \"$dir/calls/call.XXXXXX\")\n"
        "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$call\"\n"
        "env -0 > \"$dir/environments/${call##*/}\"\n"
        "echo \"$call\" > \"$dir/announce\"\n";
    // Each held run consumes exactly one line from release before answering.
    if (options.hold) script += "read -r _ < \"$dir/release\"\n";
    if (!options.output.empty()) script += "printf '%s\\n' " + shell_quote(options.output) + "\n";
    script += "exit " + std::to_string(options.exit_code) + "\n";
    write_file(bin_dir() / options.program, script);
    // owner_all is read, write and execute for the owner, enough for a PATH lookup to run it.
    std::filesystem::permissions(bin_dir() / options.program, std::filesystem::perms::owner_all);
}

FakeZenity::~FakeZenity() {
    // PATH is touched only if put_first_on_path ran; an empty old_path_ means PATH was unset then,
    // so it is removed again.
    if (path_changed_) {
        if (old_path_)
            setenv("PATH", old_path_->c_str(), 1);
        else
            unsetenv("PATH");
    }
    if (announce_fd_ >= 0) ::close(announce_fd_);
    if (release_fd_ >= 0) ::close(release_fd_);
}

std::string FakeZenity::path_value() const {
    const char* path = std::getenv("PATH");
    // With no PATH in this process, "/usr/bin:/bin" follows bin_dir.
    return bin_dir().string() + ":" + (path ? path : "/usr/bin:/bin");
}

void FakeZenity::put_first_on_path() {
    if (const char* path = std::getenv("PATH")) old_path_ = path;
    setenv("PATH", path_value().c_str(), 1);
    path_changed_ = true;
}

bool FakeZenity::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    // announced_ keeps growing across calls, so `count` is a total: after waiting for 2, waiting
    // for 3 needs one more announcement.
    while (announced_.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd fd{announce_fd_, POLLIN, 0};
        int ready = ::poll(&fd, 1, static_cast<int>(left.count()));
        // An interrupted poll retries; the remaining time is recomputed at the top of the loop.
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        ssize_t n = ::read(announce_fd_, buffer, sizeof buffer);
        if (n <= 0) continue;
        // One read may hold several lines or part of one; whole lines go to announced_ and the
        // tail waits in pending_ for the next read.
        pending_.append(buffer, static_cast<std::size_t>(n));
        for (auto nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n')) {
            announced_.push_back(pending_.substr(0, nl));
            pending_.erase(0, nl + 1);
        }
    }
    return true;
}

void FakeZenity::release(std::size_t count) {
    // One newline per call, as each held script's `read -r` takes a single line.
    std::string lines(count, '\n');
    if (::write(release_fd_, lines.data(), lines.size()) != static_cast<ssize_t>(lines.size()))
        throw std::runtime_error("cannot release the fake zenity");
}

std::vector<std::vector<std::string>> FakeZenity::calls() const {
    std::vector<std::vector<std::string>> out;
    // Only files already collected by wait_for_calls are read, in announcement order.
    for (const auto& file : announced_) out.push_back(split_nul(read_file(file)));
    return out;
}

std::vector<std::vector<std::string>> FakeZenity::recorded_environments() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "environments"))
        out.push_back(split_nul(read_file(entry.path())));
    return out;
}

std::vector<std::vector<std::string>> FakeZenity::recorded_calls() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& entry : std::filesystem::directory_iterator(dir_ / "calls"))
        out.push_back(split_nul(read_file(entry.path())));
    return out;
}

// rfind(…, 0) tests for a prefix; only the joined "name=value" form matches, and the first match
// wins.
std::optional<std::string> option_value(const std::vector<std::string>& argv, const std::string& name) {
    for (const auto& a : argv)
        if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
    return std::nullopt;
}

}  // namespace test_support
