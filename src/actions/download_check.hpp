#pragma once
// What the installers demand of every archive they download before it is put in place: the
// checksum and size the service gives for it, and that it reads as a zip archive.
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

/// The most bytes the check inflates from one archive; past it the archive is refused as a zip
/// bomb (entries may share their compressed bytes and inflate to far more than the archive).
inline constexpr std::uint64_t MAX_INFLATED_BYTES = std::uint64_t{1} << 30;

/// Refuses `body`, downloaded from `url`, unless it has the expected size and SHA-1 and reads as
/// a zip archive (from memory): it opens (bytes after the end record are allowed, as Java and
/// unzip allow them) and, unless the service's SHA-1 vouched for it, every entry reads to its
/// end with the right CRC, inflating at most `max_inflated` bytes in all. Throws
/// `errors::InstallerError` (HTTP-client rendering of kind "body" naming `url` and what differed).
void check_archive(std::string_view url, std::string_view body, const ExpectedFile& expected = {},
                   std::uint64_t max_inflated = MAX_INFLATED_BYTES);

/// The same check as a download's: the size and SHA-1 of the body, and the archive read from the
/// downloaded temporary file.
net::DownloadCheck archive_check(std::string url, ExpectedFile expected = {});

}  // namespace actions
