// The stand-in itself: its program, and that its fixtures hang together (every address they
// give is served), since every later test relies on that.
#include "support/standin.hpp"

#include <gtest/gtest.h>
#include <zip.h>

#include <csignal>

#include "digest.hpp"
#include "net/manifest.hpp"
#include "net/maven.hpp"
#include "net/meta.hpp"
#include "platform/platform.hpp"
#include "support/fake_server.hpp"
#include "support/temp_dir.hpp"

namespace {

using test_support::StandIn;

// "group:artifact:version" in Maven layout.
std::string maven_path(const std::string& name) {
    // The name must have two colons. For example, "a.b:c:1.0" splits into group "a.b", artifact
    // "c" and version "1.0", giving "a/b/c/1.0/c-1.0.jar".
    auto first = name.find(':');
    auto second = name.find(':', first + 1);
    std::string group = name.substr(0, first);
    std::string artifact = name.substr(first + 1, second - first - 1);
    std::string version = name.substr(second + 1);
    // Only the group turns dots into slashes; dots in the artifact and version stay as they are.
    for (char& c : group)
        if (c == '.') c = '/';
    return group + "/" + artifact + "/" + version + "/" + artifact + "-" + version + ".jar";
}

// The "Main-Class" of a jar's manifest, "" when it has none.
std::string main_class(const std::string& jar) {
    zip_error_t error;
    zip_error_init(&error);
    // The last flag of zero means the source does not free the jar's bytes, so `jar` must outlive
    // the archive. Once the archive opens it owns the source, which is why the source is freed
    // only on the failure path.
    zip_source_t* source = zip_source_buffer_create(jar.data(), jar.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        // This differs from "", so a non-zip body fails the comparison visibly instead of passing
        // as "no Main-Class".
        return "not a zip";
    }
    std::string text;
    // A jar without a manifest leaves `text` empty, and the lookup below then returns "".
    if (zip_file_t* f = zip_fopen(archive, "META-INF/MANIFEST.MF", 0)) {
        char buffer[4096];
        zip_int64_t n;
        while ((n = zip_fread(f, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(n));
        zip_fclose(f);
    }
    zip_close(archive);
    auto pos = text.find("Main-Class: ");
    if (pos == std::string::npos) return "";
    // 12 is the length of "Main-Class: ". Manifest lines end in CRLF, so the value stops at '\r';
    // without one, find returns npos and substr takes the rest of the text.
    return text.substr(pos + 12, text.find('\r', pos) - pos - 12);
}

TEST(StandIn, EveryServedAddressLeadsSomewhere) {
    StandIn standin;
    standin.use_in_process();
    auto fetch = [](const std::string& url) {
        auto bytes = net::get_bytes_client(net::CLIENT, url);
        return std::string(bytes.begin(), bytes.end());
    };
    // The list holds no generation at all plus generations 1 and 2, so the unspecified request and
    // each numbered one are all walked.
    std::vector<std::optional<std::uint32_t>> generations = {std::nullopt, 1, 2};
    for (const auto& generation : generations) {
        auto manifest = net::manifest::fetch_versions(generation);
        ASSERT_FALSE(manifest.versions.empty());
        for (const auto& version : manifest.versions) {
            // This is called only for the fetch it makes; its result is not checked.
            net::manifest::fetch_launch_json(version, 1);
            auto details = net::manifest::fetch_version_details(version);
            ASSERT_TRUE(details.downloads.client.has_value()) << version.id;
            if (details.downloads.server) {
                EXPECT_EQ(main_class(fetch(details.downloads.server->url)), "com.vendor.game.server.Main");
            }
            // The details describe the archives as they are served.
            for (const auto& download : {details.downloads.client, details.downloads.server}) {
                // A server download is optional, so an empty entry is skipped, while the client
                // entry was asserted present above.
                if (!download) continue;
                const std::string archive = fetch(download->url);
                EXPECT_EQ(download->sha1, digest::sha1_hex(archive)) << download->url;
                EXPECT_EQ(download->size, archive.size()) << download->url;
            }
        }
        auto intermediary = net::meta::fetch_intermediary_versions(generation);
        auto loaders = net::meta::fetch_loader_versions(generation);
        // Every game version in the manifest must have an intermediary entry for the same
        // generation.
        for (const auto& version : manifest.versions) EXPECT_TRUE(intermediary.count(version.id)) << version.id;
        for (const auto& [type, list] : loaders) {
            ASSERT_FALSE(list.empty());
            for (const auto& loader : list) {
                for (bool server : {false, true}) {
                    auto [id, doc] =
                        net::meta::fetch_launch_json(intermediary.begin()->second, type, loader, generation, server);
                    for (const auto& library : doc["libraries"]) {
                        std::string url = library["url"];
                        // Repository URLs may lack a trailing slash, and the Maven path is
                        // appended directly.
                        if (url.back() != '/') url += '/';
                        std::string jar = fetch(url + maven_path(library["name"]));
                        // "PK" is the zip signature, so each library address must serve an
                        // archive.
                        EXPECT_EQ(jar.substr(0, 2), "PK") << library.dump();
                        // An rfind at position 0 is a prefix test, so only fabric-loader libraries
                        // are checked for the server launcher class.
                        if (std::string(library["name"]).rfind("net.fabricmc:fabric-loader:", 0) == 0) {
                            EXPECT_EQ(main_class(jar), "net.fabricmc.loader.launch.server.FabricServerLauncher");
                        }
                    }
                }
            }
        }
    }
    auto zelk = net::maven::get_latest_version("zelk");
    // The jar at its Maven release path must match, byte for byte, what the "latest file" endpoint
    // serves for the same artifact.
    EXPECT_EQ(fetch(net::settings().maven_releases_url() + "/net/valdrunmc/zelk/" + zelk.version + "/zelk-" +
                    zelk.version + ".jar"),
              *standin.served_body("/maven/api/maven/latest/file/releases/net/valdrunmc/zelk"));
    for (const auto& r : standin.request_log()) EXPECT_EQ(r.user_agent, "valdrun-installer/0.5.1");
}

// A document describes another served file by its SHA-1 and size, as it is served at the time
// of asking; a placeholder for a path that serves nothing stays as written.
TEST(StandIn, DescribesTheFilesItServes) {
    StandIn standin;
    // "/a.jar" does not exist yet when "/doc" is stored; placeholders are filled when "/doc" is
    // served, not when it is put.
    standin.put("/doc", R"({"sha1": "${sha1:/a.jar}", "size": ${size:/a.jar}, "none": "${sha1:/missing}"})");
    standin.put("/a.jar", "abc", "application/java-archive");
    EXPECT_EQ(*standin.served_body("/doc"),
              R"({"sha1": "a9993e364706816aba3e25717850c26c9cd0d89d", "size": 3, "none": "${sha1:/missing}"})");
    // Replacing "/a.jar" changes what "/doc" reports on its next fetch. This time it goes over
    // real HTTP rather than `served_body`.
    standin.put("/a.jar", "", "application/java-archive");
    EXPECT_EQ(net::get_text_client(net::CLIENT, standin.base_url() + "/doc"),
              R"({"sha1": "da39a3ee5e6b4b0d3255bfef95601890afd80709", "size": 0, "none": "${sha1:/missing}"})");
}

TEST(StandIn, DelayHoldsTheAnswerBack) {
    StandIn standin;
    standin.put("/slow", "late", "text/plain");
    standin.set_delay("/slow", std::chrono::milliseconds(200));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(net::get_text_client(net::CLIENT, standin.base_url() + "/slow"), "late");
    // The elapsed time is at least the delay, proving the response was held and not just queued.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
}

TEST(StandIn, StopsWhileRequestsAreHeld) {
    // A unique_ptr lets the server be destroyed while the spawned request is still held.
    auto standin = std::make_unique<StandIn>();
    standin->put("/held", "x", "text/plain");
    standin->hold("/held");
    std::string url = standin->base_url() + "/held";
    auto task = platform::spawn([url] { return net::get_text_client(net::CLIENT, url); });
    // This waits until the request has reached the server, so the reset below happens with it
    // actually held.
    ASSERT_TRUE(standin->wait_for_requests("/held", 1));
    standin.reset();  // must not wait for a release that never comes
    // The client must return within 30 seconds once the server is gone, instead of hanging on the
    // held connection.
    EXPECT_TRUE(task.wait_for(std::chrono::seconds(30))) << "the held request was let go";
}

TEST(StandIn, RunsAsItsOwnProgram) {
    test_support::TempDir dir;
    auto port_file = dir.path() / "port";
    // Its standard output goes to a pipe the test reads line by line, while it runs.
    test_support::Fifo out(dir.path() / "out");
    platform::ProcessSpec spec;
    spec.argv = {"sh",
                 "-c",
                 "exec \"$0\" --port-file \"$1\" >\"$2\"",
                 VALDRUN_STANDIN_BINARY,
                 port_file.string(),
                 out.path().string()};
    auto child = platform::Child::start(spec);
    // The first line is the base address, printed once the server listens and the port file
    // is in place.
    const auto line = out.read_line();
    // An empty read means the output closed before any line appeared. The child is then killed and
    // reaped before failing, so no process is left behind.
    if (!line) {
        child.kill(SIGKILL);
        child.wait();
        FAIL() << "the stand-in did not start";
    }
    std::string port = test_support::read_file(port_file);
    // The port file must end in a newline; any trailing newlines are stripped before comparing
    // with the printed address.
    EXPECT_TRUE(port.ends_with("\n")) << port;
    while (!port.empty() && port.back() == '\n') port.pop_back();
    const std::string base = *line;
    EXPECT_EQ(base, "http://127.0.0.1:" + port);
    net::Settings urls{base + "/meta", base + "/site", base + "/maven"};
    net::override_settings(urls);
    EXPECT_EQ(net::meta::fetch_intermediary_generations().stableIntermediaryGeneration, 1u);
    auto manifest = net::manifest::fetch_versions(std::nullopt);
    EXPECT_EQ(manifest.versions.front().url.rfind(base + "/site/", 0), 0u) << "addresses filled with its own base";
    // The override is cleared before stopping so that settings from this test do not carry into
    // others.
    net::override_settings(std::nullopt);
    child.kill(SIGTERM);
    auto result = child.wait();
    // SIGTERM must lead to a clean exit, not a death by signal.
    EXPECT_TRUE(result.success()) << result.exit_code;
}

}  // namespace
