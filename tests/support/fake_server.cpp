/*
 * Builds and talks to the Java half of a fake game server in tests. compile_fake_server_classes
 * runs javac over the fixture sources into `dir`/classes. pack_fake_classes then zips one
 * package's class files from there into jar bytes, so it needs the compile step first. lines_of
 * parses the server's "key=value" output, and Fifo carries single lines over a named pipe, waiting
 * with poll on a non-blocking descriptor.
 */
#include "support/fake_server.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/platform.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace test_support {

namespace fs = std::filesystem;

void compile_fake_server_classes(const fs::path& dir) {
    platform::ProcessSpec spec;
    // javac's -d puts each class under classes/fake/<package>/, the layout pack_fake_classes reads
    // back.
    spec.argv = {"javac", "-encoding", "UTF-8", "-d", (dir / "classes").string()};
    for (const auto& f : fs::recursive_directory_iterator(fs::path(VALDRUN_FIXTURES_DIR) / "server_launcher"))
        if (f.path().extension() == ".java") spec.argv.push_back(f.path().string());
    spec.stdin_mode = platform::Stdio::Null;
    // Both streams are piped so that a failure's exception can carry javac's messages.
    spec.stdout_mode = platform::Stdio::Pipe;
    spec.stderr_mode = platform::Stdio::Pipe;
    auto result = platform::run_process(spec);
    if (!result.success()) throw std::runtime_error("javac failed: " + result.out + result.err);
}

std::string pack_fake_classes(const fs::path& dir, const std::string& package, const std::string& manifest) {
    std::vector<std::pair<std::string, std::string>> entries;
    if (!manifest.empty()) entries.emplace_back("META-INF/MANIFEST.MF", manifest);
    for (const auto& f : fs::directory_iterator(dir / "classes" / "fake" / package))
        entries.emplace_back("fake/" + package + "/" + f.path().filename().string(), read_file(f.path()));
    TempDir packed;
    // The jar goes through a temporary directory that is removed when `packed` leaves scope; only
    // its bytes are returned.
    write_zip(packed / "fake.jar", entries);
    return read_file(packed / "fake.jar");
}

std::map<std::string, std::string> lines_of(const std::string& out) {
    std::map<std::string, std::string> values;
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        // With no newline left, `end` is npos and `end - start` still reaches the end, so a last
        // line without "\n" is kept: "a=1\nb=2" gives {a:1, b:2}. Lines without "=" are skipped; a
        // repeated key keeps its last value.
        std::string line = out.substr(start, end - start);
        if (auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return values;
}

Fifo::Fifo(std::filesystem::path path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    // O_NONBLOCK makes read return EAGAIN rather than block, so poll alone decides how long
    // read_line waits.
    fd_ = ::open(path_.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the fifo");
}

Fifo::~Fifo() { ::close(fd_); }

std::optional<std::string> Fifo::read_line() {
    std::string line;
    for (;;) {
        pollfd p{fd_, POLLIN, 0};
        // Zero is the 60000 ms timeout and a negative value a poll error; either drops any partial
        // line.
        if (::poll(&p, 1, 60'000) <= 0) return std::nullopt;
        char c;
        ssize_t n = ::read(fd_, &c, 1);
        // Readiness without data; poll again.
        if (n < 0 && errno == EAGAIN) continue;
        if (n <= 0) return std::nullopt;
        if (c == '\n') return line;
        line += c;
    }
}

void Fifo::write_line(const std::string& text) {
    std::string line = text + "\n";
    // ASSERT_EQ returns from this void function on failure; the whole line must go in one write.
    ASSERT_EQ(::write(fd_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
}

}  // namespace test_support
