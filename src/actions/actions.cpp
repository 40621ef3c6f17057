#include "actions/actions.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <zip.h>

#include <atomic>
#include <deque>
#include <system_error>
#include <utility>
#include <vector>

#include "actions/zip_archive.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"

namespace actions {

std::pair<ProgressSender, ProgressReceiver> progress_channel() {
    auto [tx, rx] = platform::channel<ProgressUpdate>();
    return {ProgressSender(std::move(tx)), std::move(rx)};
}

namespace {
std::atomic<std::chrono::milliseconds::rep> lock_wait_ms{10'000};
}  // namespace

std::chrono::milliseconds lock_wait() { return std::chrono::milliseconds(lock_wait_ms.load()); }

void set_lock_wait_for_tests(std::chrono::milliseconds wait) { lock_wait_ms.store(wait.count()); }

namespace {
// Far above any game server or library, well below what the memory of a typical machine holds.
std::atomic<std::uint64_t> ceiling_bytes{std::uint64_t{1} << 30};
}  // namespace

std::uint64_t download_ceiling() { return ceiling_bytes.load(); }

void set_download_ceiling_for_tests(std::uint64_t bytes) { ceiling_bytes.store(bytes); }

files::Descriptor lock_folder(const ProgressSender& sender, float fraction, const std::filesystem::path& dir) {
    return files::lock_directory(dir, lock_wait(), [&] {
        sender.send(ProgressUpdate{
            fraction, fmt::format("Waiting for another installation into {} to finish...", dir.string()), true});
    });
}

errors::InstallerError catalogue_error(std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& arguments) {
    return errors::InstallerError(i18n::translate(key, arguments));
}

// ---------------------------------------------------------------------------------------------
// Directory

void DirectoryWriter::do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    const auto target = base_ / std::filesystem::path(std::string(name));
    struct stat before {};
    const bool is_new = ::lstat(target.c_str(), &before) != 0;
    const files::Descriptor file = files::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666, "create");
    files::write_all(file, bytes, target);
    // Given away only once written: nobody else writes into it while the install does.
    if (is_new)
        files::give_to_folder_owner(
            file, files::Descriptor(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)), target);
}

void DirectoryWriter::do_create_dir(std::string_view name) {
    const auto target = base_ / std::filesystem::path(std::string(name));
    files::create_directories(target);
}

// ---------------------------------------------------------------------------------------------
// Zip archive

namespace {

// Every entry carries the same date, 1980-01-01 00:00:00, so that archives do not depend on
// the clock: DOS date word (year-1980)<<9 | month<<5 | day, time word 0.
constexpr zip_uint16_t FIXED_DOS_DATE = (0 << 9) | (1 << 5) | 1;
constexpr zip_uint16_t FIXED_DOS_TIME = 0;
constexpr zip_uint32_t FILE_MODE = 0100644;
constexpr zip_uint32_t DIR_MODE = 040755;
constexpr zip_uint32_t DEFLATE_LEVEL = 6;

bool is_ascii(std::string_view name) {
    for (unsigned char c : name)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

ZipMemory::ZipMemory() {
    zip_error_t error;
    zip_error_init(&error);
    source_ = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (!source_) {
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw errors::InstallerError::from(errors::ZipError{std::move(text)});
    }
    zip_error_fini(&error);
}

ZipMemory::~ZipMemory() { zip_source_free(source_); }

zip_t* ZipMemory::open_archive() {
    zip_error_t error;
    zip_error_init(&error);
    // The archive takes a reference of its own: the buffer outlives its close.
    zip_source_keep(source_);
    zip_t* archive = zip_open_from_source(source_, ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (!archive) {
        zip_source_free(source_);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw errors::InstallerError::from(errors::ZipError{std::move(text)});
    }
    zip_error_fini(&error);
    return archive;
}

std::string ZipMemory::bytes() const {
    auto failure = [&] {
        return errors::InstallerError::from(errors::ZipError{zip_error_strerror(zip_source_error(source_))});
    };
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_source_stat(source_, &st) != 0 || !(st.valid & ZIP_STAT_SIZE)) throw failure();
    if (zip_source_open(source_) != 0) throw failure();
    std::string out(static_cast<std::size_t>(st.size), '\0');
    zip_int64_t n = out.empty() ? 0 : zip_source_read(source_, out.data(), out.size());
    zip_source_close(source_);
    if (n < 0 || static_cast<zip_uint64_t>(n) != st.size) throw failure();
    return out;
}

struct ZipWriter::Archive {
    // Where the completed archive goes, and the name its failures carry: libzip's own texts
    // ("Write error: ...") do not name it.
    files::Descriptor file;
    std::filesystem::path shown;
    ZipMemory memory;
    // libzip reads entry data only when the archive is completed, so the bytes live here
    // until then (declared before the archive, so they outlive it).
    std::deque<std::vector<std::uint8_t>> buffers;
    ZipArchive zip;

    // Adds an entry from `data` (kept in `buffers`) with its method, mode and fixed date.
    void add(const std::string& name, std::vector<std::uint8_t> data, zip_int32_t method, zip_uint32_t level,
             zip_uint32_t mode) {
        if (!zip) throw errors::InstallerError::from(errors::ZipError{"the archive has already been completed"});
        zip_t* handle = zip.get();
        auto& kept = buffers.emplace_back(std::move(data));
        zip_source_t* source = zip_source_buffer(handle, kept.empty() ? nullptr : kept.data(), kept.size(), 0);
        if (!source) {
            buffers.pop_back();
            throw zip.failure();
        }
        // Bit 11 (UTF-8 names) only where a name needs it; plain ASCII names stay unflagged.
        zip_flags_t encoding = is_ascii(name) ? ZIP_FL_ENC_GUESS : ZIP_FL_ENC_UTF_8;
        zip_int64_t index = zip_file_add(handle, name.c_str(), source, encoding | ZIP_FL_OVERWRITE);
        if (index < 0) {
            zip_source_free(source);
            buffers.pop_back();
            throw zip.failure();
        }
        auto i = static_cast<zip_uint64_t>(index);
        if (zip_set_file_compression(handle, i, method, level) != 0 ||
            zip_file_set_dostime(handle, i, FIXED_DOS_TIME, FIXED_DOS_DATE, 0) != 0 ||
            zip_file_set_external_attributes(handle, i, 0, ZIP_OPSYS_UNIX, mode << 16) != 0)
            throw zip.failure();
    }

    // Writes the central directory, then the whole archive into the file; the handle is gone
    // afterwards whatever the outcome.
    void close() {
        if (!zip) return;
        {
            const auto kept = std::exchange(buffers, {});  // released after the archive, whatever the outcome
            zip.close(shown.string() + ": ");
        }
        files::write_all(file, memory.bytes(), shown);
    }
};

ZipWriter::ZipWriter(files::Descriptor file, const std::filesystem::path& shown, int)
    : archive_(std::make_unique<Archive>()) {
    archive_->file = std::move(file);
    archive_->shown = shown;
    try {
        archive_->zip = ZipArchive(archive_->memory.open_archive());
    } catch (const errors::InstallerError& e) {
        throw errors::InstallerError::from(errors::ZipError{shown.string() + ": " + e.message()});
    }
}

// The file is made at once, so that an unusable location fails before anything is put into
// the archive.
ZipWriter::ZipWriter(const std::filesystem::path& path)
    : ZipWriter(files::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, "create"), path, 0) {}

namespace {

// A duplicate of `file`, or the error of making one, read at once (before libzip runs).
files::Descriptor duplicate(const files::Descriptor& file, const std::filesystem::path& shown) {
    files::Descriptor copy(::fcntl(file.get(), F_DUPFD_CLOEXEC, 0));
    if (!copy) throw errors::io_error("failed to write", shown, files::last_error());
    return copy;
}

}  // namespace

ZipWriter::ZipWriter(const files::Descriptor& file, const std::filesystem::path& shown)
    : ZipWriter(duplicate(file, shown), shown, 0) {}

ZipWriter::~ZipWriter() {
    try {
        archive_->close();
    } catch (const errors::InstallerError&) {
        // Completing on release has nobody to report to; `finish` is the way to learn of it.
    }
}

void ZipWriter::do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    archive_->add(std::string(name), {bytes.begin(), bytes.end()}, ZIP_CM_DEFLATE, DEFLATE_LEVEL, FILE_MODE);
}

void ZipWriter::do_create_dir(std::string_view name) {
    std::string entry(name);
    if (entry.empty() || (entry.back() != '/' && entry.back() != '\\')) entry += '/';
    archive_->add(entry, {}, ZIP_CM_STORE, 0, DIR_MODE);
}

void ZipWriter::do_finish() { archive_->close(); }

}  // namespace actions
