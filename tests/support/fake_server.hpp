#pragma once
// The fake game server parts of tests/fixtures/server_launcher (a loader entry class, a library
// and a Java agent), compiled with javac and packed as jars, for installs that a real JVM runs.
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace test_support {

/// Compiles every fake class into `dir`/classes; throws std::runtime_error with javac's
/// output when it fails.
void compile_fake_server_classes(const std::filesystem::path& dir);

/// The compiled classes of package fake.`package` ("loader", "lib" or "agent") as jar bytes,
/// with `manifest` as the first entry when given.
std::string pack_fake_classes(const std::filesystem::path& dir, const std::string& package,
                              const std::string& manifest = "");

/// The fake server's "key=value" output lines as a map (the first "=" splits).
std::map<std::string, std::string> lines_of(const std::string& out);

/// A named pipe that the fake programs write to (and read "stop" from); opened read-write so
/// that neither side's open waits for the other. Removed with its directory, not here.
class Fifo {
public:
    /// Creates the pipe at `path`; throws std::runtime_error when it cannot.
    explicit Fifo(std::filesystem::path path);
    ~Fifo();
    Fifo(const Fifo&) = delete;
    Fifo& operator=(const Fifo&) = delete;
    const std::filesystem::path& path() const { return path_; }
    /// The next line without its "\n"; none after 60 s without data or at end of input.
    std::optional<std::string> read_line();
    /// Writes `text` and a line end; a short write is a test failure.
    void write_line(const std::string& text);

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

}  // namespace test_support
