// Archives from a hostile service, through the real program: whatever a broken proxy or a
// faulty mirror answers in place of an archive, each installer refuses it, names its address,
// and leaves the file it would have replaced as it was.
#include <brotli/encode.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>

#include "digest.hpp"
#include "support/binary.hpp"
#include "support/deflate.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using test_support::ERROR_PREFIX;
using test_support::StandIn;

const std::string SERVER_DESCRIPTION = "/meta/v3/versions/fabric-loader/1.9.4/0.31.4/server/json";
const std::string DETAILS = "/site/versions/1.9.4/details.json";
const std::string ASM = "/maven/releases/org/ow2/asm/asm/9.71/asm-9.71.jar";
const std::string ZELK = "/maven/api/maven/latest/file/releases/net/valdrunmc/zelk";
const std::string GAME_SERVER = "/vendor/versions/1.9.4/server.jar";

std::string brotli(const std::string& bytes) {
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data())))
        throw std::runtime_error("BrotliEncoderCompress");
    out.resize(size);
    return out;
}

/// One archive an installer downloads.
struct Target {
    std::string name;
    std::vector<std::string> command;  ///< the install, without its directory
    std::string served;                ///< the archive's path on the stand-in
    fs::path installed;                ///< where it lands, below the install directory
    bool described;                    ///< whether the service gives its SHA-1 and size
};

const std::vector<Target> TARGETS = {
    {"server library",
     {"server", "-m", "1.9.4", "--loader-version", "0.31.4"},
     ASM,
     "libraries/org/ow2/asm/asm/9.71/asm-9.71.jar",
     true},
    {"server Zelk",
     {"server", "-m", "1.9.4", "--loader-version", "0.31.4"},
     ZELK,
     "libraries/net/valdrunmc/zelk/zelk-1.4.2.jar",
     false},
    {"game server", {"server", "-m", "1.9.4", "--loader-version", "0.31.4"}, GAME_SERVER, "server.jar", true},
    {"client Zelk",
     {"client", "-m", "1.9.4", "--loader-version", "0.31.4", "-p", "false"},
     ZELK,
     "versions/fabric-loader-0.31.4-1.9.4/zelk.jar",
     false},
};

/// Makes the service describe `target`'s archive with `sha1` and `size`: the version details
/// for the game server, the library's entry in the loader's server description for a library.
void describe(StandIn& standin, const Target& target, const std::string& sha1, std::uint64_t size) {
    if (target.served == GAME_SERVER) {
        json details = json::parse(*standin.served_body(DETAILS));
        details["downloads"]["server"]["sha1"] = sha1;
        details["downloads"]["server"]["size"] = size;
        standin.put(DETAILS, details.dump());
    } else {
        json description = json::parse(*standin.served_body(SERVER_DESCRIPTION));
        for (auto& library : description["libraries"])
            if (library["name"] == "org.ow2.asm:asm:9.71") {
                library["sha1"] = sha1;
                library["size"] = size;
            }
        standin.put(SERVER_DESCRIPTION, description.dump());
    }
}

/// One hostile answer in place of an archive.
struct Hostile {
    std::string name;
    std::function<void(StandIn&, const Target&, const std::string& archive)> answer;
    std::string reason;  ///< what the error says of the body
    bool needs_description = false;
};

const std::vector<Hostile> HOSTILE = {
    {"an HTML page with status 200",
     [](StandIn& s, const Target& t, const std::string&) {
         s.set_status(t.served, 200, "<!DOCTYPE html><html><body>Please sign in</body></html>");
     },
     "not a zip archive"},
    {"status 204", [](StandIn& s, const Target& t, const std::string&) { s.set_status(t.served, 204, ""); },
     "the body is empty"},
    {"status 206 with the first half",
     [](StandIn& s, const Target& t, const std::string& archive) {
         const std::size_t half = archive.size() / 2;
         s.set_response(t.served, {206,
                                   archive.substr(0, half),
                                   "application/java-archive",
                                   {{"Content-Range", fmt::format("bytes 0-{}/{}", half - 1, archive.size())}}});
     },
     "not a zip archive"},
    {"an empty body",
     [](StandIn& s, const Target& t, const std::string&) { s.put(t.served, "", "application/java-archive"); },
     "the body is empty"},
    {"a body cut to a shorter length",
     [](StandIn& s, const Target& t, const std::string& archive) {
         s.put(t.served, archive.substr(0, archive.size() * 2 / 3), "application/java-archive");
     },
     "not a zip archive"},
    {"an unrequested gzip body",
     [](StandIn& s, const Target& t, const std::string& archive) {
         s.set_response(t.served, {200,
                                   test_support::deflated(archive, 15 + 16),
                                   "application/java-archive",
                                   {{"Content-Encoding", "gzip"}}});
     },
     "not a zip archive"},
    {"an unrequested br body",
     [](StandIn& s, const Target& t, const std::string& archive) {
         s.set_response(t.served, {200, brotli(archive), "application/java-archive", {{"Content-Encoding", "br"}}});
     },
     "not a zip archive"},
    {"a wrong SHA-1",
     [](StandIn& s, const Target& t, const std::string& archive) {
         describe(s, t, digest::sha1_hex(archive + "changed"), archive.size());
     },
     "SHA-1 is", true},
    {"a wrong size",
     [](StandIn& s, const Target& t, const std::string& archive) {
         describe(s, t, digest::sha1_hex(archive), archive.size() + 1);
     },
     "bytes, the service gives", true},
};

/// The names of everything below `root`, to show that nothing was left beside the archive.
std::vector<std::string> tree(const fs::path& root) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        names.push_back(fs::relative(entry.path(), root).string());
    std::sort(names.begin(), names.end());
    return names;
}

class CliDownloadChecks : public ::testing::Test {
protected:
    platform::ProcessResult install(const Target& target, const fs::path& location) {
        std::vector<std::string> args = target.command;
        args.push_back(target.command.front() == "client" ? "--dir" : "-d");
        args.push_back(location.string());
        return test_support::run_installer(args, standin_.env());
    }

    StandIn standin_;
    test_support::TempDir dir_;
};

// Each hostile answer behind each installer, over an earlier install: the error names the
// address and the fault, the installed archive keeps its bytes and nothing is left beside it.
// The fixtures' version details describe whatever the game server's address serves, so a body
// there meets its description and must fail as an archive.
TEST_F(CliDownloadChecks, EveryInstallerRefusesWhatIsNotTheArchive) {
    for (const auto& target : TARGETS) {
        SCOPED_TRACE(target.name);
        const fs::path location = dir_ / target.name;
        fs::create_directories(location);
        standin_.clear_behaviour();
        const std::string archive = *standin_.served_body(target.served);
        // A true description is no obstacle.
        if (target.described) describe(standin_, target, digest::sha1_hex(archive), archive.size());
        auto good = install(target, location);
        ASSERT_TRUE(good.out.starts_with(test_support::COMPLETION)) << good.out;
        ASSERT_EQ(test_support::read_file(location / target.installed), archive);
        const auto before = tree(location);

        for (const auto& hostile : HOSTILE) {
            if (hostile.needs_description && !target.described) continue;
            SCOPED_TRACE(hostile.name);
            standin_.clear_behaviour();
            hostile.answer(standin_, target, archive);
            auto r = install(target, location);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX)) << r.out;
            EXPECT_NE(r.out.find("url: \"" + standin_.base_url() + target.served + "\""), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(hostile.reason), std::string::npos) << r.out;
            EXPECT_EQ(test_support::read_file(location / target.installed), archive);
            EXPECT_EQ(tree(location), before);
        }
    }
}

// Into an empty directory, a refused archive leaves no file of its own, not even a part.
TEST_F(CliDownloadChecks, ARefusedArchiveLeavesNothingInAFreshDirectory) {
    for (const auto& target : TARGETS) {
        SCOPED_TRACE(target.name);
        const fs::path location = dir_ / target.name;
        fs::create_directories(location);
        standin_.set_status(target.served, 200, "<html>mirror maintenance</html>");
        auto r = install(target, location);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX)) << r.out;
        EXPECT_FALSE(fs::exists(location / target.installed));
        for (const auto& name : tree(location)) EXPECT_EQ(name.find(".part"), std::string::npos) << name;
        standin_.clear_behaviour();
    }
}

}  // namespace
