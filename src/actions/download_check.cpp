#include "actions/download_check.hpp"

#include <fmt/format.h>
#include <zip.h>

#include <algorithm>
#include <cctype>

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
// when it happens to be an archive.
void check_description(std::string_view url, std::string_view body, const ExpectedFile& expected) {
    if (expected.size && body.size() != *expected.size)
        throw refused(url, fmt::format("the body is {} bytes, the service gives {}", body.size(), *expected.size));
    if (expected.sha1) {
        const std::string computed = digest::sha1_hex(body);
        if (!same_digest(computed, *expected.sha1))
            throw refused(url, fmt::format("the body's SHA-1 is {}, the service gives {}", computed, *expected.sha1));
    }
    // libzip takes an empty file for a new, empty archive.
    if (body.empty()) throw refused(url, "the body is empty, not a zip archive");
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

}  // namespace

void check_archive(std::string_view url, std::string_view body, const ExpectedFile& expected) {
    check_description(url, body, expected);
    ZipErrorRecord record;
    zip_source_t* source = zip_source_buffer_create(body.data(), body.size(), 0, &record.error);
    ZipArchive archive(source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &record.error) : nullptr);
    if (source && !archive) zip_source_free(source);
    check_opened(url, archive, &record.error);
}

net::DownloadCheck archive_check(std::string url, ExpectedFile expected) {
    return [url = std::move(url), expected = std::move(expected)](const std::filesystem::path& temporary,
                                                                  std::string_view body) {
        check_description(url, body, expected);
        int code = 0;
        const ZipArchive archive(zip_open(temporary.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code));
        ZipErrorRecord record;
        zip_error_set(&record.error, code, 0);
        check_opened(url, archive, &record.error);
    };
}

}  // namespace actions
