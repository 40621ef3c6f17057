/*
 * Reads zip archives for test assertions through libzip, collecting each entry's metadata along
 * with both its stored and its inflated bytes. It then walks the central directory by hand to take
 * the DOS date and time fields exactly as stored. write_zip builds small archives from name and
 * content pairs. Each open archive is held by a unique_ptr with Closer, so a thrown error discards
 * it.
 */
#include "support/zip_entries.hpp"

#include <zip.h>

#include <memory>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace test_support {
namespace {

std::uint16_t u16(std::span<const unsigned char> b, std::size_t at) {
    // Reads little-endian: the bytes 0x34 then 0x12 at `at` give 0x1234.
    return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
std::uint32_t u32(std::span<const unsigned char> b, std::size_t at) {
    return static_cast<std::uint32_t>(u16(b, at)) | (static_cast<std::uint32_t>(u16(b, at + 2)) << 16);
}

struct Closer {
    void operator()(zip_t* z) const { zip_discard(z); }
};

std::string read_entry(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    zip_file_t* file = zip_fopen_index(archive, index, flags);
    if (!file) throw std::runtime_error(zip_strerror(archive));
    std::string out;
    char buffer[8192];
    zip_int64_t n;
    while ((n = zip_fread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(n));
    zip_fclose(file);
    if (n < 0) throw std::runtime_error("cannot read a zip entry");
    return out;
}

}  // namespace

std::vector<ZipEntry> read_zip(std::span<const unsigned char> bytes) {
    zip_error_t error;
    zip_error_init(&error);
    // With freep 0, libzip reads the bytes in place and never frees them. The span must therefore
    // outlive the archive, which it does, because the archive is discarded before this function
    // returns.
    zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &error);
    zip_t* opened = source ? zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error) : nullptr;
    if (!opened) {
        // A source that failed to open stays owned by the caller, so it is freed here.
        if (source) zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw std::runtime_error("not a readable zip archive: " + text);
    }
    std::unique_ptr<zip_t, Closer> archive(opened);

    std::vector<ZipEntry> entries;
    zip_int64_t count = zip_get_num_entries(opened, 0);
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        zip_stat_t st;
        if (zip_stat_index(opened, i, 0, &st) != 0) throw std::runtime_error(zip_strerror(opened));
        ZipEntry e;
        e.name = st.name;
        e.method = st.comp_method;
        e.size = st.size;
        e.comp_size = st.comp_size;
        e.crc = st.crc;
        if (zip_file_get_external_attributes(opened, i, 0, &e.opsys, &e.attributes) != 0)
            throw std::runtime_error(zip_strerror(opened));
        // ZIP_FL_COMPRESSED yields the bytes as stored, before inflating; the second read inflates
        // them.
        e.raw = read_entry(opened, i, ZIP_FL_COMPRESSED);
        e.data = read_entry(opened, i, 0);
        entries.push_back(std::move(e));
    }

    // libzip turns the DOS fields into local time; the stored fields come from the central
    // directory itself.
    std::size_t end = bytes.size() < 22 ? std::string::npos : bytes.size() - 22;
    while (end != std::string::npos && u32(bytes, end) != 0x06054b50) end = end == 0 ? std::string::npos : end - 1;
    // The backward search starts at the last position where a 22-byte end record fits and moves
    // one byte at a time down to the start.
    if (end == std::string::npos) throw std::runtime_error("no end of central directory");
    // Offset 16 of the end record holds where the central directory starts.
    std::size_t at = u32(bytes, end + 16);
    for (auto& e : entries) {
        // Central directory records are paired with entries in libzip's index order.
        if (u32(bytes, at) != 0x02014b50) throw std::runtime_error("bad central directory");
        e.dos_time = u16(bytes, at + 12);
        e.dos_date = u16(bytes, at + 14);
        // Each record is 46 fixed bytes plus its name, extra field and comment, whose lengths sit
        // at offsets 28, 30 and 32.
        at += 46 + u16(bytes, at + 28) + u16(bytes, at + 30) + u16(bytes, at + 32);
    }
    return entries;
}

std::vector<ZipEntry> read_zip(const std::filesystem::path& path) {
    std::string bytes = read_file(path);
    // read_file gives an empty string for a missing file, so a missing file and an empty one both
    // end here.
    if (bytes.empty()) throw std::runtime_error("missing or empty archive " + path.string());
    return read_zip(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries) {
    int error = 0;
    std::unique_ptr<zip_t, Closer> archive(zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error));
    if (!archive) throw std::runtime_error("cannot create " + path.string());
    for (const auto& [name, content] : entries) {
        zip_source_t* source = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
        if (!source || zip_file_add(archive.get(), name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
            if (source) zip_source_free(source);
            throw std::runtime_error(zip_strerror(archive.get()));
        }
    }
    if (zip_close(archive.get()) != 0) throw std::runtime_error(zip_strerror(archive.get()));
    // On success zip_close frees the archive, so the pointer is released to keep Closer from
    // discarding it a second time. On failure the archive is still open and Closer discards it.
    archive.release();
}

}  // namespace test_support
