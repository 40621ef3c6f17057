/*
 * Checks net::maven's latest-version and latest-file calls. The artifact name is appended to fixed
 * version and file paths under the StandIn's /maven API. The version answer decodes as a
 * MavenVersion in object or array form, and the file bytes are either returned or written to a
 * given path.
 */
#include "net/maven.hpp"

#include <gtest/gtest.h>

#include "support/errors.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

using net::maven::MavenVersion;
using test_support::StandIn;

using test_support::error_of;

// VERSION_PATH and FILE_PATH are the full request paths expected for the artifact "zelk".
class Maven : public ::testing::Test {
protected:
    void SetUp() override { standin.use_in_process(); }
    StandIn standin;
    const std::string VERSION_PATH = "/maven/api/maven/latest/version/releases/net/valdrunmc/zelk";
    const std::string FILE_PATH = "/maven/api/maven/latest/file/releases/net/valdrunmc/zelk";
};

TEST_F(Maven, LatestVersion) {
    // MavenVersion is compared positionally as {isSnapshot, version}; the array form below uses
    // the same order, flag first.
    EXPECT_EQ(net::maven::get_latest_version("zelk"), (MavenVersion{false, "1.4.2"}));
    EXPECT_EQ(standin.request_paths(), std::vector<std::string>{VERSION_PATH});

    struct Case {
        std::string body;
        std::optional<MavenVersion> value;
        std::string cause;
    } cases[] = {
        {R"({"version":"2.0","isSnapshot":false,"other":[1]})", MavenVersion{false, "2.0"}, ""},
        {R"([true,"2.1-SNAPSHOT"])", MavenVersion{true, "2.1-SNAPSHOT"}, ""},
        {R"({"version":"2.0"})", std::nullopt, "missing field `isSnapshot`"},
        {R"(["2.0",false])", std::nullopt, "invalid type: string \"2.0\", expected a boolean"},
        {R"([false])", std::nullopt, "invalid length 1, expected struct MavenVersion with 2 elements"},
        {R"({"version":2,"isSnapshot":false})", std::nullopt, "expected a string"},
        {R"({"version":"1","version":"2","isSnapshot":false})", std::nullopt, "duplicate field `version`"},
    };
    for (const auto& c : cases) {
        standin.put(VERSION_PATH, c.body);
        if (c.value) {
            EXPECT_EQ(net::maven::get_latest_version("zelk"), *c.value) << c.body;
        } else {
            std::string message = error_of([] { net::maven::get_latest_version("zelk"); });
            EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
            EXPECT_NE(message.find(c.cause), std::string::npos) << c.body << "\n" << message;
        }
    }
    standin.clear_log();
    // An empty name still makes a request, ending in a trailing slash; the error it raises is
    // ignored here.
    error_of([] { net::maven::get_latest_version(""); });
    EXPECT_EQ(standin.request_paths(),
              std::vector<std::string>{"/maven/api/maven/latest/version/releases/net/valdrunmc/"});
}

TEST_F(Maven, LatestFileAndItsDownload) {
    auto bytes = net::maven::get_latest_release_file("zelk");
    std::string served = *standin.served_body(FILE_PATH);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), served);
    // The served archive begins with the ZIP signature, and get_latest_release_file returns its
    // bytes unchanged.
    EXPECT_EQ(served.substr(0, 2), "PK");

    test_support::TempDir dir;
    auto destination = dir.path() / "libraries" / "net" / "valdrunmc" / "zelk" / "zelk-1.4.2.jar";
    // Writes into directories that do not exist yet under the temporary directory; the file must
    // then match the served bytes.
    net::maven::download_latest_release("zelk", destination);
    EXPECT_EQ(test_support::read_file(destination), served);
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{FILE_PATH, FILE_PATH}));

    // An error answer is never taken as the archive.
    standin.set_status(FILE_PATH, 503, "<html>later</html>");
    // The error text includes the status code 503.
    std::string message = error_of([&] { net::maven::download_latest_release("zelk", destination); });
    EXPECT_NE(message.find("503"), std::string::npos) << message;
    // A failed download leaves the earlier file content as it was.
    EXPECT_EQ(test_support::read_file(destination), served);
    message = error_of([] { net::maven::get_latest_release_file("zelk"); });
    EXPECT_NE(message.find("kind: status"), std::string::npos) << message;
}

}  // namespace
