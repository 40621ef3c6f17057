#include "files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "errors.hpp"
#include "logging.hpp"

namespace files {

namespace {
constexpr std::string_view LOG_TARGET = "valdrun_installer::files";
}  // namespace

std::error_code last_error() { return {errno, std::generic_category()}; }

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
    if (!file) throw errors::io_error(fmt::format("failed to {}", what), path, last_error());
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

void create_parent_directories(const std::filesystem::path& path) {
    const std::filesystem::path parent = path.parent_path();
    if (parent.empty()) return;
    std::error_code ec;
    const bool exists = std::filesystem::exists(parent, ec);
    if (ec) throw errors::io_error("cannot inspect", parent, ec);
    if (exists) return;
    try {
        std::filesystem::create_directories(parent);
    } catch (const std::filesystem::filesystem_error& e) {
        throw errors::InstallerError::from(e);
    }
}

namespace {

bool all_of_set(std::string_view text, std::string_view set) {
    return !text.empty() && text.find_first_not_of(set) == std::string_view::npos;
}

// True for a name `create_temporary_beside(target)` gives, and for libzip's own temporary
// beside such a name (the name, ".", six letters or digits) when an archive was written there.
bool is_temporary_of(std::string_view name, std::string_view target_name) {
    constexpr std::string_view HEX = "0123456789abcdef";
    constexpr std::string_view ALNUM = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    if (name.size() < target_name.size() + 2 || name[0] != '.' || name.substr(1, target_name.size()) != target_name ||
        name[target_name.size() + 1] != '.')
        return false;
    name.remove_prefix(target_name.size() + 2);
    if (name.size() < 16 + 5 || !all_of_set(name.substr(0, 16), HEX) || name.substr(16, 5) != ".part") return false;
    name.remove_prefix(16 + 5);
    return name.empty() || (name.size() == 7 && name[0] == '.' && all_of_set(name.substr(1), ALNUM));
}

}  // namespace

void remove_stale_temporaries(const std::filesystem::path& target) {
    const std::string target_name = target.filename().string();
    std::error_code ec;
    const std::filesystem::path dir = target.parent_path().empty() ? "." : target.parent_path();
    for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
         it.increment(ec)) {
        if (!is_temporary_of(it->path().filename().string(), target_name)) continue;
        std::error_code type_error;
        if (!it->is_regular_file(type_error)) continue;  // not a file of ours
        if (::unlink(it->path().c_str()) != 0 && errno != ENOENT)
            throw errors::io_error("failed to remove", it->path(), last_error());
    }
}

Temporary create_temporary_beside(const std::filesystem::path& target, mode_t mode) {
    remove_stale_temporaries(target);
    static std::mutex mutex;
    static std::mt19937_64 random{std::random_device{}()};
    std::filesystem::path path;
    for (int attempt = 0;; ++attempt) {
        std::uint64_t n;
        {
            std::lock_guard lock(mutex);
            n = random();
        }
        path = target.parent_path() / fmt::format(".{}.{:016x}.part", target.filename().string(), n);
        Descriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
        if (file) return {std::move(path), std::move(file)};
        if (errno != EEXIST || attempt >= 16) throw errors::io_error("failed to create", path, last_error());
    }
}

namespace {

// The file a symbolic link at `path` leads to, else `path` itself.
std::filesystem::path followed(const std::filesystem::path& path) {
    std::error_code ec;
    if (!std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) return path;
    auto target = std::filesystem::canonical(path, ec);
    if (ec) throw errors::io_error("failed to resolve", path, ec);
    return target;
}

// Flushes the directory entry of a rename; a file system that cannot flush directories
// (EINVAL) has nothing to flush.
void sync_directory(const std::filesystem::path& dir) {
    Descriptor handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) throw errors::io_error("failed to open", dir, last_error());
    if (::fsync(handle.get()) != 0 && errno != EINVAL) throw errors::io_error("failed to sync", dir, last_error());
}

}  // namespace

void replace_with(const std::filesystem::path& temporary, const std::filesystem::path& target) {
    auto fail = [&](std::string_view what, const std::filesystem::path& subject, std::error_code code) {
        ::unlink(temporary.c_str());
        return errors::io_error(what, subject, code);
    };
    std::filesystem::path destination;
    try {
        destination = followed(target);
    } catch (const errors::InstallerError&) {
        ::unlink(temporary.c_str());
        throw;
    }
    Descriptor file(::open(temporary.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file) throw fail("failed to open", temporary, last_error());
    struct stat old {};
    if (::stat(destination.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(file.get(), old.st_mode & 07777) != 0)
        throw fail("failed to set permissions of", temporary, last_error());
    if (::fsync(file.get()) != 0) throw fail("failed to write", temporary, last_error());
    file = Descriptor();
    if (::rename(temporary.c_str(), destination.c_str()) != 0)
        throw fail("failed to replace", destination, last_error());
    sync_directory(destination.parent_path());
}

void replace_atomically(const std::filesystem::path& target, std::string_view bytes, mode_t mode,
                        const TemporaryCheck& check) {
    Temporary temporary = create_temporary_beside(followed(target), mode);
    try {
        write_all(temporary.file, bytes, temporary.path);
        temporary.file.close(temporary.path);
        if (check) check(temporary.path);
    } catch (...) {
        ::unlink(temporary.path.c_str());
        throw;
    }
    replace_with(temporary.path, target);
}

Descriptor lock_directory(const std::filesystem::path& dir, std::chrono::milliseconds wait) {
    auto without_lock = [&](std::error_code code) {
        logging::warn(LOG_TARGET, "Going on without a lock on {}: {}", dir.string(), code.message());
        return Descriptor();
    };
    Descriptor handle(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!handle) return without_lock(last_error());
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        if (::flock(handle.get(), LOCK_EX | LOCK_NB) == 0) return handle;
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK) return without_lock(last_error());  // ENOLCK, EOPNOTSUPP...
        if (std::chrono::steady_clock::now() >= deadline)
            throw errors::InstallerError(
                fmt::format("could not lock {}: another installation has held it for more than {} seconds",
                            dir.string(), std::chrono::duration_cast<std::chrono::seconds>(wait).count()));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

}  // namespace files
