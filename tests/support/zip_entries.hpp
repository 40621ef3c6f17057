#pragma once
// Reading zip archives back in tests (through libzip, plus the raw central directory for the
// fields libzip converts), and writing small ones.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

/// One entry as stored, in central directory order.
struct ZipEntry {
    std::string name;
    std::uint16_t method = 0;  ///< ZIP_CM_STORE, ZIP_CM_DEFLATE, ...
    std::uint64_t size = 0;    ///< uncompressed
    std::uint64_t comp_size = 0;
    std::uint32_t crc = 0;
    std::uint8_t opsys = 0;        ///< host system of "version made by"
    std::uint32_t attributes = 0;  ///< external attributes
    std::uint16_t dos_date = 0;    ///< as stored in the central directory
    std::uint16_t dos_time = 0;
    std::string raw;   ///< the compressed bytes
    std::string data;  ///< the uncompressed bytes
};

/// Every entry of the archive in memory; throws std::runtime_error when it cannot be read.
std::vector<ZipEntry> read_zip(std::span<const unsigned char> bytes);
/// Every entry of the archive file.
std::vector<ZipEntry> read_zip(const std::filesystem::path& path);

/// Writes a deflated archive of (name, content) entries, in order, to `path`.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

/// DOS date and time fields of a local date (year from 1980).
constexpr std::uint16_t dos_date(int year, int month, int day) {
    return static_cast<std::uint16_t>(((year - 1980) << 9) | (month << 5) | day);
}
constexpr std::uint16_t dos_time(int hour, int minute, int second) {
    return static_cast<std::uint16_t>((hour << 11) | (minute << 5) | (second / 2));
}

}  // namespace test_support
