#include "actions/actions.hpp"

#include <fcntl.h>
#include <zip.h>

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

errors::InstallerError catalogue_error(std::string_view key,
                                       const std::vector<std::pair<std::string, std::string>>& arguments) {
    return errors::InstallerError(i18n::translate(key, arguments));
}

// ---------------------------------------------------------------------------------------------
// Directory

void DirectoryWriter::do_write_file(std::string_view name, std::span<const std::uint8_t> bytes) {
    const auto target = base_ / std::filesystem::path(std::string(name));
    files::write_all(files::open(target, O_WRONLY | O_CREAT | O_TRUNC, 0666, "create"), bytes, target);
}

void DirectoryWriter::do_create_dir(std::string_view name) {
    const auto target = base_ / std::filesystem::path(std::string(name));
    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) throw errors::io_error("failed to create directory", target, ec);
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

struct ZipWriter::Archive {
    // The file that failures name: libzip's own texts ("Write error: ...") do not.
    std::filesystem::path shown;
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

    // Writes the central directory; the handle is gone afterwards whatever the outcome.
    void close() {
        if (!zip) return;
        const auto kept = std::exchange(buffers, {});  // released after the archive, whatever the outcome
        zip.close(shown.string() + ": ");
    }
};

ZipWriter::ZipWriter(const std::filesystem::path& path, const std::filesystem::path& shown)
    : archive_(std::make_unique<Archive>()) {
    archive_->shown = shown.empty() ? path : shown;
    // libzip touches the disk only when completing; creating the file now makes an unusable
    // location fail before anything is put into the archive.
    files::open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666, "create");
    int code = 0;
    zip_t* handle = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
    if (!handle) throw zip_failure_from_code(code, archive_->shown.string() + ": ");
    archive_->zip = ZipArchive(handle);
}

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
