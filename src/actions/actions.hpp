#pragma once
// What every installer shares: the progress queue to the front ends and the output writer
// over a directory or a zip archive being written.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "files.hpp"
#include "platform/queue.hpp"

struct zip;
struct zip_source;

namespace actions {

// ---------------------------------------------------------------------------------------------
// Progress

/// One progress report: how far the install is (0.0 to 1.0) and an already translated
/// message; an empty message only moves the progress.
struct ProgressUpdate {
    float fraction = 0.0F;
    std::string message;
    /// A line the command line prints even where it shows no progress (no terminal): the wait
    /// for another installation's lock.
    bool always_shown = false;

    bool operator==(const ProgressUpdate&) const = default;
};

/// The receiving end of a progress queue, owned by a front end: `try_recv`, `recv_for`,
/// `recv`, `is_closed` (every sender gone and nothing left) and `set_wake_hook`.
using ProgressReceiver = platform::Receiver<ProgressUpdate>;

/// The sending end of a progress queue, owned by an install task. Copies share the queue;
/// the receiver sees it close when the last copy is gone.
class ProgressSender {
public:
    explicit ProgressSender(platform::Sender<ProgressUpdate> inner) : inner_(std::move(inner)) {}

    /// Queues `update`; when the receiver is gone the update is dropped without an error.
    void send(ProgressUpdate update) const { (void)inner_.send(std::move(update)); }
    /// Queues (`fraction`, `message`); dropped without an error when the receiver is gone.
    void send(float fraction, std::string message) const { send(ProgressUpdate{fraction, std::move(message)}); }

private:
    platform::Sender<ProgressUpdate> inner_;
};

/// A new unbounded progress queue: its sender (copy it for more) and its receiver.
std::pair<ProgressSender, ProgressReceiver> progress_channel();

// ---------------------------------------------------------------------------------------------
// One install at a time per folder

/// How long an install waits for another one to let go of a folder it locks (10 s).
std::chrono::milliseconds lock_wait();

/// For tests only: makes `lock_wait` return `wait`, so that a test of a held lock need not wait
/// the full time. Not a setting of the program.
void set_lock_wait_for_tests(std::chrono::milliseconds wait);

// ---------------------------------------------------------------------------------------------
// Memory of one install's downloads

/// The most bytes of downloaded bodies that one install holds in memory at once, across all its
/// downloads (1 GiB): each counts until its file is written, and a size the service gives is
/// capped by it too.
std::uint64_t download_ceiling();

/// For tests only: makes `download_ceiling` return `bytes`, so that a test of the ceiling need
/// not fill a gigabyte. Not a setting of the program.
void set_download_ceiling_for_tests(std::uint64_t bytes);

/// Takes the install lock of `dir` (`files::lock_directory`, waiting at most `lock_wait`),
/// telling `sender` once (at `fraction`, `always_shown`) when another install makes it wait. An empty
/// descriptor where the file system has no such locks.
files::Descriptor lock_folder(const ProgressSender& sender, float fraction, const std::filesystem::path& dir);

/// The error whose message is the catalogue's text for `key`, filled with `arguments`.
errors::InstallerError catalogue_error(std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& arguments = {});

// ---------------------------------------------------------------------------------------------
// Output writer

/// The sink of an install's output, by names relative to one output root with "/" between
/// components (names are used as given, not checked). Every failure throws
/// `errors::InstallerError`; nothing written before a failure is undone.
class Writer {
public:
    virtual ~Writer() = default;

    /// Writes `bytes` as the file `name` (replacing an earlier one); its parent must exist.
    void write_file(std::string_view name, std::span<const std::uint8_t> bytes) { do_write_file(name, bytes); }
    /// Writes the text `content` as the file `name`, byte for byte.
    void write_file(std::string_view name, std::string_view content) {
        do_write_file(name, {reinterpret_cast<const std::uint8_t*>(content.data()), content.size()});
    }
    /// Creates the directory `name` with any missing parents; an existing one is no error.
    void create_dir(std::string_view name) { do_create_dir(name); }
    /// Completes the output now and reports a failure to do so (an archive's central
    /// directory); releasing the writer completes it too but drops any failure. Nothing may
    /// be written afterwards. A no-op for a directory.
    void finish() { do_finish(); }

protected:
    virtual void do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) = 0;
    virtual void do_create_dir(std::string_view name) = 0;
    virtual void do_finish() {}
};

/// A writer into the directory `base`: files are created or truncated (parents must exist),
/// directories get 0777 less the process's file-creation mask; under root, a new file, once
/// written, or folder takes the owner of the folder it is made in (`files::give_to_folder_owner`).
/// Failures carry the I/O error's display text.
class DirectoryWriter final : public Writer {
public:
    explicit DirectoryWriter(std::filesystem::path base) : base_(std::move(base)) {}
    const std::filesystem::path& base() const { return base_; }

private:
    void do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) override;
    void do_create_dir(std::string_view name) override;
    std::filesystem::path base_;
};

/// A writer into a new zip archive. Files are deflated at level 6 with Unix mode 0100644,
/// directories stored with 040755, every entry dated 1980-01-01 00:00:00; entries keep call
/// order. The archive is completed by `finish` or when the writer is released; only then are
/// its bytes written out, all at once and by this writer (the zip library makes no file).
class ZipWriter final : public Writer {
public:
    /// Creates (or truncates) the file `path` at once and opens the archive; throws
    /// `errors::InstallerError` (I/O or zip error).
    explicit ZipWriter(const std::filesystem::path& path);
    /// Writes the archive into the open file `file` (the writer keeps a duplicate of the
    /// descriptor). Failures, also those of completing the archive, name `shown`.
    ZipWriter(const files::Descriptor& file, const std::filesystem::path& shown);
    ~ZipWriter() override;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

private:
    struct Archive;
    ZipWriter(files::Descriptor file, const std::filesystem::path& shown, int);
    void do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) override;
    void do_create_dir(std::string_view name) override;
    void do_finish() override;
    std::unique_ptr<Archive> archive_;
};

/// A buffer that a zip archive is completed into instead of a file: the zip library then makes
/// no temporary file of its own, and the caller writes the bytes where they belong.
class ZipMemory {
public:
    /// Throws `errors::InstallerError` (zip error) when the buffer cannot be made.
    ZipMemory();
    ~ZipMemory();
    ZipMemory(const ZipMemory&) = delete;
    ZipMemory& operator=(const ZipMemory&) = delete;
    /// Opens a new empty archive that `zip_close` completes into this buffer; the caller owns
    /// it. Throws `errors::InstallerError` (zip error).
    zip* open_archive();
    /// What the completed archive wrote. Throws `errors::InstallerError` (zip error).
    std::string bytes() const;

private:
    zip_source* source_;
};

}  // namespace actions
