#include "files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "logging.hpp"

namespace files {

namespace {
constexpr std::string_view LOG_TARGET = "valdrun_installer::files";
}  // namespace

std::error_code last_error() { return {errno, std::generic_category()}; }

bool runs_as_root() { return ::geteuid() == 0; }

namespace {

struct FileId {
    dev_t dev;
    ino_t ino;
    auto operator<=>(const FileId&) const = default;
};

FileId id_of(const struct stat& info) { return {info.st_dev, info.st_ino}; }

struct Owner {
    uid_t uid;
    gid_t gid;
};

// A folder this installation made, kept root's until the handover.
struct MadeFolder {
    FileId parent;
    std::string name;
    // How its folder was reached when it was made: where the handover starts from, for a folder
    // whose own folder the installation did not make.
    std::filesystem::path parent_path;
    Owner owner;
};

// The folders made while a handover is pending, by what they are, and how many are pending.
struct Handovers {
    std::mutex mutex;
    int pending = 0;
    std::map<FileId, MadeFolder> folders;
};

Handovers& handovers() {
    static Handovers state;
    return state;
}

void change_owner(const Descriptor& made, Owner owner, const std::filesystem::path& shown) {
    if (::fchown(made.get(), owner.uid, owner.gid) != 0)
        logging::debug(LOG_TARGET, "Leaving the owner of {} as it is: {}", shown.string(), last_error().message());
}

// Takes the folder open as `dir` off the handover list, returning the owner it was kept for.
std::optional<Owner> take_made_folder(const Descriptor& dir) {
    struct stat info {};
    if (!runs_as_root() || !dir || ::fstat(dir.get(), &info) != 0) return std::nullopt;
    Handovers& state = handovers();
    const std::lock_guard lock(state.mutex);
    const auto noted = state.folders.find(id_of(info));
    if (noted == state.folders.end()) return std::nullopt;
    const Owner owner = noted->second.owner;
    state.folders.erase(noted);
    return owner;
}

// Hands over the folder `id` of `folders`, found by name in the folder open as `parent`, after
// the folders made inside it. Each is opened from its parent's descriptor without following a
// link, and is handed over only while it is still the folder that was made.
void hand_over_folder(const Descriptor& parent, const std::filesystem::path& parent_shown, FileId id,
                      const std::map<FileId, MadeFolder>& folders, const std::multimap<FileId, FileId>& inside) {
    const MadeFolder& made = folders.at(id);
    const std::filesystem::path shown = parent_shown / made.name;
    const Descriptor dir(::openat(parent.get(), made.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (!dir || ::fstat(dir.get(), &info) != 0 || id_of(info) != id) {
        logging::debug(LOG_TARGET, "Not handing over {}: it is no longer the folder this installation made",
                       shown.string());
        return;
    }
    const auto [first, last] = inside.equal_range(id);
    for (auto child = first; child != last; ++child) hand_over_folder(dir, shown, child->second, folders, inside);
    change_owner(dir, made.owner, shown);
}

// Hands over every folder on the list, deepest first.
void hand_over_made_folders() {
    std::map<FileId, MadeFolder> folders;
    {
        Handovers& state = handovers();
        const std::lock_guard lock(state.mutex);
        if (--state.pending > 0) return;
        folders.swap(state.folders);
    }
    std::multimap<FileId, FileId> inside;
    for (const auto& [id, made] : folders) inside.emplace(made.parent, id);
    for (const auto& [id, made] : folders) {
        if (folders.contains(made.parent)) continue;  // reached from its own folder
        const Descriptor parent(::open(made.parent_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat info {};
        if (!parent || ::fstat(parent.get(), &info) != 0 || id_of(info) != made.parent) {
            logging::debug(LOG_TARGET, "Not handing over {}: its folder is no longer the one it was made in",
                           (made.parent_path / made.name).string());
            continue;
        }
        hand_over_folder(parent, made.parent_path, id, folders, inside);
    }
}

}  // namespace

OwnerHandover::OwnerHandover() {
    Handovers& state = handovers();
    const std::lock_guard lock(state.mutex);
    ++state.pending;
}

OwnerHandover::~OwnerHandover() {
    try {
        hand_over_made_folders();
    } catch (const std::exception& e) {
        logging::debug(LOG_TARGET, "Handing over what this installation made failed: {}", e.what());
    }
}

void give_to_folder_owner(const Descriptor& made, const Descriptor& parent, const std::filesystem::path& shown) {
    if (!runs_as_root() || !made || !parent) return;
    struct stat folder {};
    struct stat info {};
    if (::fstat(parent.get(), &folder) != 0 || ::fstat(made.get(), &info) != 0) return;
    Handovers& state = handovers();
    std::unique_lock lock(state.mutex);
    std::optional<Owner> owner;
    // A folder this installation made is still root's: what is made inside takes the owner that
    // folder will have. A folder of root's gives nothing away: what root makes there stays root's.
    if (const auto noted = state.folders.find(id_of(folder)); noted != state.folders.end())
        owner = noted->second.owner;
    else if (folder.st_uid != 0)
        owner = Owner{folder.st_uid, folder.st_gid};
    if (!owner) return;
    if (S_ISDIR(info.st_mode) && state.pending > 0) {
        state.folders[id_of(info)] = MadeFolder{id_of(folder), shown.filename().string(),
                                                shown.has_parent_path() ? shown.parent_path() : ".", *owner};
        return;
    }
    lock.unlock();
    change_owner(made, *owner, shown);
}

void keep_owner(const Descriptor& file, const struct stat& old, const std::filesystem::path& shown) {
    if (!runs_as_root() || !file) return;
    struct stat now {};
    if (::fstat(file.get(), &now) == 0 && now.st_uid == old.st_uid && now.st_gid == old.st_gid) return;
    if (::fchown(file.get(), old.st_uid, old.st_gid) != 0)
        logging::debug(LOG_TARGET, "Leaving the owner of {} as it is: {}", shown.string(), last_error().message());
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

int Descriptor::release() { return std::exchange(fd_, -1); }

void Descriptor::reset() {
    if (fd_ >= 0) ::close(release());
}

void Descriptor::close(const std::filesystem::path& shown) {
    if (fd_ < 0) return;
    if (::close(release()) != 0) throw errors::io_error("failed to write", shown, last_error());
}

Descriptor open(const std::filesystem::path& path, int flags, mode_t mode, std::string_view what) {
    Descriptor file(::open(path.c_str(), flags | O_CLOEXEC, mode));
    if (!file) {
        const std::error_code error = last_error();
        throw errors::io_error(fmt::format("failed to {}", what), path, error);
    }
    return file;
}

void write_all(const Descriptor& file, std::string_view bytes, const std::filesystem::path& shown) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errors::io_error("failed to write", shown, last_error());
        }
        done += static_cast<std::size_t>(n);
    }
}

void write_all(const Descriptor& file, std::span<const std::uint8_t> bytes, const std::filesystem::path& shown) {
    write_all(file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), shown);
}

Descriptor open_regular_file(const std::filesystem::path& path) {
    auto refuse = [&] {
        return errors::InstallerError(fmt::format("failed to open {}: not a regular file", path.string()));
    };
    // Looked at before opening, so that a device is never opened; checked again on the open
    // file, which is what is read whatever replaced the name in between.
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) throw refuse();
    Descriptor file = open(path, O_RDONLY | O_NONBLOCK, 0, "open");
    if (::fstat(file.get(), &info) != 0) throw errors::io_error("failed to open", path, last_error());
    if (!S_ISREG(info.st_mode)) throw refuse();
    // Reads of a regular file never wait; the flag is dropped for whoever reads it by stream.
    const int flags = ::fcntl(file.get(), F_GETFL);
    if (flags < 0 || ::fcntl(file.get(), F_SETFL, flags & ~O_NONBLOCK) != 0)
        throw errors::io_error("failed to open", path, last_error());
    return file;
}

std::string read_regular_file(const std::filesystem::path& path) {
    const Descriptor file = open_regular_file(path);
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        if (n == 0) return text;
        if (n < 0) {
            if (errno == EINTR) continue;
            throw errors::io_error("failed to read", path, last_error());
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

namespace {

// Creates the missing folders of `dir` one by one, each made with mkdirat in its parent's open
// descriptor and opened right after without following a link, so that the owner of the parent
// is given to what stands at the new name. The missing ones are found as a run that is not
// root's finds them (`std::filesystem::create_directories`): by asking the kernel about each
// parent as written, so that "link/.." is the folder above where the link leads, as it is for
// every other call, and never the folder that holds the link. Returns the error.
std::error_code create_directories_owned(const std::filesystem::path& dir) {
    // Downloads make their folders at once from several threads. A folder made inside one that
    // another thread has made but not yet noted would not learn the owner it is kept for, so
    // each thread's making and noting is done whole before another's begins.
    static std::mutex making;
    const std::lock_guard lock(making);
    std::filesystem::path at = dir;
    if (at.has_relative_path() && !at.has_filename()) at = at.parent_path();  // a trailing "/"
    struct stat info {};
    if (::stat(at.c_str(), &info) == 0)
        return S_ISDIR(info.st_mode) ? std::error_code() : std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return last_error();
    std::vector<std::filesystem::path> missing;
    for (;;) {
        // "." and ".." name no folder of their own to make: the kernel resolves them when
        // what is below them is made.
        const std::filesystem::path name = at.filename();
        if (name != "." && name != "..") missing.push_back(at);
        at = at.parent_path();
        if (at.empty()) break;
        if (::stat(at.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode)) return std::make_error_code(std::errc::not_a_directory);
            break;
        }
        if (errno != ENOENT) return last_error();
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        const Descriptor parent(
            ::open(it->has_parent_path() ? it->parent_path().c_str() : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!parent) return last_error();
        const std::string name = it->filename().string();
        bool made = true;
        if (::mkdirat(parent.get(), name.c_str(), 0777) != 0) {
            if (errno != EEXIST) return last_error();
            made = false;  // another writer made it first
        }
        const Descriptor child(::openat(parent.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!child) return last_error();
        if (made) give_to_folder_owner(child, parent, *it);
    }
    return {};
}

}  // namespace

void create_directories(const std::filesystem::path& dir) {
    std::error_code ec;
    if (runs_as_root())
        ec = create_directories_owned(dir);
    else
        std::filesystem::create_directories(dir, ec);
    if (!ec) return;
    // A link that leads nowhere reads as "File exists": say what stands in the way.
    for (std::filesystem::path at = dir; !at.empty() && at != at.root_path(); at = at.parent_path()) {
        std::error_code link_error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(at, link_error))) continue;
        if (std::filesystem::exists(std::filesystem::status(at, link_error))) continue;
        const std::filesystem::path to = std::filesystem::read_symlink(at, link_error);
        throw errors::InstallerError(fmt::format(
            "cannot create directory {}: it is a symbolic link to {}, which does not exist", at.string(), to.string()));
    }
    throw errors::io_error("cannot create directory", dir, ec);
}

void create_parent_directories(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    const bool exists = std::filesystem::exists(parent, ec);
    if (ec) throw errors::io_error("cannot inspect", parent, ec);
    if (!exists) files::create_directories(parent);
}

namespace {

// ".", the target's name, "." 16 hex digits ".part".
constexpr std::size_t TEMPORARY_EXTRA = 1 + 1 + 16 + 5;

bool all_of_set(std::string_view text, std::string_view set) {
    return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// The part of `target_name` that fits in a `limit`-byte name beside `extra` other bytes.
std::string_view fitting_stem(std::string_view target_name, std::size_t limit, std::size_t extra) {
    if (target_name.size() + extra <= limit) return target_name;
    std::size_t keep = limit > extra ? limit - extra : 0;
    // Never half a character: back up over continuation bytes to the start of one.
    while (keep > 0 && (static_cast<unsigned char>(target_name[keep]) & 0xC0) == 0x80) --keep;
    return target_name.substr(0, keep);
}

// The part of `target_name` that its temporaries repeat in a folder of `limit`-byte names.
std::string_view temporary_stem(std::string_view target_name, std::size_t limit) {
    return fitting_stem(target_name, limit, TEMPORARY_EXTRA);
}

// True for a name `temporary_name(target_name, limit, ...)` gives, for the uncut form of older
// versions, and for libzip's own temporary beside such a name (the name, ".", six letters or
// digits), which older versions left when an archive was written there.
bool is_temporary_of(std::string_view name, std::string_view target_name, std::size_t limit) {
    constexpr std::string_view HEX = "0123456789abcdef";
    constexpr std::string_view ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    auto rest_after = [&](std::string_view stem) -> std::optional<std::string_view> {
        if (name.size() < stem.size() + 2 || name[0] != '.' || name.substr(1, stem.size()) != stem ||
            name[stem.size() + 1] != '.')
            return std::nullopt;
        return name.substr(stem.size() + 2);
    };
    std::optional<std::string_view> rest = rest_after(target_name);
    if (!rest) rest = rest_after(temporary_stem(target_name, limit));
    if (!rest) return false;
    std::string_view tail = *rest;
    if (tail.size() < 16 + 5 || !all_of_set(tail.substr(0, 16), HEX) || tail.substr(16, 5) != ".part") return false;
    tail.remove_prefix(16 + 5);
    return tail.empty() || (tail.size() == 7 && tail[0] == '.' && all_of_set(tail.substr(1), ALNUM));
}

// True when `path` still names the file open as `file` (it was neither removed nor replaced).
bool still_named(const Descriptor& file, const std::filesystem::path& path) {
    struct stat opened {};
    struct stat named {};
    return ::fstat(file.get(), &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev &&
           opened.st_ino == named.st_ino;
}

enum class LockResult { Taken, Held, Unknown };

// Tries the writer's lock on `file` without waiting. `Unknown` is every other error: a file
// system without such locks (ENOLCK, EOPNOTSUPP), or one that wants another kind of descriptor
// (EBADF on NFS for a file open only for reading).
LockResult try_lock(const Descriptor& file) {
    while (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EINTR) continue;
        return error == EWOULDBLOCK ? LockResult::Held : LockResult::Unknown;
    }
    return LockResult::Taken;
}

// Opens the leftover candidate `path` without following a link or waiting (a FIFO of that
// name): for writing where that is allowed, because some file systems (NFS) give an exclusive
// lock only on such a descriptor; a folder only for reading.
Descriptor open_candidate(const std::filesystem::path& path) {
    Descriptor file(::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file) return file;
    const int error = errno;
    if (error != EISDIR && error != EACCES && error != EPERM && error != EROFS && error != ETXTBSY) return file;
    return Descriptor(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
}

std::filesystem::path directory_of(const std::filesystem::path& target) {
    return target.parent_path().empty() ? "." : target.parent_path();
}

// The folder that holds `target`, open for reading; empty when it cannot be opened.
Descriptor open_folder_of(const std::filesystem::path& target) {
    return Descriptor(::open(directory_of(target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// The type bits of what `file` is open on; 0 when it cannot be learnt.
mode_t file_type(const Descriptor& file) {
    struct stat info {};
    return ::fstat(file.get(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

std::uint64_t next_random() {
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::lock_guard lock(mutex);
    return random();
}

// True when the file system refuses a rename flag it does not know (FUSE answers EINVAL, the NFS
// client refuses every flag; some answer ENOSYS or EOPNOTSUPP): plain renames still work there.
bool flags_refused(const std::error_code& error) {
    return error == std::errc::invalid_argument || error == std::errc::function_not_supported ||
           error == std::errc::operation_not_supported;
}

// Renames `from` to `to`, where nothing may stand. Where the file system refuses
// RENAME_NOREPLACE, a plain rename goes onto `to` only once it was just seen absent (a plain
// rename of a folder cannot take the place of one that holds anything). Returns the error.
std::error_code rename_onto_absent(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    const std::error_code error = last_error();
    if (!flags_refused(error)) return error;
    struct stat there {};
    if (::lstat(to.c_str(), &there) == 0) return std::make_error_code(std::errc::file_exists);
    if (errno != ENOENT) return last_error();
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    return {};
}

// Creates a temporary beside `target` with `make` (which returns the new descriptor, or an
// empty one with errno set) and locks it; another writer's clean-up may take the new name for a
// leftover before it is locked, and then a new name is tried.
template <class Make>
std::pair<std::filesystem::path, Descriptor> create_locked_beside(const std::filesystem::path& target, Make make) {
    remove_stale_temporaries(target);
    const std::size_t limit = name_max(directory_of(target));
    for (int attempt = 0;; ++attempt) {
        std::filesystem::path path =
            target.parent_path() / temporary_name(target.filename().string(), limit, next_random());
        Descriptor file = make(path);
        if (!file) {
            const std::error_code error = last_error();
            if (error != std::errc::file_exists || attempt >= 16)
                throw errors::io_error("failed to create", target, error);
            continue;
        }
        // A file system without locks does not stop the write.
        if (try_lock(file) != LockResult::Held && still_named(file, path)) {
            // A folder is kept root's until the installation is done with it; a file is given
            // away once it is complete (`replace_with`).
            if (runs_as_root() && S_ISDIR(file_type(file))) give_to_folder_owner(file, open_folder_of(target), path);
            return {std::move(path), std::move(file)};
        }
        if (attempt >= 16)
            throw errors::io_error("failed to create", target,
                                   std::make_error_code(std::errc::device_or_resource_busy));
    }
}

}  // namespace

std::string temporary_name(std::string_view target_name, std::size_t name_max, std::uint64_t random) {
    return fmt::format(".{}.{:016x}.part", temporary_stem(target_name, name_max), random);
}

std::size_t name_max(const std::filesystem::path& dir) {
    errno = 0;
    const long limit = ::pathconf(dir.c_str(), _PC_NAME_MAX);
    return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string target_name = target.filename().string();
    const std::filesystem::path dir = directory_of(target);
    const std::size_t limit = name_max(dir);
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        const std::filesystem::path& path = it->path();
        if (!is_temporary_of(path.filename().string(), target_name, limit)) continue;
        // A writer holds its temporary locked until it is in place: only what is known to be
        // held by nobody is a leftover.
        Descriptor file = open_candidate(path);
        if (!file) continue;  // gone already, a link, or not ours to open
        struct stat st {};
        if (::fstat(file.get(), &st) != 0 || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) continue;
        if (try_lock(file) != LockResult::Taken || !still_named(file, path)) continue;
        std::error_code removal;
        if (S_ISDIR(st.st_mode)) {
            std::filesystem::remove_all(path, removal);
        } else if (::unlink(path.c_str()) != 0) {
            removal = last_error();
        }
        // Another user's leftover, or one in a folder that allows no removal, is no reason to
        // fail: the new temporary has a name of its own.
        if (removal && removal != std::errc::no_such_file_or_directory)
            logging::debug(LOG_TARGET, "Leaving the leftover {}: {}", path.string(), removal.message());
    }
}

Temporary create_temporary_beside(const std::filesystem::path& target, mode_t mode) {
    auto [path, file] = create_locked_beside(target, [&](const std::filesystem::path& at) {
        return Descriptor(::open(at.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    });
    return {std::move(path), std::move(file)};
}

TemporaryDirectory create_temporary_directory_beside(const std::filesystem::path& target) {
    auto [path, dir] = create_locked_beside(target, [](const std::filesystem::path& at) {
        if (::mkdir(at.c_str(), 0777) != 0) return Descriptor();
        Descriptor made(::open(at.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!made) {
            const int error = errno;
            ::rmdir(at.c_str());
            errno = error;
        }
        return made;
    });
    return {std::move(path), std::move(dir)};
}

void discard_temporary_directory(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) logging::debug(LOG_TARGET, "Leaving the leftover {}: {}", path.string(), ec.message());
}

std::filesystem::path followed(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    auto target = std::filesystem::canonical(path, ec);
    if (ec) throw errors::io_error("failed to resolve", path, ec);
    return target;
}

namespace {

// Flushes the directory entry of a rename; a file system that cannot flush directories
// (EINVAL) has nothing to flush.
void sync_directory(const std::filesystem::path& dir) {
    Descriptor handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // A folder that may be written but not read (mode 0333) cannot be opened to flush it: the
    // rename stands, as on a file system that flushes nothing.
    if (!handle && errno == EACCES) return;
    if (!handle) throw errors::io_error("failed to open", dir, last_error());
    if (::fsync(handle.get()) != 0 && errno != EINVAL) throw errors::io_error("failed to sync", dir, last_error());
}

}  // namespace

void replace_with(Temporary temporary, const std::filesystem::path& target) {
    // Failures name the file the user knows; the temporary goes with them.
    auto fail = [&](std::string_view what, std::error_code code) {
        ::unlink(temporary.path.c_str());
        return errors::io_error(what, target, code);
    };
    struct stat old {};
    const bool replaces = ::lstat(target.c_str(), &old) == 0;
    // The owner first: a change of owner clears the set-ID bits that the mode then gives back.
    // The file is complete: it is given away now, before it takes its name.
    if (replaces)
        keep_owner(temporary.file, old, target);
    else if (runs_as_root())
        give_to_folder_owner(temporary.file, open_folder_of(target), target);
    if (replaces && S_ISREG(old.st_mode) && ::fchmod(temporary.file.get(), old.st_mode & 07777) != 0)
        throw fail("failed to set permissions of", last_error());
    if (::fsync(temporary.file.get()) != 0) throw fail("failed to write", last_error());
    // The rename takes the place of whatever is there, a link included; the lock is held until
    // the file has its final name.
    if (::rename(temporary.path.c_str(), target.c_str()) != 0) throw fail("failed to replace", last_error());
    temporary.file = Descriptor();
    sync_directory(target.parent_path());
}

void replace_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                        const TemporaryCheck& check) {
    Temporary temporary = create_temporary_beside(target, mode);
    try {
        write_all(temporary.file, bytes, target);
        if (check) check(temporary.path);
    } catch (...) {
        ::unlink(temporary.path.c_str());
        throw;
    }
    replace_with(std::move(temporary), target);
}

namespace {

// Removes `path` and what it holds; what cannot be removed stays as a leftover (a debug line).
void remove_folder(const std::filesystem::path& path) {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
    if (ec) logging::debug(LOG_TARGET, "Leaving the leftover {}: {}", path.string(), ec.message());
}

constexpr std::string_view SET_ASIDE_SUFFIX = ".set-aside";
constexpr std::string_view RECORD_SUFFIX = ".set-aside-record";
// A record holds one file name and a newline: a longer file is none of this program's.
constexpr std::size_t RECORD_MAX = 4096;

std::filesystem::path record_path(const std::filesystem::path& target, std::size_t limit) {
    return target.parent_path() / set_aside_record_name(target.filename().string(), limit);
}

// The name of the folder that `content`, a record of `target_name`'s replacement, names; nothing
// when `content` is not such a record (what the user put there, or a record of another name).
std::optional<std::string> recorded_entry(std::string_view content, std::string_view target_name, std::size_t limit) {
    constexpr std::size_t TAIL = 16 + SET_ASIDE_SUFFIX.size();
    if (content.empty() || content.back() != '\n') return std::nullopt;
    const std::string_view name = content.substr(0, content.size() - 1);
    if (name.size() <= TAIL) return std::nullopt;
    const std::string_view hex = name.substr(name.size() - TAIL, 16);
    std::uint64_t random = 0;
    if (!all_of_set(hex, "0123456789abcdef") ||
        std::from_chars(hex.data(), hex.data() + hex.size(), random, 16).ec != std::errc())
        return std::nullopt;
    if (set_aside_name(target_name, limit, random) != name) return std::nullopt;
    return std::string(name);
}

// At most `RECORD_MAX` + 1 bytes of the open file `file`, from its start; empty on an error.
std::string read_record(const Descriptor& file) {
    std::string content(RECORD_MAX + 1, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::pread(file.get(), content.data() + done, content.size() - done, static_cast<off_t>(done));
        if (n == 0) break;
        if (n < 0) {
            if (errno == EINTR) continue;
            return {};
        }
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

void drop_record(const std::filesystem::path& record) {
    if (::unlink(record.c_str()) != 0 && errno != ENOENT)
        logging::debug(LOG_TARGET, "Leaving the record {}: {}", record.string(), last_error().message());
}

// Removes the record `record` once the folder it names, `entry`, is gone; while anything stands
// there, the record stays for a later run to finish.
void forget_set_aside(const std::filesystem::path& record, const std::filesystem::path& entry) {
    struct stat info {};
    if (::lstat(entry.c_str(), &info) == 0 || errno != ENOENT) return;
    drop_record(record);
}

errors::InstallerError in_the_way(const std::filesystem::path& target, const std::filesystem::path& entry) {
    return errors::InstallerError(
        fmt::format("failed to replace {}: {} is in the way", target.string(), entry.string()));
}

// Writes the record `record` that names `entry`, complete and flushed under a temporary name,
// then renamed onto the record's name where nothing stands (and the folder flushed), so that a
// record is whole whenever it is seen. It stays locked while the returned descriptor is open,
// so that another installation (where the versions folder gives no lock) leaves it alone.
Descriptor write_set_aside_record(const std::filesystem::path& record, const std::filesystem::path& entry,
                                  const std::filesystem::path& target) {
    Temporary note = create_temporary_beside(record);
    try {
        write_all(note.file, entry.filename().string() + "\n", record);
        if (::fsync(note.file.get()) != 0) throw errors::io_error("failed to write", record, last_error());
    } catch (...) {
        ::unlink(note.path.c_str());
        throw;
    }
    if (const std::error_code error = rename_onto_absent(note.path, record)) {
        ::unlink(note.path.c_str());
        if (error == std::errc::file_exists) throw in_the_way(target, record);
        throw errors::io_error("failed to write", record, error);
    }
    sync_directory(record.parent_path());
    return std::move(note.file);
}

// Where the old folder was set aside, and its record, held locked; all empty when nothing was.
struct SetAside {
    std::filesystem::path entry;
    std::filesystem::path record;
    Descriptor lock;
};

// The replacement where the file system has no exchange: a record names the new random name the
// old folder is to take, the old folder steps aside under it, the new one goes in. Each step is
// a rename onto a name just seen absent; a kill between the steps leaves the old folder whole
// under the name its record gives `restore_set_aside`.
SetAside replace_by_setting_aside(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    restore_set_aside(target);
    struct stat there {};
    if (::lstat(target.c_str(), &there) != 0) {
        if (errno != ENOENT) throw errors::io_error("failed to replace", target, last_error());
        if (const std::error_code error = rename_onto_absent(temporary, target))
            throw errors::io_error("failed to replace", target, error);
        return {};
    }
    const std::size_t limit = name_max(directory_of(target));
    SetAside aside{target.parent_path() / set_aside_name(target.filename().string(), limit, next_random()),
                   record_path(target, limit), Descriptor()};
    aside.lock = write_set_aside_record(aside.record, aside.entry, target);
    if (const std::error_code error = rename_onto_absent(target, aside.entry)) {
        // Nothing moved; what stands at the random name is not ours, and no record may name it.
        drop_record(aside.record);
        if (error == std::errc::file_exists) throw in_the_way(target, aside.entry);
        throw errors::io_error("failed to replace", target, error);
    }
    if (const std::error_code error = rename_onto_absent(temporary, target)) {
        const std::error_code back = rename_onto_absent(aside.entry, target);
        if (back && ::lstat(aside.entry.c_str(), &there) == 0)
            throw errors::InstallerError(
                fmt::format("failed to replace {}: {}; the old folder could not be put back "
                            "({}) and is now {}",
                            target.string(), error.message(), back.message(), aside.entry.string()));
        forget_set_aside(aside.record, aside.entry);
        throw errors::io_error("failed to replace", target, error);
    }
    return aside;
}

}  // namespace

std::string set_aside_name(std::string_view target_name, std::size_t name_max, std::uint64_t random) {
    constexpr std::size_t extra = 1 + 1 + 16 + SET_ASIDE_SUFFIX.size();
    return fmt::format(".{}.{:016x}{}", fitting_stem(target_name, name_max, extra), random, SET_ASIDE_SUFFIX);
}

std::string set_aside_record_name(std::string_view target_name, std::size_t name_max) {
    if (1 + target_name.size() + RECORD_SUFFIX.size() <= name_max)
        return fmt::format(".{}{}", target_name, RECORD_SUFFIX);
    // Too long: a cut name, told apart from other cut names by a hash of the whole one (FNV-1a).
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char c : target_name) hash = (hash ^ c) * 0x100000001b3ULL;
    constexpr std::size_t extra = 1 + 1 + 16 + RECORD_SUFFIX.size();
    return fmt::format(".{}.{:016x}{}", fitting_stem(target_name, name_max, extra), hash, RECORD_SUFFIX);
}

void restore_set_aside(const std::filesystem::path& target) {
    const std::size_t limit = name_max(directory_of(target));
    const std::filesystem::path record = record_path(target, limit);
    // The record has a fixed name, so it is found where the folder cannot be listed (mode 0333).
    // Only a regular file that no live replacement holds locked is read.
    const Descriptor file = open_candidate(record);
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return;
    if (try_lock(file) == LockResult::Held || !still_named(file, record)) return;
    const std::optional<std::string> name = recorded_entry(read_record(file), target.filename().string(), limit);
    if (!name) {
        logging::debug(LOG_TARGET, "Leaving {} as it is: it is not a record of {}", record.string(), target.string());
        return;
    }
    const std::filesystem::path aside = target.parent_path() / *name;
    if (::lstat(aside.c_str(), &info) != 0) {
        if (errno != ENOENT) throw errors::io_error("failed to inspect", aside, last_error());
        drop_record(record);
        return;
    }
    if (::lstat(target.c_str(), &info) == 0) {
        // The new folder went in and the run ended before the old one was removed.
        remove_folder(aside);
        forget_set_aside(record, aside);
        return;
    }
    if (errno != ENOENT) throw errors::io_error("failed to inspect", target, last_error());
    if (const std::error_code error = rename_onto_absent(aside, target))
        throw errors::InstallerError(
            fmt::format("failed to put back {} from {}, where an installation that was "
                        "stopped left it: {}",
                        target.string(), aside.string(), error.message()));
    sync_directory(target.parent_path());
    drop_record(record);
    logging::info(LOG_TARGET, "Put {} back from {}, where an installation that was stopped left it", target.string(),
                  aside.string());
}

void replace_directory_with(TemporaryDirectory temporary, const std::filesystem::path& target) {
    // Every way out but success takes the new folder away.
    bool placed = false;
    struct Discard {
        const std::filesystem::path& path;
        const bool& placed;
        ~Discard() {
            if (!placed) discard_temporary_directory(path);
        }
    } discard{temporary.path, placed};
    if (::fsync(temporary.dir.get()) != 0 && errno != EINVAL)
        throw errors::io_error("failed to write", target, last_error());
    // The folder is complete: it is given away now, and a replaced one's owner and mode go on.
    const std::optional<Owner> made_for = take_made_folder(temporary.dir);
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0) {
        keep_owner(temporary.dir, old, target);
        // Asked only for a change: where every folder has one mode (vfat), none is asked.
        struct stat now {};
        if (S_ISDIR(old.st_mode) && ::fstat(temporary.dir.get(), &now) == 0 &&
            (now.st_mode & 07777) != (old.st_mode & 07777) && ::fchmod(temporary.dir.get(), old.st_mode & 07777) != 0)
            throw errors::io_error("failed to set permissions of", target, last_error());
    } else if (made_for) {
        change_owner(temporary.dir, *made_for, target);
    }
    std::filesystem::path old_at;  // where the old folder is once the new one is in place
    SetAside aside;
    if (::renameat2(AT_FDCWD, temporary.path.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        old_at = temporary.path;
    } else {
        const std::error_code exchange = last_error();
        if (exchange == std::errc::no_such_file_or_directory) {
            // Nothing to exchange with: the new folder simply goes in.
            if (const std::error_code error = rename_onto_absent(temporary.path, target))
                throw errors::io_error("failed to replace", target, error);
        } else if (flags_refused(exchange)) {
            aside = replace_by_setting_aside(temporary.path, target);
            old_at = aside.entry;
        } else if (exchange == std::errc::cross_device_link) {
            // An overlay whose old folder lies in a lower layer can neither exchange nor rename
            // it; it can only remove it. The name is empty until the new folder goes in.
            std::error_code removal;
            std::filesystem::remove_all(target, removal);
            if (removal) throw errors::io_error("failed to remove", target, removal);
            if (const std::error_code error = rename_onto_absent(temporary.path, target))
                throw errors::io_error("failed to replace", target, error);
        } else {
            throw errors::io_error("failed to replace", target, exchange);
        }
    }
    placed = true;
    temporary.dir = Descriptor();
    if (!old_at.empty()) remove_folder(old_at);
    if (!aside.record.empty()) forget_set_aside(aside.record, aside.entry);
    sync_directory(target.parent_path());
}

Descriptor lock_directory(const std::filesystem::path& dir, std::chrono::milliseconds wait,
                          const std::function<void()>& on_wait) {
    auto without_lock = [&](std::error_code code) {
        logging::warn(LOG_TARGET, "Going on without a lock on {}: {}", dir.string(), code.message());
        return Descriptor();
    };
    Descriptor handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) {
        // A folder that may be written but not read (mode 0333) cannot hold a lock, like a file
        // system that refuses them.
        if (errno == EACCES) return without_lock(last_error());
        throw errors::io_error("failed to open", dir, last_error());
    }
    const auto deadline = std::chrono::steady_clock::now() + wait;
    bool said = false;
    for (;;) {
        if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return handle;
        const std::error_code error = last_error();
        if (error == std::errc::interrupted) continue;
        if (error != std::errc::operation_would_block) return without_lock(error);  // ENOLCK, EOPNOTSUPP...
        if (std::chrono::steady_clock::now() >= deadline)
            throw errors::InstallerError(
                fmt::format("could not lock {}: another installation has held it for more than {:g} seconds",
                            dir.string(), std::chrono::duration<double>(wait).count()));
        if (!said && on_wait) on_wait();
        said = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace files
