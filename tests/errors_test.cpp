/*
 * Checks that InstallerError::from turns plain text, JSON library errors, file-system errors and
 * HTTP client failures into messages that keep the useful source text. It also checks that the
 * embedded icon is a PNG of the expected size.
 */
#include "errors.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "assets.hpp"

namespace {

using errors::InstallerError;

TEST(InstallerError, ConversionsKeepTheirSourceText) {
    EXPECT_EQ(InstallerError::from("").message(), "");
    // The newline and the %{name} placeholder come through unchanged, so from neither fills nor
    // escapes plain text.
    EXPECT_EQ(InstallerError::from(std::string("line\nbreak %{name}")).message(), "line\nbreak %{name}");

    try {
        // Parsing a lone "{" throws a parse_error whose what() begins with a bracketed
        // "[json.exception" tag; from is expected to drop that tag and keep the words "parse
        // error".
        auto unused = nlohmann::json::parse("{");
        (void)unused;
    } catch (const nlohmann::json::exception& e) {
        auto err = InstallerError::from(e);
        EXPECT_EQ(err.message().find("[json.exception"), std::string::npos);
        EXPECT_NE(err.message().find("parse error"), std::string::npos) << err.message();
    }

    std::error_code ec;
    // The parent directory does not exist, so create_directory below throws filesystem_error; the
    // error_code overload of remove reports failure without throwing.
    std::filesystem::remove("/nonexistent/valdrun/x", ec);
    try {
        std::filesystem::create_directory("/nonexistent/valdrun/x");
    } catch (const std::filesystem::filesystem_error& e) {
        auto err = InstallerError::from(e);
        EXPECT_NE(err.message().find("/nonexistent/valdrun/x"), std::string::npos) << err.message();
    }
}

TEST(InstallerError, HttpFailuresCarryAddressAndCause) {
    // All three strings given to HttpClientError must appear in the message.
    auto err = InstallerError::from(errors::HttpClientError{"connect", "http://127.0.0.1:1/v3", "Connection refused"});
    EXPECT_NE(err.message().find("http://127.0.0.1:1/v3"), std::string::npos);
    EXPECT_NE(err.message().find("Connection refused"), std::string::npos);
    EXPECT_NE(err.message().find("connect"), std::string::npos);
}

TEST(EmbeddedAssets, IconIsA512SquarePng) {
    // More than 24 bytes, so the four-byte reads at offsets 16 and 20 stay inside the data.
    ASSERT_GT(ICON_PNG.size(), 24u);
    const unsigned char signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), ICON_PNG.begin()));
    // Joins four bytes most significant first, the byte order PNG stores integers in.
    auto be32 = [](const unsigned char* p) { return (p[0] << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; };
    EXPECT_EQ(be32(ICON_PNG.data() + 16), 512);  // IHDR width
    EXPECT_EQ(be32(ICON_PNG.data() + 20), 512);  // IHDR height
}

}  // namespace
