// The check a downloaded archive passes before it is put in place: read as Java and unzip read
// it, every entry to its end, with a bound on what it may inflate to.
#include "actions/download_check.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "digest.hpp"
#include "errors.hpp"
#include "support/deflate.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

const std::string URL = "http://127.0.0.1:1/zelk.jar";

std::string le(std::uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
    return out;
}

/// An archive built byte by byte, so that tests can damage exactly what they mean to.
struct RawZip {
    struct Entry {
        std::string name;
        std::string data;
        bool deflated = false;
    };
    std::vector<Entry> entries;
    /// Central directory records that point at the first entry's local header once more.
    int shared_copies = 0;
    /// The entry count the zip64 end record gives; none writes no zip64 records.
    std::optional<std::uint64_t> zip64_count;

    std::string bytes() const {
        std::string out, central;
        std::uint64_t records = 0;
        auto central_record = [&](const Entry& e, std::uint32_t crc, std::size_t stored, std::size_t offset) {
            central += le(0x02014b50, 4) + le(20, 2) + le(20, 2) + le(0, 2) + le(e.deflated ? 8 : 0, 2) + le(0, 4) +
                       le(crc, 4) + le(stored, 4) + le(e.data.size(), 4) + le(e.name.size(), 2) + le(0, 2) + le(0, 2) +
                       le(0, 2) + le(0, 2) + le(0, 4) + le(offset, 4) + e.name;
            ++records;
        };
        for (const auto& e : entries) {
            const auto crc = static_cast<std::uint32_t>(
                crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size())));
            const std::string stored = e.deflated ? test_support::deflated(e.data, -15) : e.data;
            const std::size_t offset = out.size();
            out += le(0x04034b50, 4) + le(20, 2) + le(0, 2) + le(e.deflated ? 8 : 0, 2) + le(0, 4) + le(crc, 4) +
                   le(stored.size(), 4) + le(e.data.size(), 4) + le(e.name.size(), 2) + le(0, 2) + e.name + stored;
            central_record(e, crc, stored.size(), offset);
            if (&e == &entries.front())
                for (int i = 0; i < shared_copies; ++i) central_record(e, crc, stored.size(), offset);
        }
        const std::size_t central_offset = out.size();
        out += central;
        if (zip64_count) {
            const std::size_t zip64_offset = out.size();
            out += le(0x06064b50, 4) + le(44, 8) + le(45, 2) + le(45, 2) + le(0, 4) + le(0, 4) + le(*zip64_count, 8) +
                   le(*zip64_count, 8) + le(central.size(), 8) + le(central_offset, 8);
            out += le(0x07064b50, 4) + le(0, 4) + le(zip64_offset, 8) + le(1, 4);
            out += le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(0xFFFF, 2) + le(0xFFFF, 2) + le(0xFFFFFFFF, 4) +
                   le(0xFFFFFFFF, 4) + le(0, 2);
        } else {
            out += le(0x06054b50, 4) + le(0, 2) + le(0, 2) + le(records, 2) + le(records, 2) + le(central.size(), 4) +
                   le(central_offset, 4) + le(0, 2);
        }
        return out;
    }
};

RawZip zip_of(std::vector<RawZip::Entry> entries) {
    RawZip zip;
    zip.entries = std::move(entries);
    return zip;
}

const RawZip JAR = zip_of({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n", true},
                           {"zelk/Agent.class", std::string(4000, 'z') + "the agent's class", false}});

/// The error `check_archive` throws for `body`, none when it accepts it.
std::optional<std::string> refusal(const std::string& body, const actions::ExpectedFile& expected = {},
                                   std::uint64_t max_inflated = actions::MAX_INFLATED_BYTES) {
    try {
        actions::check_archive(URL, body, expected, max_inflated);
        return std::nullopt;
    } catch (const errors::InstallerError& e) {
        return e.message();
    }
}

// A byte of stored data changed: the headers are whole, only the entry's CRC tells.
std::string with_flipped_data_byte() {
    std::string bytes = JAR.bytes();
    const auto at = bytes.find("the agent's class");
    bytes[at] = static_cast<char>(bytes[at] ^ 0x20);
    return bytes;
}

TEST(CheckArchive, ReadsAsJavaAndUnzipRead) {
    const std::string jar = JAR.bytes();
    RawZip lying_zip64 = JAR;
    lying_zip64.zip64_count = 5;
    RawZip honest_zip64 = JAR;
    honest_zip64.zip64_count = 2;
    struct Case {
        std::string name;
        std::string body;
        std::optional<std::string> refused;  // a part of the reason, none when accepted
    };
    const std::vector<Case> cases = {
        {"a whole archive", jar, std::nullopt},
        {"a line feed after the end record", jar + "\n", std::nullopt},
        {"a kilobyte after the end record", jar + std::string(1024, 'x'), std::nullopt},
        {"an honest zip64 end record", honest_zip64.bytes(), std::nullopt},
        {"a data byte flipped", with_flipped_data_byte(), "the entry \"zelk/Agent.class\" is damaged: CRC error"},
        {"the central directory cut", jar.substr(0, jar.find("PK\x01\x02") + 30) + jar.substr(jar.rfind("PK\x05\x06")),
         "not a zip archive"},
        {"the end record cut", jar.substr(0, jar.size() - 4), "not a zip archive"},
        {"a zip64 end record that lies about its entry count", lying_zip64.bytes(), "not a zip archive"},
        {"an empty body", "", "the body is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto error = refusal(c.body);
        if (!c.refused) {
            EXPECT_FALSE(error) << *error;
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(*c.refused), std::string::npos) << *error;
        EXPECT_NE(error->find(URL), std::string::npos) << *error;
    }
}

// The archive the service vouches for by its SHA-1 is the service's own: its entries are not read.
TEST(CheckArchive, AMatchingSha1StandsForTheEntries) {
    const std::string damaged = with_flipped_data_byte();
    EXPECT_FALSE(refusal(damaged, {digest::sha1_hex(damaged), std::nullopt}));
    const auto sized_only = refusal(damaged, {std::nullopt, damaged.size()});
    ASSERT_TRUE(sized_only);
    EXPECT_NE(sized_only->find("CRC error"), std::string::npos) << *sized_only;
}

// What an archive inflates to is bounded in all, also when its entries share one stream.
TEST(CheckArchive, RefusesAnArchiveThatInflatesPastTheLimit) {
    constexpr std::uint64_t LIMIT = 1 << 20;
    const RawZip one_large = zip_of({{"large.bin", std::string(LIMIT + 1, '\0'), true}});
    RawZip shared = zip_of({{"part.bin", std::string(LIMIT / 8, '\0'), true}});
    shared.shared_copies = 8;
    const RawZip at_the_limit =
        zip_of({{"a.bin", std::string(LIMIT / 2, '\0'), true}, {"b.bin", std::string(LIMIT / 2, 'b'), true}});
    for (const RawZip* bomb : std::vector<const RawZip*>{&one_large, &shared}) {
        const std::string body = bomb->bytes();
        ASSERT_LT(body.size(), LIMIT / 64);
        const auto error = refusal(body, {}, LIMIT);
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("inflates to more than 1048576 bytes (a zip bomb)"), std::string::npos) << *error;
    }
    EXPECT_FALSE(refusal(at_the_limit.bytes(), {}, LIMIT));
}

// A download's check reads the temporary file the same way: the archive it judges is the
// file's, whatever the body in memory says.
TEST(CheckArchive, ADownloadIsCheckedFromItsFile) {
    test_support::TempDir dir;
    const auto check = actions::archive_check(URL);
    const std::string damaged = with_flipped_data_byte();
    const std::string crc_error = "the entry \"zelk/Agent.class\" is damaged: CRC error";
    struct Case {
        std::string name;
        std::string file;
        std::string body;
        std::string refused;  // part of the message; empty: accepted
    };
    const std::vector<Case> cases = {
        {"whole, bytes after the end record", JAR.bytes() + "\n", JAR.bytes() + "\n", ""},
        {"damaged", damaged, damaged, crc_error},
        {"a damaged file behind a whole body", damaged, JAR.bytes(), crc_error},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test_support::write_file(dir / "download.tmp", c.file);
        std::optional<std::string> error;
        try {
            check(dir / "download.tmp", c.body);
        } catch (const errors::InstallerError& e) {
            error = e.message();
        }
        if (c.refused.empty()) {
            EXPECT_FALSE(error) << *error;
            continue;
        }
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.refused), std::string::npos) << *error;
        EXPECT_NE(error->find(URL), std::string::npos) << *error;
    }
}

// Both digests are shown quoted, so that spaces, line breaks and an empty value can be seen.
TEST(CheckArchive, ADifferentSha1ShowsBothQuoted) {
    const std::string jar = JAR.bytes();
    const std::string sha1 = digest::sha1_hex(jar);
    for (const auto& [given, shown] : std::vector<std::pair<std::string, std::string>>{
             {" " + sha1, "\" " + sha1 + "\""}, {sha1 + "\n", "\"" + sha1 + "\\n\""}, {"", "\"\""}}) {
        const auto error = refusal(jar, {given, std::nullopt});
        ASSERT_TRUE(error);
        EXPECT_NE(error->find("the body's SHA-1 is \"" + sha1 + "\", the service gives " + shown), std::string::npos)
            << *error;
    }
}

}  // namespace
