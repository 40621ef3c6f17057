#pragma once
// The one home of file writing: descriptors, whole writes and the atomic replacement of a
// file. Every failure throws `errors::InstallerError` with the I/O error's display text.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace files {

/// The error of the last failed system call (errno) as an error code.
std::error_code last_error();

/// An owned file descriptor, closed when released; a failing close is not reported there
/// (use `close` where it matters).
class Descriptor {
public:
    Descriptor() = default;
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(Descriptor&& other) noexcept : fd_(other.release()) {}
    Descriptor& operator=(Descriptor&& other) noexcept;
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    /// Gives up ownership and returns the descriptor.
    int release();
    /// Closes now; throws `errors::InstallerError` "failed to write <shown>: ..." when the
    /// close reports an error (a delayed write failure).
    void close(const std::filesystem::path& shown);

private:
    void reset();
    int fd_ = -1;
};

/// Opens `path` with `flags` (O_CLOEXEC added) and `mode`; throws "failed to <what> <path>: ...".
Descriptor open(const std::filesystem::path& path, int flags, mode_t mode, std::string_view what);

/// Writes every byte of `bytes` to `file`, across short and interrupted writes. Throws
/// "failed to write <shown>: ...".
void write_all(const Descriptor& file, std::span<const std::uint8_t> bytes, const std::filesystem::path& shown);
void write_all(const Descriptor& file, std::string_view bytes, const std::filesystem::path& shown);

/// Opens `path` for reading, following symbolic links, only when it is a regular file. The
/// open never blocks (a FIFO without a writer, a device); a FIFO, a device, a directory or a
/// socket is refused. Throws "failed to open <path>: ..." ("not a regular file" for those).
Descriptor open_regular_file(const std::filesystem::path& path);

/// The whole content of the regular file `path` (`open_regular_file`). Throws the I/O error
/// of opening or "failed to read <path>: ...".
std::string read_regular_file(const std::filesystem::path& path);

/// Creates the missing directories above `path`. Throws the I/O error.
void create_parent_directories(const std::filesystem::path& path);

/// A new empty file beside its target, created exclusively.
struct Temporary {
    std::filesystem::path path;
    Descriptor file;
};
/// Removes what an earlier write of `target` that never finished (a killed process) left
/// beside it: every regular file ".<name>.<16 hex digits>.part", and libzip's own temporary
/// of such a part (that name, ".", six letters or digits). A directory that cannot be read is
/// let be; throws the I/O error of a removal that fails.
void remove_stale_temporaries(const std::filesystem::path& target);

/// Removes the stale temporaries of `target` (`remove_stale_temporaries`), then creates
/// ".<name>.<random>.part" in the directory of `target` with `mode` less the
/// process's file-creation mask. Throws "failed to create <path>: ...".
Temporary create_temporary_beside(const std::filesystem::path& target, mode_t mode = 0666);

/// Puts the complete file `temporary` in place of `target`: flushes it to disk, gives it the
/// permission bits of an existing regular file at `target`, renames it over `target` and
/// flushes the directory. A symbolic link at `target` is followed: its target is replaced.
/// On failure `temporary` is removed and an old file at `target` stays whole; throws the
/// I/O error.
void replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target);

/// A look at the complete temporary file before it replaces its target; it throws
/// `errors::InstallerError` to refuse the file.
using TemporaryCheck = std::function<void(const std::filesystem::path& temporary)>;

/// Writes `bytes` as `target` without ever truncating it: a temporary file beside it (new
/// files get `mode` less the file-creation mask) is written in full, passed to `check` (when
/// given), then `replace_with`. Throws the I/O error or the error of `check`; a failure leaves
/// an old file whole and no temporary file.
void replace_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666,
                        const TemporaryCheck& check = {});

/// Takes an exclusive advisory lock (flock) on the directory `dir`, trying again until `wait`
/// has passed; the lock lasts while the returned descriptor stays open. Returns an empty
/// descriptor, and logs a warning, when the directory cannot be opened or its file system
/// refuses such locks (the caller goes on without one). Throws "could not lock <dir>: ..." when the wait runs out.
Descriptor lock_directory(const std::filesystem::path& dir, std::chrono::milliseconds wait);

}  // namespace files
