#pragma once
// What the installers demand of every archive they download before it is put in place: the
// checksum and size the service gives for it, and that it opens as a zip archive.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/fetch.hpp"

namespace actions {

/// What a service says of a file it serves; either may be missing.
struct ExpectedFile {
    std::optional<std::string> sha1;    ///< hexadecimal digits, compared without regard to case
    std::optional<std::uint64_t> size;  ///< in bytes
};

/// Refuses `body`, downloaded from `url`, unless it has the expected size and SHA-1 and opens as
/// a zip archive (read from memory). Throws `errors::InstallerError` (HTTP-client rendering of
/// kind "body" naming `url` and what differed).
void check_archive(std::string_view url, std::string_view body, const ExpectedFile& expected = {});

/// The same check as a download's: the size and SHA-1 of the body, and the archive opened from
/// the downloaded temporary file.
net::DownloadCheck archive_check(std::string url, ExpectedFile expected = {});

}  // namespace actions
