#include "actions/download_check.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "actions/zip_archive.hpp"
#include "digest.hpp"
#include "errors.hpp"
#include "net/http.hpp"
#include "text.hpp"

namespace actions {
namespace {

errors::InstallerError refused(std::string_view url, std::string cause) {
    return errors::InstallerError::from(errors::HttpClientError{"body", text::strip_control_chars(net::redact_url(url)),
                                                                text::strip_control_chars(cause)});
}

bool same_digest(std::string_view computed, std::string_view given) {
    return std::equal(computed.begin(), computed.end(), given.begin(), given.end(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// The size and SHA-1 first: a body the service describes otherwise is refused for that, even
// when it happens to be an archive. True when the service's SHA-1 vouched for the body.
bool check_description(std::string_view url, std::string_view body, const ExpectedFile& expected) {
    if (expected.size && body.size() != *expected.size)
        throw refused(url, fmt::format("the body is {} bytes, the service gives {}", body.size(), *expected.size));
    if (expected.sha1) {
        const std::string computed = digest::sha1_hex(body);
        if (!same_digest(computed, *expected.sha1))
            throw refused(url, fmt::format("the body's SHA-1 is {}, the service gives {}", text::quoted(computed),
                                           text::quoted(*expected.sha1)));
    }
    // libzip takes an empty file for a new, empty archive.
    if (body.empty()) throw refused(url, "the body is empty, not a zip archive");
    return expected.sha1.has_value();
}

// A libzip error record, released on every way out.
struct ZipErrorRecord {
    zip_error_t error;
    ZipErrorRecord() { zip_error_init(&error); }
    ~ZipErrorRecord() { zip_error_fini(&error); }
    ZipErrorRecord(const ZipErrorRecord&) = delete;
    ZipErrorRecord& operator=(const ZipErrorRecord&) = delete;
};

// Takes the archive that was opened for the check (it closes unchanged), or refuses the body
// with libzip's reason.
void check_opened(std::string_view url, const ZipArchive& archive, zip_error_t* error) {
    if (!archive) throw refused(url, fmt::format("the body is not a zip archive: {}", zip_error_strerror(error)));
}

// An entry opened for reading, closed on every way out.
struct OpenEntry {
    zip_file_t* file;
    ~OpenEntry() {
        if (file) zip_fclose(file);
    }
};

// Reads every entry to its end, as `unzip -t` does: libzip compares each entry's CRC once its
// last byte is read, so a damaged entry is refused. The total inflated is bounded, since
// entries that share their compressed bytes inflate to far more than the archive's size.
void read_every_entry(std::string_view url, const ZipArchive& archive, std::uint64_t max_inflated) {
    const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
    std::vector<char> buffer(64 * 1024);
    std::uint64_t inflated = 0;
    for (zip_int64_t i = 0; i < count; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
        const std::string shown = text::quoted(name ? name : "");
        const OpenEntry entry{zip_fopen_index(archive.get(), index, 0)};
        if (!entry.file)
            throw refused(url, fmt::format("the entry {} cannot be read: {}", shown, zip_strerror(archive.get())));
        for (;;) {
            const zip_int64_t n = zip_fread(entry.file, buffer.data(), buffer.size());
            if (n < 0)
                throw refused(url, fmt::format("the entry {} is damaged: {}", shown, zip_file_strerror(entry.file)));
            if (n == 0) break;
            inflated += static_cast<std::uint64_t>(n);
            if (inflated > max_inflated)
                throw refused(url,
                              fmt::format("the archive inflates to more than {} bytes (a zip bomb)", max_inflated));
        }
    }
}

}  // namespace

// Opened without ZIP_CHECKCONS: with it, libzip 1.7.3 refuses bytes after the end record,
// which Java and unzip read past; what the flag checks of the headers, the entry pass reads.
void check_archive(std::string_view url, std::string_view body, const ExpectedFile& expected,
                   std::uint64_t max_inflated) {
    const bool vouched = check_description(url, body, expected);
    ZipErrorRecord record;
    zip_source_t* source = zip_source_buffer_create(body.data(), body.size(), 0, &record.error);
    ZipArchive archive(source ? zip_open_from_source(source, ZIP_RDONLY, &record.error) : nullptr);
    if (source && !archive) zip_source_free(source);
    check_opened(url, archive, &record.error);
    if (!vouched) read_every_entry(url, archive, max_inflated);
}

net::DownloadCheck archive_check(std::string url, ExpectedFile expected) {
    return [url = std::move(url), expected = std::move(expected)](const std::filesystem::path& temporary,
                                                                  std::string_view body) {
        const bool vouched = check_description(url, body, expected);
        int code = 0;
        const ZipArchive archive(zip_open(temporary.c_str(), ZIP_RDONLY, &code));
        ZipErrorRecord record;
        zip_error_set(&record.error, code, 0);
        check_opened(url, archive, &record.error);
        if (!vouched) read_every_entry(url, archive, MAX_INFLATED_BYTES);
    };
}

}  // namespace actions
