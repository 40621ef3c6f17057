/*
 * Tests the install building blocks: the progress channel that carries fraction and message pairs
 * from an install to a front end, the directory writer and the zip writer. Writers report failures
 * as errors::InstallerError, and the tests inspect its message text. The zip tests read archives
 * back with libzip and also walk the central directory bytes by hand, because the reader does not
 * expose the general-purpose flags or extra-field lengths.
 */
#include "actions/actions.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using actions::ProgressUpdate;
using test_support::TempDir;

// ---------------------------------------------------------------------------------------------
// Progress queue

TEST(Progress, PairsArriveInOrderAndTheQueueClosesWithTheLastSender) {
    // The structured binding splits the channel into its sending end and its receiving end.
    auto [sender, receiver] = actions::progress_channel();
    int wakes = 0;
    // The hook counts wakes, so the test can check that each send and the final close wake the
    // receiver once each.
    receiver.set_wake_hook([&] { ++wakes; });
    {
        // The copy, the original and the moved-to sender share one queue. The queue closes only
        // when the last of them is destroyed at the end of this block.
        auto copy = sender;
        sender.send(0.2F, "start");
        copy.send(ProgressUpdate{0.5F, ""});
        auto moved = std::move(sender);
        moved.send(1.0F, "done");
    }
    // try_recv does not block. It yields nothing once the queue is drained, which ends the loop.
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
    // Views the string's bytes without copying, so the byte-span overload of write_file can be
    // exercised.
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(DirectoryWriter, ParentsMustExistForFilesAndAreMadeForDirectories) {
    TempDir dir;
    actions::DirectoryWriter writer(dir.path());
    try {
        // write_file does not create parents, so writing into the missing "a" must fail with the
        // system's error text.
        writer.write_file("a/b.json", "{}");
        FAIL() << "a file in a missing directory was written";
    } catch (const errors::InstallerError& e) {
        EXPECT_NE(e.message().find("No such file or directory"), std::string::npos) << e.message();
    }
    // create_dir makes the missing parent "a" as well; the next line shows an existing directory
    // is accepted.
    writer.create_dir("a/deep");
    writer.create_dir("a");  // existing: no error
    // A longer first content followed by a shorter one shows that rewriting truncates the file
    // instead of leaving the old tail.
    writer.write_file("a/b.json", bytes_of("first, longer content"));
    writer.write_file("a/b.json", "second");
    // The zero byte and the high byte check that exactly the given length is written, not text up
    // to a terminator.
    writer.write_file("a/deep/c.bin", std::string_view("\0\x01\xff", 3));
    EXPECT_EQ(test_support::read_file(dir / "a/b.json"), "second");
    EXPECT_EQ(test_support::read_file(dir / "a/deep/c.bin"), std::string("\0\x01\xff", 3));
    EXPECT_NO_THROW(writer.finish());
}

TEST(DirectoryWriter, FailuresCarryTheIoErrorText) {
    TempDir dir;
    // A regular file sits where a directory is expected, so both calls below fail. The file itself
    // must stay untouched.
    test_support::write_file(dir / "file", "x");
    actions::DirectoryWriter writer(dir.path());
    EXPECT_THROW(writer.create_dir("file/sub"), errors::InstallerError);
    EXPECT_THROW(writer.write_file("file/sub", "x"), errors::InstallerError);
    EXPECT_EQ(test_support::read_file(dir / "file"), "x");
}

// ---------------------------------------------------------------------------------------------
// Zip writer, read back with libzip (test support) and, for the flags and extra fields that
// the reader does not show, from the central directory's own bytes.

struct RawFlags {
    // The name, general-purpose flags and extra-field length of one central-directory record.
    std::string name;
    std::uint16_t flags, extra_length;
};

// Reads a little-endian 16-bit value. Each byte goes through unsigned char so that bytes above
// 0x7F are not sign-extended; for example, bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) {
    return static_cast<std::uint32_t>(u16(s, at)) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}

// Finds the last end-of-central-directory record and takes the entry count at offset 10 and the
// directory's start at offset 16. It then steps over each 46-byte fixed header plus its name,
// extra field and comment. The loop stops early when a record's signature does not match, so a
// malformed archive yields fewer entries, which the size assertion catches.
std::vector<RawFlags> central_directory_flags(const std::string& zip) {
    auto end = zip.rfind(std::string("PK\x05\x06", 4));
    if (end == std::string::npos) return {};
    std::size_t count = u16(zip, end + 10);
    std::size_t at = u32(zip, end + 16);
    std::vector<RawFlags> entries;
    for (std::size_t i = 0; i < count && u32(zip, at) == 0x02014b50; ++i) {
        std::uint16_t name_length = u16(zip, at + 28), extra_length = u16(zip, at + 30);
        entries.push_back({zip.substr(at + 46, name_length), u16(zip, at + 8), extra_length});
        at += 46 + name_length + extra_length + u16(zip, at + 32);
    }
    return entries;
}

TEST(ZipWriter, EntriesReadBackWithFixedDateModesAndMethods) {
    TempDir dir;
    const auto path = dir / "instance.zip";
    // 2000 spaces make the JSON compressible enough that deflate must shrink it, which the
    // comp_size check below relies on.
    const std::string json = R"({"formatVersion":1,"components":[)" + std::string(2000, ' ') + "]}";
    {
        actions::ZipWriter writer(path);
        writer.create_dir("patches");
        writer.write_file("patches/net.json", json);
        // Names that already end in "/" or "\" are stored as given. Other names get "/" appended,
        // so the empty name becomes "/".
        writer.create_dir("libs/");
        writer.create_dir("back\\");
        writer.create_dir("");
        // A non-ASCII name exercises the UTF-8 name flag checked at the end.
        writer.write_file("entrée.txt", "é");
        // Per the expected list, an empty file is still recorded with the deflate method.
        writer.write_file("empty", "");
    }  // released: the archive is completed

    struct Expected {
        std::string name;
        std::uint16_t method;
        std::uint32_t mode;
        std::string data;
    };
    // Entries appear in the order written: directories stored with mode 040755, files deflated
    // with 0100644.
    const std::vector<Expected> expected = {
        {"patches/", ZIP_CM_STORE, 040755, ""}, {"patches/net.json", ZIP_CM_DEFLATE, 0100644, json},
        {"libs/", ZIP_CM_STORE, 040755, ""},    {"back\\", ZIP_CM_STORE, 040755, ""},
        {"/", ZIP_CM_STORE, 040755, ""},        {"entrée.txt", ZIP_CM_DEFLATE, 0100644, "é"},
        {"empty", ZIP_CM_DEFLATE, 0100644, ""},
    };
    auto got = test_support::read_zip(path);
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(got[i].name, expected[i].name);
        EXPECT_EQ(got[i].method, expected[i].method);
        EXPECT_EQ(got[i].opsys, ZIP_OPSYS_UNIX);
        // The Unix mode sits in the upper 16 bits of the external attributes.
        EXPECT_EQ(got[i].attributes >> 16, expected[i].mode);
        EXPECT_EQ(got[i].data, expected[i].data);
        // Every entry carries the same fixed date and time, the earliest a DOS timestamp can hold,
        // not the time of writing.
        EXPECT_EQ(got[i].dos_date, test_support::dos_date(1980, 1, 1));
        EXPECT_EQ(got[i].dos_time, test_support::dos_time(0, 0, 0));
    }
    EXPECT_LT(got[1].comp_size, got[1].size);  // really deflated

    auto raw = central_directory_flags(test_support::read_file(path));
    ASSERT_EQ(raw.size(), expected.size());
    for (const auto& e : raw) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.extra_length, 0);  // no ZIP64 or time extra fields
        bool ascii = e.name != "entrée.txt";
        EXPECT_EQ((e.flags & 0x0800) != 0, !ascii);  // UTF-8 name flag only where needed
        // Deflate level 6 is "normal" (option bits 00); libzip's default 9 would be "maximum".
        EXPECT_EQ(e.flags & 0x0006, 0);
        EXPECT_EQ(e.flags & 0x0001, 0);  // not encrypted
    }
}

TEST(ZipWriter, FinishReportsAFailedCompletionAndWritingAfterwardsFails) {
    // The archive is written out when it is completed; a device that takes nothing fails then.
    actions::ZipWriter writer("/dev/full");
    writer.write_file("a.txt", "a");
    try {
        writer.finish();
        ADD_FAILURE() << "the archive was completed on a full device";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), "failed to write /dev/full: No space left on device");
    }
    // After a failed finish the writer stays failed, so further writes and directories throw.
    EXPECT_THROW(writer.write_file("b.txt", "b"), errors::InstallerError);
    EXPECT_THROW(writer.create_dir("c"), errors::InstallerError);
}

TEST(ZipWriter, FinishCompletesTheArchiveAtOnce) {
    TempDir dir;
    actions::ZipWriter writer(dir / "out.zip");
    writer.write_file("a.txt", "a");
    // finish completes the archive while the writer is still alive, so the archive is readable
    // before the writer is destroyed.
    writer.finish();
    auto got = test_support::read_zip(dir / "out.zip");
    ASSERT_EQ(got.size(), 1U);
    EXPECT_EQ(got[0].data, "a");
}

TEST(ZipWriter, AnArchiveThatCannotBeOpenedFailsAtOnce) {
    TempDir dir;
    // The constructor opens the target, so a missing parent directory throws there, before
    // anything is written.
    EXPECT_THROW(actions::ZipWriter(dir / "missing" / "out.zip"), errors::InstallerError);
}

}  // namespace
