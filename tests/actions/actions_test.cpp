#include "actions/actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

using actions::ProgressUpdate;
using test_support::TempDir;

// ---------------------------------------------------------------------------------------------
// Progress queue

TEST(Progress, PairsArriveInOrderAndTheQueueClosesWithTheLastSender) {
    auto [sender, receiver] = actions::progress_channel();
    int wakes = 0;
    receiver.set_wake_hook([&] { ++wakes; });
    {
        auto copy = sender;
        sender.send(0.2F, "start");
        copy.send(ProgressUpdate{0.5F, ""});
        auto moved = std::move(sender);
        moved.send(1.0F, "done");
    }
    std::vector<ProgressUpdate> got;
    while (auto update = receiver.try_recv()) got.push_back(*update);
    EXPECT_EQ(got, (std::vector<ProgressUpdate>{{0.2F, "start"}, {0.5F, ""}, {1.0F, "done"}}));
    EXPECT_TRUE(receiver.is_closed());
    EXPECT_EQ(wakes, 4);  // three sends and the close
}

TEST(Progress, SendingWithoutAReceiverIsNoError) {
    auto [sender, receiver] = actions::progress_channel();
    { auto gone = std::move(receiver); }
    EXPECT_NO_THROW(sender.send(0.5F, "nobody listens"));
}

// ---------------------------------------------------------------------------------------------
// Directory writer

std::span<const std::uint8_t> bytes_of(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DirectoryWriter, ParentsMustExistForFilesAndAreMadeForDirectories) {
    TempDir dir;
    actions::DirectoryWriter writer(dir.path());
    try {
        writer.write_file("a/b.json", "{}");
        FAIL() << "a file in a missing directory was written";
    } catch (const errors::InstallerError& e) {
        EXPECT_NE(e.message().find("No such file or directory"), std::string::npos) << e.message();
    }
    writer.create_dir("a/deep");
    writer.create_dir("a");  // existing: no error
    writer.write_file("a/b.json", bytes_of("first, longer content"));
    writer.write_file("a/b.json", "second");
    writer.write_file("a/deep/c.bin", std::string_view("\0\x01\xff", 3));
    EXPECT_EQ(test_support::read_file(dir / "a/b.json"), "second");
    EXPECT_EQ(test_support::read_file(dir / "a/deep/c.bin"), std::string("\0\x01\xff", 3));
    EXPECT_NO_THROW(writer.finish());
}

TEST(DirectoryWriter, FailuresCarryTheIoErrorText) {
    TempDir dir;
    test_support::write_file(dir / "file", "x");
    actions::DirectoryWriter writer(dir.path());
    EXPECT_THROW(writer.create_dir("file/sub"), errors::InstallerError);
    EXPECT_THROW(writer.write_file("file/sub", "x"), errors::InstallerError);
    EXPECT_EQ(test_support::read_file(dir / "file"), "x");
}

// ---------------------------------------------------------------------------------------------
// Zip writer, read back with libzip and, for the header fields libzip does not show, from
// the central directory's own bytes.

struct RawEntry {
    std::string name;
    std::uint16_t flags, method, time, date, extra_length;
    std::uint32_t crc, compressed, size, external;
};

std::uint16_t u16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(u16(s, at)) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}

std::vector<RawEntry> central_directory(const std::string& zip) {
    auto end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return {};
    std::size_t count = u16(zip, end + 10);
    std::size_t at = u32(zip, end + 16);
    std::vector<RawEntry> entries;
    for (std::size_t i = 0; i < count; ++i) {
        if (u32(zip, at) != 0x02014b50) break;
        RawEntry e{};
        e.flags = u16(zip, at + 8);
        e.method = u16(zip, at + 10);
        e.time = u16(zip, at + 12);
        e.date = u16(zip, at + 14);
        e.crc = u32(zip, at + 16);
        e.compressed = u32(zip, at + 20);
        e.size = u32(zip, at + 24);
        std::uint16_t name_length = u16(zip, at + 28);
        e.extra_length = u16(zip, at + 30);
        std::uint16_t comment_length = u16(zip, at + 32);
        e.external = u32(zip, at + 38);
        e.name = zip.substr(at + 46, name_length);
        entries.push_back(e);
        at += 46 + name_length + e.extra_length + comment_length;
    }
    return entries;
}

struct ReadEntry {
    std::string name;
    std::uint16_t method;
    std::uint32_t mode;
    std::string data;
};

// Every entry through libzip: name, method, Unix mode and the data (libzip checks the CRC).
std::vector<ReadEntry> read_zip(const std::filesystem::path& path) {
    int code = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &code);
    if (!archive) throw std::runtime_error("cannot open " + path.string() + ": " + std::to_string(code));
    std::vector<ReadEntry> entries;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(archive, i, 0, &st);
        zip_uint8_t opsys = 0;
        zip_uint32_t attributes = 0;
        zip_file_get_external_attributes(archive, i, 0, &opsys, &attributes);
        EXPECT_EQ(opsys, ZIP_OPSYS_UNIX) << st.name;
        std::string data(st.size, '\0');
        zip_file_t* file = zip_fopen_index(archive, i, 0);
        EXPECT_NE(file, nullptr) << st.name;
        if (file) {
            EXPECT_EQ(zip_fread(file, data.data(), data.size()), static_cast<zip_int64_t>(data.size())) << st.name;
            zip_fclose(file);
        }
        entries.push_back({st.name, st.comp_method, attributes >> 16, data});
    }
    zip_discard(archive);
    return entries;
}

TEST(ZipWriter, EntriesReadBackWithFixedDateModesAndMethods) {
    TempDir dir;
    const auto path = dir / "instance.zip";
    const std::string json = R"({"formatVersion":1,"components":[)" + std::string(2000, ' ') + "]}";
    {
        actions::ZipWriter writer(path);
        writer.create_dir("patches");
        writer.write_file("patches/net.json", json);
        writer.create_dir("libs/");
        writer.create_dir("back\\");
        writer.create_dir("");
        writer.write_file("entrée.txt", "é");
        writer.write_file("empty", "");
    }  // released: the archive is completed

    const std::vector<ReadEntry> expected = {
        {"patches/", ZIP_CM_STORE, 040755, ""},
        {"patches/net.json", ZIP_CM_DEFLATE, 0100644, json},
        {"libs/", ZIP_CM_STORE, 040755, ""},
        {"back\\", ZIP_CM_STORE, 040755, ""},
        {"/", ZIP_CM_STORE, 040755, ""},
        {"entrée.txt", ZIP_CM_DEFLATE, 0100644, "é"},
        {"empty", ZIP_CM_DEFLATE, 0100644, ""},
    };
    auto got = read_zip(path);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].method, expected[i].method);
        EXPECT_EQ(got[i].mode, expected[i].mode);
        EXPECT_EQ(got[i].data, expected[i].data);
    }

    auto raw = central_directory(test_support::read_file(path));
    ASSERT_EQ(raw.size(), expected.size());
    for (const auto& e : raw) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.date, 0x0021);  // 1980-01-01
        EXPECT_EQ(e.time, 0x0000);  // 00:00:00
        EXPECT_EQ(e.extra_length, 0);  // no ZIP64 or time extra fields
        bool ascii = e.name != "entrée.txt";
        EXPECT_EQ((e.flags & 0x0800) != 0, !ascii);  // UTF-8 name flag only where needed
        // Deflate level 6 is "normal" (option bits 00); libzip's default 9 would be "maximum".
        EXPECT_EQ(e.flags & 0x0006, 0);
        EXPECT_EQ(e.flags & 0x0001, 0);  // not encrypted
    }
    EXPECT_LT(raw[1].compressed, raw[1].size);  // really deflated
}

TEST(ZipWriter, FinishReportsAFailedCompletionAndWritingAfterwardsFails) {
    TempDir dir;
    std::filesystem::create_directory(dir / "gone");
    actions::ZipWriter writer(dir / "gone" / "out.zip");
    writer.write_file("a.txt", "a");
    std::filesystem::remove_all(dir / "gone");
    EXPECT_THROW(writer.finish(), errors::InstallerError);
    EXPECT_THROW(writer.write_file("b.txt", "b"), errors::InstallerError);
    EXPECT_THROW(writer.create_dir("c"), errors::InstallerError);
}

TEST(ZipWriter, FinishCompletesTheArchiveAtOnce) {
    TempDir dir;
    actions::ZipWriter writer(dir / "out.zip");
    writer.write_file("a.txt", "a");
    writer.finish();
    auto got = read_zip(dir / "out.zip");
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].data, "a");
}

TEST(ZipWriter, AnArchiveThatCannotBeOpenedFailsAtOnce) {
    TempDir dir;
    EXPECT_THROW(actions::ZipWriter(dir / "missing" / "out.zip"), errors::InstallerError);
}

}  // namespace
