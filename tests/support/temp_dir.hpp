#pragma once
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

/// A fresh directory under the system's temporary directory, removed with its contents
/// when the object goes.
class TempDir {
public:
    TempDir();
    /// A new directory inside `base`.
    explicit TempDir(const std::filesystem::path& base);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& rel) const { return path_ / rel; }

private:
    std::filesystem::path path_;
};

/// A directory on another file system than `dir` that tests may write to (/dev/shm on most
/// machines); none when this machine has no such place.
std::optional<std::filesystem::path> other_file_system_than(const std::filesystem::path& dir);

/// The whole content of a file (empty when missing).
std::string read_file(const std::filesystem::path& path);
/// Writes `content` to `path`, creating parent directories.
void write_file(const std::filesystem::path& path, const std::string& content);
/// Limits the size of files this process writes to `bytes` for the object's life, with
/// SIGXFSZ ignored: a write past the limit fails with "File too large", as on a full disk.
class FileSizeLimit {
public:
    explicit FileSizeLimit(std::uintmax_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    struct Saved;
    std::unique_ptr<Saved> saved_;
};

/// Gives `root` and everything below it to the user and group `uid` (lchown) and lets everyone
/// enter `root` (mode 0755), so that a program run as that user can work there. Throws
/// `std::system_error` on a failure.
void give_away(const std::filesystem::path& root, unsigned uid);

/// The names of the entries of `dir`, sorted.
std::vector<std::string> listing(const std::filesystem::path& dir);

}  // namespace test_support
