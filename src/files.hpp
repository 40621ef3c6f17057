#pragma once
// The one home of file writing: descriptors, whole writes and the atomic replacement of a
// file. Every failure throws `errors::InstallerError` with the I/O error's display text.
#include <sys/stat.h>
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

/// True when the process runs as root: only then do files and folders change owner.
bool runs_as_root();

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

/// While one lives, a folder that root makes for an installation stays root's, with the mode it
/// keeps, so that no other user can put anything in it while the installation writes there.
/// When the last one ends (the installation succeeded or failed), each such folder still on the
/// list is handed over to the owner `give_to_folder_owner` chose for it: deepest first, each
/// opened from its parent's descriptor without following a link, and only while it is still the
/// folder that was made (one that is not is left, with a debug line). Never throws.
class OwnerHandover {
public:
    OwnerHandover();
    ~OwnerHandover();
    OwnerHandover(const OwnerHandover&) = delete;
    OwnerHandover& operator=(const OwnerHandover&) = delete;
};

/// When the process runs as root: gives `made`, a file or folder this run has just created
/// where nothing stood, the owner and group of the folder open as `parent` (its `fstat`), unless
/// root owns that folder; where `parent` is a folder this run made and keeps, the owner kept
/// for it. A folder made while an `OwnerHandover` lives is only put on its list. Nothing
/// otherwise, or when either descriptor is empty. A file system that refuses (vfat, NFS with
/// root squashing) only makes a debug line; `shown` names `made`, and its parent the folder it
/// was reached through.
void give_to_folder_owner(const Descriptor& made, const Descriptor& parent, const std::filesystem::path& shown);

/// When the process runs as root: gives the file or folder open as `file` the owner and group
/// of `old` (the status of what it replaces). A refusal only makes a debug line.
void keep_owner(const Descriptor& file, const struct stat& old, const std::filesystem::path& shown);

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

/// Creates `dir` with its missing parents, where the kernel resolves each ("link/.." is the
/// folder above where the link leads). Under root each new folder gets the owner of the folder
/// it is made in (`give_to_folder_owner`). Throws the I/O error; a symbolic link that leads
/// nowhere where a directory should be is named as such.
void create_directories(const std::filesystem::path& dir);

/// Creates the missing directories above `path` (`create_directories`). Throws the I/O error.
void create_parent_directories(const std::filesystem::path& path);

/// A new empty file beside its target, created exclusively and held under an exclusive lock
/// (flock) for as long as `file` stays open, so that no other writer takes it for a leftover.
struct Temporary {
    std::filesystem::path path;
    Descriptor file;
};

/// The name of a temporary of the file or folder named `target_name`, in a folder whose names
/// hold at most `name_max` bytes: ".<name>.<16 hex digits of random>.part". When that would not
/// fit, the name is cut (at a UTF-8 character boundary) so that it does: every target name that
/// fits has a temporary that fits.
std::string temporary_name(std::string_view target_name, std::size_t name_max, std::uint64_t random);

/// The longest name the file system of the folder `dir` allows (255 when it cannot be learnt).
std::size_t name_max(const std::filesystem::path& dir);

/// Removes what an earlier write of `target` that never finished (a killed process) left
/// beside it: every regular file or folder named as `temporary_name` names them (also in the
/// uncut form of older versions), and libzip's own temporary of such a file (that name, ".",
/// six letters or digits). Only what this process can open and lock goes: what a live writer
/// holds, or what cannot be known to be free, stays. A leftover that cannot be removed
/// (another user's, a read-only folder) is let be, with a debug log line; so is a folder that
/// cannot be read.
void remove_stale_temporaries(const std::filesystem::path& target);

/// Removes the stale temporaries of `target` (`remove_stale_temporaries`), then creates
/// `temporary_name` in the directory of `target` (beside a link's own name, never beside where
/// it leads) with `mode` less the process's file-creation mask, and locks it. A file system
/// without locks does not stop the write. It stays the process's own until `replace_with`.
/// Throws "failed to create <target>: ...".
Temporary create_temporary_beside(const std::filesystem::path& target, mode_t mode = 0666);

/// A new empty folder beside its target, named like a temporary file and held under an
/// exclusive lock for as long as `dir` stays open.
struct TemporaryDirectory {
    std::filesystem::path path;
    Descriptor dir;
};

/// Like `create_temporary_beside`, for a folder (0777 less the file-creation mask) that is
/// filled and then put in place by `replace_directory_with`. Under root it is given the owner of
/// its folder (`give_to_folder_owner`). Throws "failed to create <target>: ...".
TemporaryDirectory create_temporary_directory_beside(const std::filesystem::path& target);

/// The name under which `replace_directory_with` sets aside the old folder `target_name` where
/// the file system cannot exchange two folders: ".<name>.<16 hex digits of random>.set-aside",
/// the name cut (at a UTF-8 boundary) where that would not fit in `name_max` bytes. The clean-up
/// of temporaries never takes such a name.
std::string set_aside_name(std::string_view target_name, std::size_t name_max, std::uint64_t random);

/// The fixed name of the record that names the folder set aside from `target_name`:
/// ".<name>.set-aside-record", or where that would not fit in `name_max` bytes, the name cut at
/// a UTF-8 boundary, "." and 16 hex digits of a hash of the whole name, then ".set-aside-record".
std::string set_aside_record_name(std::string_view target_name, std::size_t name_max);

/// Finishes what a replacement of `target` that was stopped left, as its record beside `target`
/// says: the folder it names is renamed back to `target` where `target` is missing (never
/// removed), and removed where `target` exists (the replacement completed); then the record
/// goes. A record whose folder is absent is removed. Nothing else is touched: no record, one a
/// live replacement holds, or anything at the record's name that is not a record of `target`.
/// Throws, naming both, when the folder cannot be put back.
void restore_set_aside(const std::filesystem::path& target);

/// Puts the complete folder `temporary` in place of `target` (whatever is there: a folder, a
/// file or a link) and removes the old one. The new folder takes the mode of an old folder and,
/// under root, first the owner and group of what is there; where nothing is, under root, the owner
/// kept for it (`OwnerHandover`). The two are exchanged in one step where the file system can
/// (renameat2 RENAME_EXCHANGE). Where it refuses rename flags (EINVAL, ENOSYS, EOPNOTSUPP:
/// FUSE, the NFS client), a record at `set_aside_record_name` naming a new `set_aside_name` is
/// written and flushed, the old one renamed to that name and the new one renamed in, each by a
/// rename onto a name just seen absent, and on failure the old one is put back (an error names
/// where it is when it cannot be); a stopped run leaves it and its record for
/// `restore_set_aside`. Anything at the record's name that is not removed there fails the
/// replacement, naming it, before the old folder is moved. Either way each name holds a whole folder at every moment,
/// without a lock too. The one exception: where the exchange gives EXDEV (an overlay whose old folder lies in a lower
/// layer, which can be removed but not renamed), the old folder is removed and the new one renamed in, and `target` is
/// missing in between. An old folder that cannot be removed afterwards stays as a leftover (a debug log line). On
/// failure `temporary` is removed; throws the I/O error, which names `target`.
void replace_directory_with(TemporaryDirectory temporary, const std::filesystem::path& target);

/// Removes the temporary folder `path` and what it holds, without reporting a failure (what
/// stays is a leftover for a later clean-up).
void discard_temporary_directory(const std::filesystem::path& path);

/// Puts the complete file `temporary` in place of `target`: flushes it to disk, gives it the
/// permission bits of an existing regular file at `target` (under root, first the owner and
/// group of what is there, or where nothing is, `give_to_folder_owner`), renames it over `target` and flushes the
/// directory (where the directory can be opened). A symbolic link at `target` is replaced, never written through. On
/// failure `temporary` is removed and an old file at `target` stays whole; throws the I/O error, which names `target`.
void replace_with(Temporary temporary, const std::filesystem::path& target);

/// A look at the complete temporary file before it replaces its target; it throws
/// `errors::InstallerError` to refuse the file.
using TemporaryCheck = std::function<void(const std::filesystem::path& temporary)>;

/// Writes `bytes` as `target` without ever truncating it: a temporary file beside it (new
/// files get `mode` less the file-creation mask) is written in full, passed to `check` (when
/// given), then `replace_with`. Throws the I/O error or the error of `check`; a failure leaves
/// an old file whole and no temporary file.
void replace_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode = 0666,
                        const TemporaryCheck& check = {});

/// The file a symbolic link at `path` leads to (every link resolved), else `path` itself; for
/// the one file that is written through its link on purpose. Throws "failed to resolve ...".
std::filesystem::path followed(const std::filesystem::path& path);

/// Takes an exclusive advisory lock (flock) on the directory `dir`, trying again until `wait`
/// has passed; the lock lasts while the returned descriptor stays open. `on_wait` (when given)
/// is called once, when another holder makes this one wait. Returns an empty descriptor, and
/// logs a warning, when the file system refuses such locks or the directory may not be opened
/// (EACCES: a folder that can be written but not read); the caller goes on without one.
/// Throws "failed to open <dir>: ..." when the directory cannot be opened otherwise, and "could not lock
/// <dir>: ..." when the wait runs out.
Descriptor lock_directory(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                          const std::function<void()>& on_wait = {});

}  // namespace files
