// The command line through the real program against the local stand-in of the services.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "i18n.hpp"
#include "support/binary.hpp"
#include "support/pty.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "ui/cli/progress_bar.hpp"

namespace {

using nlohmann::json;

using test_support::ERROR_PREFIX;

// Builds a version manifest holding one entry per (id, type) pair, in the given order. Each
// entry's url and details members carry the literal ${BASE} prefix followed by a path under
// /site/versions/<id>/. Every entry gets the same fixed RFC 3339 release time, so only the type
// decides how a listing filters it.
json manifest(const std::vector<std::pair<std::string, std::string>>& versions) {
    json list = json::array();
    for (const auto& [id, type] : versions) {
        list.push_back({{"id", id},
                        {"type", type},
                        {"url", "${BASE}/site/versions/" + id + "/launch.json"},
                        {"releaseTime", "2016-05-10T10:17:16+00:00"},
                        {"details", "${BASE}/site/versions/" + id + "/details.json"}});
    }
    // Every type key maps to a one-letter id that is set here, not taken from the list above.
    json latest = {{"old_alpha", "a"}, {"classic_server", "c"}, {"alpha_server", "s"}, {"old_beta", "b"},
                   {"snapshot", "x"},  {"release", "r"},        {"pending", "p"}};
    return {{"latest", latest}, {"versions", list}};
}

// Builds an intermediary list with one stable entry per key, in order. A key may carry a side
// suffix such as "1.2.5-server" or "1.2.5-client", and the tests below use that suffix to mark a
// version as usable for one side only.
json intermediaries(const std::vector<std::string>& keys) {
    json list = json::array();
    for (const auto& key : keys)
        list.push_back({{"maven", "net.fabricmc:intermediary:" + key}, {"version", key}, {"stable", true}});
    return list;
}

// Builds a loader list in the given order whose build numbers count down from 100, so the first
// version has the highest build. An entry is stable only when its version holds no '-':
// "0.17.0-beta.2" is unstable, while "0.16.14" is stable.
json loaders(const std::string& artifact, const std::vector<std::string>& versions) {
    json list = json::array();
    int build = 100;
    for (const auto& v : versions)
        list.push_back({{"separator", "."},
                        {"build", build--},
                        {"maven", artifact + ":" + v},
                        {"version", v},
                        {"stable", v.find('-') == std::string::npos}});
    return list;
}

class CliStandIn : public ::testing::Test {
protected:
    platform::ProcessResult run(const std::vector<std::string>& args) {
        return test_support::run_installer(args, standin.env());
    }
    std::vector<std::string> pty_env(const std::string& term) {
        auto env = standin.env();
        env.push_back(term);
        return env;
    }

    // Google Test constructs a new fixture for each test, so each test starts with its own StandIn
    // and none of the answers set here carry over between tests.
    test_support::StandIn standin;
};

TEST_F(CliStandIn, IntermediaryGenerations) {
    standin.put("/meta/v3/versions/intermediary_generations",
                R"({"latestIntermediaryGeneration":3,"stableIntermediaryGeneration":2})");
    auto r = run({"intermediary-generations"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Latest Generation: 3\nStable Generation: 2\n");
    EXPECT_EQ(r.err, "");
}

// The first entry is named as the latest even when it is unstable. The plain listing shows only
// stable entries, and -b adds the unstable ones. An empty Quilt list prints "<not available>"
// followed by an empty list line.
TEST_F(CliStandIn, LoaderVersionListings) {
    standin.put("/meta/v3/versions/fabric-loader",
                loaders("net.fabricmc:fabric-loader", {"0.17.0-beta.2", "0.16.14", "0.16.13"}).dump());
    standin.put("/meta/v3/versions/quilt-loader", "[]");
    struct Case {
        std::vector<std::string> args;
        std::string out;
    };
    const std::vector<Case> cases = {
        {{"loader-versions"},
         "Latest Fabric Loader version: 0.17.0-beta.2\nAvailable Fabric Loader versions:\n0.16.14 0.16.13 \n"},
        {{"--list-loader-versions", "-b"},
         "Latest Fabric Loader version: 0.17.0-beta.2\nAvailable Fabric Loader versions:\n"
         "0.17.0-beta.2 0.16.14 0.16.13 \n"},
        {{"loader-versions", "--loader-type", "QUILT"},
         "Latest Quilt Loader version: <not available>\nAvailable Quilt Loader versions:\n\n"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}

TEST_F(CliStandIn, GenerationNoteAndGenerationEndpoints) {
    standin.clear_log();
    auto r = run({"loader-versions", "--gen", "2"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_TRUE(r.out.starts_with("Using Intermediary Generation: 2\nLatest Fabric Loader version: ")) << r.out;
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{"/meta/v3/versions/gen2/fabric-loader",
                                                                 "/meta/v3/versions/gen2/quilt-loader"}));

    standin.clear_log();
    r = run({"game-versions", "--gen", "2"});
    EXPECT_TRUE(r.out.starts_with("Using Intermediary Generation: 2\nAvailable Minecraft versions:\n\n")) << r.out;
    EXPECT_EQ(standin.request_paths(), (std::vector<std::string>{"/site/mc-versions/gen2/version_manifest.json",
                                                                 "/meta/v3/versions/gen2/intermediary"}));
}

// Traced from the expected lines: the default listing shows releases that have an intermediary
// entry. -s adds the snapshot, --show-historical adds old_beta, and the pending 1.21-rc1 shows
// only with both flags. The ids keep the manifest's order, and each is followed by a space.
TEST_F(CliStandIn, GameVersionListings) {
    standin.put("/site/mc-versions/version_manifest.json", manifest({{"1.21", "release"},
                                                                     {"24w10a", "snapshot"},
                                                                     {"1.21-rc1", "pending"},
                                                                     {"b1.7", "old_beta"},
                                                                     {"1.2.5", "release"},
                                                                     {"9.9", "release"}})
                                                               .dump());
    standin.put("/meta/v3/versions/intermediary",
                intermediaries({"1.21", "24w10a", "1.21-rc1", "b1.7", "1.2.5-server"}).dump());
    struct Case {
        std::vector<std::string> args;
        std::string ids;
    };
    // 9.9 has no intermediary entry; 1.2.5 has one only for the server side.
    const std::vector<Case> cases = {
        {{"game-versions"}, "1.21 1.2.5 "},
        {{"--list-game-versions", "-s"}, "1.21 24w10a 1.2.5 "},
        {{"minecraft-versions", "--show-historical"}, "1.21 b1.7 1.2.5 "},
        {{"--list-minecraft-versions", "-s", "--show-historical"}, "1.21 24w10a 1.21-rc1 b1.7 1.2.5 "},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "Available Minecraft versions:\n\n" + c.ids + "\n");
    }
}

// Resolution failures end the run with the error line on standard output and status 1;
// nothing is installed and nothing shows on standard error when it is not a terminal.
TEST_F(CliStandIn, ResolutionErrors) {
    // The "-client" and "-server" suffixes make 1.2.5 client-only and b1.7 server-only. The prism
    // case shows that this command resolves as a client install, and the "Latest" case shows that
    // the loader version is matched literally rather than read as a keyword.
    standin.put("/site/mc-versions/version_manifest.json",
                manifest({{"1.21", "release"}, {"1.2.5", "release"}, {"b1.7", "old_beta"}}).dump());
    standin.put("/meta/v3/versions/intermediary", intermediaries({"1.21", "1.2.5-client", "b1.7-server"}).dump());
    test_support::TempDir dir;
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"client", "-m", "9.9", "-d", d}, "Could not find Minecraft version 9.9 among supported versions!"},
        {{"server", "-m", "1.2.5", "-d", d}, "Cannot install 1.2.5 for the server! This version is client-only!"},
        {{"client", "-m", "b1.7", "-d", d}, "Cannot install b1.7 for the client! This version is server-only!"},
        {{"prism", "-m", "b1.7", "-d", d}, "Cannot install b1.7 for the client! This version is server-only!"},
        {{"client", "-m", "1.21", "-d", d, "--loader-version", "Latest"}, "Could not find loader version: Latest"},
    };
    for (const auto& c : cases) {
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.out, ERROR_PREFIX + c.message + "\n");
        EXPECT_EQ(r.err, "");
    }
    // The shared directory stays empty across all five failures, so no failing case has written
    // anything to it.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// The manifest's 503 stops a listing and an install alike. The request count at the end shows that
// the intermediary list is never asked for, which means the manifest is fetched and checked before
// it.
TEST_F(CliStandIn, FailedManifestFetchStopsBeforeTheIntermediaryList) {
    standin.set_status("/site/mc-versions/version_manifest.json", 503, "<html>busy</html>");
    standin.clear_log();
    for (const auto& args : std::vector<std::vector<std::string>>{{"game-versions"}, {"client", "-m", "1.9.4"}}) {
        auto r = run(args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error")) << r.out;
        EXPECT_NE(r.out.find("version_manifest.json"), std::string::npos) << r.out;
        // The first line end is the last character, so the whole output is one line.
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
    }
    EXPECT_EQ(standin.request_count("/meta/v3/versions/intermediary"), 0u);
}

// A listing or an installation that fails ends with status 1 after its error line, whichever
// command it was; nothing else shows and nothing is written.
TEST_F(CliStandIn, FailedCommandsEndWithStatusOne) {
    test_support::TempDir dir;
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> args;
        std::string broken;  // the address that answers 503
    };
    const std::vector<Case> cases = {
        {{"intermediary-generations"}, "/meta/v3/versions/intermediary_generations"},
        {{"loader-versions"}, "/meta/v3/versions/fabric-loader"},
        {{"game-versions"}, "/meta/v3/versions/intermediary"},
        {{"client", "-m", "1.9.4", "-d", d}, "/meta/v3/versions/fabric-loader"},
        {{"prism", "-m", "1.9.4", "-d", d}, "/meta/v3/versions/fabric-loader"},
        {{"server", "-m", "1.9.4", "-d", d}, "/meta/v3/versions/fabric-loader"},
        {{"server", "-m", "1.9.4", "-d", d, "run"}, "/meta/v3/versions/fabric-loader"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.front() + " " + c.broken);
        // Resets the previous case's 503 before breaking this case's address. Without the reset,
        // an earlier failure could end the run at the wrong address.
        standin.clear_behaviour();
        standin.set_status(c.broken, 503, "<html>busy</html>");
        auto r = run(c.args);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error")) << r.out;
        // The error line must name the address that failed. For game-versions that is the
        // intermediary list, which shows that the manifest served by default was read first.
        EXPECT_NE(r.out.find(c.broken), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << r.out;  // one line
        EXPECT_EQ(r.err, "");
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

// Version names from the network reach the terminal without their control characters.
TEST_F(CliStandIn, NetworkTextLosesControlCharacters) {
    // The escape, bell, carriage-return and newline characters are dropped: "0.16.14\x1b[2J\x07"
    // prints as "0.16.14[2J". Neither version holds a '-', so both are stable and both are listed.
    standin.put("/meta/v3/versions/fabric-loader",
                loaders("net.fabricmc:fabric-loader", {"0.16.14\x1b[2J\x07", "0.16.13\r\nX"}).dump());
    auto r = run({"loader-versions"});
    EXPECT_EQ(r.out,
              "Latest Fabric Loader version: 0.16.14[2J\nAvailable Fabric Loader versions:\n0.16.14[2J 0.16.13X \n");

    // A value an error names is shown with its control characters escaped.
    auto e = run({"client", "-m", "1.9.4", "--loader-version", "\x1b]0;title\x07"});
    // In an error line the same kinds of characters are written as escapes, such as \x1b, \x07 and
    // \n, rather than dropped.
    EXPECT_EQ(e.out, ERROR_PREFIX + "Could not find loader version: \\x1b]0;title\\x07\n");
    e = run({"client", "-m", "a\nb"});
    EXPECT_EQ(e.out, ERROR_PREFIX + "Could not find Minecraft version a\\nb among supported versions!\n");
}

// ---------------------------------------------------------------------------------------------
// Service addresses and what the services answer

// "127.0.0.1:PORT": the stand-in's address without its scheme.
std::string without_scheme(const std::string& url) { return url.substr(url.find("://") + 3); }

// The three service addresses built on `base` in place of the stand-in's own base address.
std::vector<std::string> service_env(const std::string& base) {
    return {"VALDRUN_META_URL=" + base + "/meta", "VALDRUN_SITE_URL=" + base + "/site",
            "VALDRUN_MAVEN_URL=" + base + "/maven"};
}

TEST_F(CliStandIn, AServiceAddressWithoutSchemeIsTakenAsHttp) {
    const std::string listing = run({"loader-versions"}).out;
    ASSERT_TRUE(listing.starts_with("Latest Fabric Loader version: ")) << listing;
    standin.clear_log();
    auto r = test_support::run_installer({"loader-versions"}, service_env(without_scheme(standin.base_url())));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, listing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(standin.request_count("/meta/v3/versions/fabric-loader"), 1u);
}

// A user name and password in a service address are sent, and never shown.
TEST_F(CliStandIn, CredentialsOfAServiceAddressAreNeverShown) {
    // `refused` is a reference into `port`, so `port` must outlive every use of it below.
    const test_support::RefusingPort port;
    const std::string& refused = port.host();
    const std::string list = "/meta/v3/versions/fabric-loader";
    struct Case {
        std::string name;
        std::string base;  // with credentials
        std::string shown;
        std::function<void()> serve;
    };
    const std::string host = without_scheme(standin.base_url());
    // Each case covers a different failure path: an HTTP status, a body that is not JSON, a
    // scheme-less address holding only a user name, and a refused connection. The shown address
    // keeps its scheme or lacks it just as it was given, minus the credentials.
    const std::vector<Case> cases = {
        {"status", "http://valdrun-user:s3cr3t-word@" + host, standin.base_url() + list,
         [&] { standin.set_status(list, 404, "<html>gone</html>"); }},
        {"decoding", "http://valdrun-user:s3cr3t-word@" + host, standin.base_url() + list,
         [&] { standin.set_status(list, 200, "<html>not json</html>"); }},
        {"user name only, no scheme", "valdrun-user@" + host, host + list,
         [&] { standin.set_status(list, 404, "<html>gone</html>"); }},
        {"connection", "http://valdrun-user:s3cr3t-word@" + refused, "http://" + refused + list, [] {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.serve();
        auto env = service_env(c.base);
        // The trace log setting makes both streams carry whatever the program logs, so the secret
        // check also covers the log lines.
        env.push_back("VALDRUN_LOG=trace");
        auto r = test_support::run_installer({"loader-versions"}, env);
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error")) << r.out;
        EXPECT_NE(r.out.find("url: \"" + c.shown + "\""), std::string::npos) << r.out;
        // Both the user name and the password must be absent from standard output and standard
        // error alike, whatever the error kind.
        for (const std::string& text : {r.out, r.err})
            for (std::string secret : {"s3cr3t", "valdrun-user"})
                EXPECT_EQ(text.find(secret), std::string::npos) << text;
    }
}

TEST_F(CliStandIn, AnswerHeadersTooLargeAreNamedSo) {
    const std::string list = "/meta/v3/versions/fabric-loader";
    // One 200 KB header exceeds the limit named in the message, while the status and body are
    // ordinary. The error must therefore come from the header size alone.
    standin.set_response(list, {200, "[]", "application/json", {{"X-Padding", std::string(200 * 1024, 'p')}}});
    auto r = run({"loader-versions"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, ERROR_PREFIX + "HTTP error { kind: request, url: \"" + standin.base_url() + list +
                         "\", source: \"answer headers too large (over 100 KB) or out of memory\" }\n");
}

// The game versions' release time must be a date-time, although nothing reads it.
TEST_F(CliStandIn, AReleaseTimeThatIsNoDateTimeFailsTheManifest) {
    // Each case rewrites the manifest's one entry. The two extreme but valid times, year 0000 and
    // year 9999 with nanoseconds and a -00:30 offset, must still list "1.21".
    const std::string path = "/site/mc-versions/version_manifest.json";
    standin.put("/meta/v3/versions/intermediary", intermediaries({"1.21"}).dump());
    struct Case {
        json time;  // none: the member is left out
        std::string cause;
    } cases[] = {
        {"0000-01-01T00:00:00Z", ""},
        {"9999-12-31T23:59:59.999999999-00:30", ""},
        {"soon", R"(invalid value: string "soon", expected an RFC 3339 date-time at $.versions[0].releaseTime)"},
        {12, "invalid type: integer `12`, expected an RFC 3339 date-time at $.versions[0].releaseTime"},
        {nullptr, "invalid type: null, expected an RFC 3339 date-time at $.versions[0].releaseTime"},
        {json(), "missing field `releaseTime` at $.versions[0]"},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        json document = manifest({{"1.21", "release"}});
        // json() is null just like nullptr, so the last case is recognised by its index and the
        // member is removed instead of set. Without this, the "missing field" case could not be
        // told apart from the null case.
        if (i + 1 < std::size(cases))
            document["versions"][0]["releaseTime"] = c.time;
        else
            document["versions"][0].erase("releaseTime");
        standin.put(path, document.dump());
        auto r = run({"game-versions"});
        EXPECT_EQ(r.exit_code, c.cause.empty() ? 0 : 1);
        if (c.cause.empty()) {
            EXPECT_EQ(r.out, "Available Minecraft versions:\n\n1.21 \n") << c.time;
        } else {
            // The decode error names the address and a path to the bad value, such as
            // $.versions[0].releaseTime.
            EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error { kind: decode, url: \"" + standin.base_url() +
                                          path + "\", source: \"" + c.cause + "\" }"))
                << r.out;
        }
    }
}

// A member given twice in the details document is refused where its record reads it, however
// deep: the game server archive from either address is never fetched, nor written. A repeat
// that no record reads still passes.
TEST_F(CliStandIn, ARepeatedMemberOfTheDetailsDocumentInstallsNoServerArchive) {
    const std::string details_path = "/site/versions/1.9.4/details.json";
    const std::string first = standin.base_url() + "/vendor/versions/1.9.4/server.jar";
    const std::string second = standin.base_url() + "/vendor/other/server.jar";
    standin.put("/vendor/other/server.jar", "the wrong archive", "application/java-archive");
    // What the stand-in's own details document gives for the archive at the first address.
    const json served = json::parse(*standin.served_body(details_path))["downloads"]["server"];
    // The head stops inside the url string, without its closing quote or brace. Each case
    // completes it, for example with `","url":"<second>"}` to repeat the url member, or with `"}`
    // to close it plainly.
    const std::string server_head = R"({"sha1":")" + served["sha1"].get<std::string>() + R"(","size":)" +
                                    served["size"].dump() + R"(,"url":")" + first;
    const std::string client = R"({"sha1":"5d1f","size":4211,"url":"c"})";
    struct Case {
        std::string name;
        std::string downloads;
        std::string cause;  // empty: installed
    };
    // The three failing cases place the repeat at different depths and orders: inside the server
    // record, inside the client record after the server was read, and as a repeated client key
    // before the server. The last case repeats a member that no record reads, and it must install.
    const std::vector<Case> cases = {
        {"the server's url", R"({"server":)" + server_head + R"(","url":")" + second + R"("},"client":null})",
         "duplicate field `url` at $.downloads.server"},
        {"the client's sha1, after the server",
         R"({"server":)" + server_head + R"("},"client":{"sha1":"a","sha1":"b","size":1,"url":"c"}})",
         "duplicate field `sha1` at $.downloads.client"},
        {"the client, before the server",
         R"({"client":null,"client":)" + client + R"(,"server":)" + server_head + R"("}})",
         "duplicate field `client` at $.downloads"},
        {"a member no record reads", R"({"server":)" + server_head + R"(","extra":1,"extra":2},"client":null})", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The details document is replaced whole in each case, so only its downloads member varies
        // between cases.
        standin.put(details_path, R"({"libraries":null,"normalizedVersion":"1.9.4","downloads":)" + c.downloads + "}");
        standin.clear_log();
        test_support::TempDir dir;
        auto r = run({"server", "-m", "1.9.4", "-d", dir.path().string(), "--exclude-zelk"});
        EXPECT_EQ(r.exit_code, c.cause.empty() ? 0 : 1);
        if (c.cause.empty()) {
            EXPECT_TRUE(r.out.starts_with(test_support::COMPLETION)) << r.out;
            EXPECT_EQ(test_support::read_file(dir / "server.jar"),
                      *standin.served_body("/vendor/versions/1.9.4/server.jar"));
        } else {
            EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error { kind: decode")) << r.out;
            EXPECT_NE(r.out.find(c.cause + "\" }"), std::string::npos) << r.out;
            EXPECT_FALSE(std::filesystem::exists(dir / "server.jar"));
            // On failure the first address is never requested, so the duplicate is refused before
            // any download starts.
            EXPECT_EQ(standin.request_count("/vendor/versions/1.9.4/server.jar"), 0u);
        }
        // The second address is never requested in any case, including the repeated-url case where
        // it is the later value.
        EXPECT_EQ(standin.request_count("/vendor/other/server.jar"), 0u);
    }
}

// On a terminal the bar is drawn and cleared at once when resolution fails; it stays away
// when TERM is dumb or unset, and (above) when standard error is not a terminal.
TEST_F(CliStandIn, BarOnlyOnARealTerminal) {
    const std::vector<std::string> argv = {test_support::installer_binary(), "client", "-m", "9.9"};
    // The run uses a 40-column pseudo-terminal and fails on the unknown version 9.9. The error
    // line still goes to standard output, while the bar goes to the terminal stream.
    auto shown = test_support::run_in_pty(argv, pty_env("TERM=xterm"), 40);
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.out, ERROR_PREFIX + "Could not find Minecraft version 9.9 among supported versions!\n");
    // "\r\x1b[2K" returns to the line start and erases the line. The bar must be drawn right after
    // such an erase at 0 of 100, at the terminal's 40-column width.
    EXPECT_NE(shown.terminal.find("\r\x1b[2K" + ui::cli::render_bar(0, 100, 40, true)), std::string::npos)
        << shown.terminal;
    EXPECT_TRUE(shown.terminal.ends_with("\r\x1b[2K")) << shown.terminal;  // cleared

    // The bare "TERM" entry is passed as it stands. In both runs the terminal stream must stay
    // empty while standard output is unchanged.
    for (const char* term : {"TERM=dumb", "TERM"}) {
        auto hidden = test_support::run_in_pty(argv, pty_env(term), 40);
        EXPECT_EQ(hidden.out, shown.out);
        EXPECT_EQ(hidden.terminal, "") << term;
    }
}

}  // namespace

namespace {

using test_support::COMPLETION;

// The lines printed above the bar: what follows an erase and ends with a line end.
std::vector<std::string> lines_above_bar(const std::string& terminal) {
    // The function splits the terminal text at each erase sequence. A segment that ends with a
    // line end is a printed line and is kept without that line end, and any other segment is a bar
    // drawing. Example: "\r\x1b[2KNote.\n\r\x1b[2K[0%] ..." gives {"Note."}.
    std::vector<std::string> lines;
    const std::string erase = "\r\x1b[2K";
    for (std::size_t at = terminal.find(erase); at != std::string::npos;) {
        std::size_t next = terminal.find(erase, at + erase.size());
        std::string segment =
            terminal.substr(at + erase.size(), next == std::string::npos ? next : next - at - erase.size());
        if (segment.ends_with("\n")) lines.push_back(segment.substr(0, segment.size() - 1));
        at = next;
    }
    return lines;
}

// Runs the tests in this fixture against an installation directory that holds a launcher profiles
// file with no profiles.
class CliClientInstall : public CliStandIn {
protected:
    // Writes an empty profiles object before each test, so a test can tell whether a profile was
    // added.
    void SetUp() override { test_support::write_file(game / "launcher_profiles.json", R"({"profiles":{}})"); }
    // `dir` is declared before `game`, so it is constructed first. Reordering these two fields
    // would make `game` read a directory that does not exist yet.
    test_support::TempDir dir;
    std::filesystem::path game = dir / ".minecraft";
};

// On a terminal: the notes first at 0 %, then the installer's steps above the bar, the bar
// cleared at the end, and the completion lines on standard output.
TEST_F(CliClientInstall, OnATerminalWithNotes) {
    auto r = test_support::run_in_pty({test_support::installer_binary(), "client", "-m", "1.9.4", "-d", game.string(),
                                       "-p", "false", "--exclude-zelk"},
                                      pty_env("TERM=xterm-256color"), 60);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, COMPLETION);
    auto lines = lines_above_bar(r.terminal);
    ASSERT_GT(lines.size(), 2u) << r.terminal;
    EXPECT_EQ(lines[0], "Not generating profile entry.");
    EXPECT_EQ(lines[1], "Not installing Zelk.");
    // Both notes are printed while the bar is at 0 %.
    const std::string before = r.terminal.substr(0, r.terminal.find("Not installing Zelk.\n"));
    // Every percentage shown before the second note must read "[0". For example, "[10%] " fails
    // because the two characters before "%" are "10".
    for (auto at = before.find("%] "); at != std::string::npos; at = before.find("%] ", at + 1))
        EXPECT_EQ(before.substr(at - 2, 2), "[0") << before;
    EXPECT_TRUE(r.terminal.ends_with("\r\x1b[2K")) << r.terminal;

    const std::string loader_dir = "versions/fabric-loader-0.32.0-beta.1-1.9.4";
    EXPECT_TRUE(std::filesystem::is_regular_file(game / "versions/1.9.4-gen1/1.9.4-gen1.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game / loader_dir / "fabric-loader-0.32.0-beta.1-1.9.4.json"));
    EXPECT_FALSE(std::filesystem::exists(game / loader_dir / "zelk.jar"));
    // With -p false the profiles file is left byte for byte as SetUp wrote it.
    EXPECT_EQ(test_support::read_file(game / "launcher_profiles.json"), R"({"profiles":{}})");
}

// In a terminal narrower than the bar's fixed part, no drawing of the bar reaches the last
// column (a full line wraps, and each redraw then scrolls the terminal by a line): the bar is
// dropped, then the percentage is cut.
TEST_F(CliClientInstall, NarrowTerminalNeverFillsALine) {
    // The run is repeated at widths of 4, 8 and 11 columns, each below the bar's fixed part.
    for (unsigned short columns : {4, 8, 11}) {
        SCOPED_TRACE(columns);
        auto r = test_support::run_in_pty(
            {test_support::installer_binary(), "client", "-m", "1.9.4", "-d", game.string(), "--exclude-zelk"},
            pty_env("TERM=xterm"), columns);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, COMPLETION);
        const auto lines = lines_above_bar(r.terminal);
        ASSERT_FALSE(lines.empty()) << r.terminal;
        EXPECT_EQ(lines.front(), "Not installing Zelk.");
        const std::string erase = "\r\x1b[2K";
        std::size_t drawings = 0;
        // The same split as lines_above_bar is used, but only the bar drawings are kept. Each
        // drawing's visible width is counted with escape sequences up to their 'm' skipped.
        for (std::size_t at = r.terminal.find(erase); at != std::string::npos;) {
            const std::size_t next = r.terminal.find(erase, at + erase.size());
            const std::string segment =
                r.terminal.substr(at + erase.size(), next == std::string::npos ? next : next - at - erase.size());
            at = next;
            if (segment.empty() || segment.ends_with("\n")) continue;  // a line above the bar
            ++drawings;
            std::size_t width = 0;
            for (std::size_t i = 0; i < segment.size(); ++i) {
                if (segment[i] == '\x1b') {
                    i = segment.find('m', i);
                    continue;
                }
                ++width;
            }
            // The width must stay below the column count. A drawing that fills the last column
            // would wrap.
            EXPECT_LT(width, columns) << segment;
        }
        EXPECT_GT(drawings, 0u) << r.terminal;
        // The versions directory is removed between widths, so each install starts without the
        // previous one's files.
        std::filesystem::remove_all(game / "versions");
    }
}

// Standard error not a terminal: no bar and no step lines; the options reach the installer.
TEST_F(CliClientInstall, ThroughPipesWithGenerationAndLoaderChoice) {
    // Long option spellings, generation 2 and an explicit Fabric loader 0.31.4 are used. Zelk is
    // not excluded and a profile is not refused, so both must appear in the result.
    auto r = run({"--client", "-m", "1.9.4", "--dir", game.string(), "--gen", "2", "--loader-type", "Fabric",
                  "--loader-version", "0.31.4"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "Using Intermediary Generation: 2\n" + COMPLETION);
    EXPECT_EQ(r.err, "");
    const std::string loader_dir = "versions/fabric-loader-0.31.4-1.9.4";
    EXPECT_TRUE(std::filesystem::is_regular_file(game / "versions/1.9.4-gen2/1.9.4-gen2.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game / loader_dir / "zelk.jar"));
    auto profiles = json::parse(test_support::read_file(game / "launcher_profiles.json"))["profiles"];
    ASSERT_EQ(profiles.size(), 1u) << profiles.dump();
    // The single new profile's name combines the generation, the loader type and the game version.
    EXPECT_EQ(profiles.begin().value()["name"], "Valdrun Gen2 Fabric 1.9.4");
    EXPECT_EQ(profiles.begin().value()["lastVersionId"], "fabric-loader-0.31.4-1.9.4");
}

// An installer failure: the error line on standard output, status 1.
TEST_F(CliClientInstall, InstallerFailureIsTheErrorLine) {
    // The target directory does not exist. The error line must name it, and the run must not
    // report completion.
    auto r = run({"client", "-m", "1.9.4", "--dir", (dir / "missing").string()});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX)) << r.out;
    EXPECT_NE(r.out.find((dir / "missing").string()), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Installation complete!"), std::string::npos);
    EXPECT_EQ(r.err, "");
}

// A whole installation with every service address given without its scheme.
TEST_F(CliClientInstall, ServiceAddressesWithoutSchemeInstall) {
    // Runs a full install, not only a listing, with all three scheme-less addresses. This shows
    // that the metadata, site and maven requests all accept the scheme-less form.
    auto r = test_support::run_installer({"client", "-m", "1.9.4", "-d", game.string(), "-p", "false"},
                                         service_env(without_scheme(standin.base_url())));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, COMPLETION);
    EXPECT_TRUE(std::filesystem::is_regular_file(game / "versions/1.9.4-gen1/1.9.4-gen1.json"));
    EXPECT_TRUE(std::filesystem::is_regular_file(game / "versions/fabric-loader-0.32.0-beta.1-1.9.4/zelk.jar"));
}

// An address longer than any request may carry is refused before it is sent, naming its
// length; the message shows only its start.
TEST_F(CliClientInstall, AnAddressTooLongToSendIsRefusedUnsent) {
    // The only loader version offered is 70000 characters long, so it becomes the chosen loader.
    // Its profile address, about 70000 bytes plus the base and the path, exceeds the 65536-byte
    // limit.
    const std::string version(70000, '7');
    standin.put("/meta/v3/versions/fabric-loader", loaders("net.fabricmc:fabric-loader", {version}).dump());
    const std::string path = "/meta/v3/versions/fabric-loader/1.9.4/" + version + "/profile/json";
    standin.clear_log();
    auto r = run({"client", "-m", "1.9.4", "-d", game.string(), "-p", "false", "--exclude-zelk"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string address = standin.base_url() + path;
    // The message shows the first 200 characters followed by "..." and gives the address's full
    // length in bytes, which keeps the whole output under 1000 bytes.
    EXPECT_TRUE(r.out.starts_with(ERROR_PREFIX + "HTTP error { kind: request, url: \"" + address.substr(0, 200) +
                                  "...\", source: \"the address is " + std::to_string(address.size()) +
                                  " bytes long; at most 65536 are sent\" }\n"))
        << r.out.substr(0, 1000);
    EXPECT_LT(r.out.size(), 1000u);
    for (const auto& sent : standin.request_paths())
        EXPECT_EQ(sent.find(version.substr(0, 100)), std::string::npos) << sent.substr(0, 200);
}

// Documents nested far deeper than any real one: the error line, no crash, and the user's
// files as they were.
TEST_F(CliClientInstall, DeeplyNestedDocumentsAreCleanErrors) {
    // Builds a document of the form head, depth '[', depth ']', then "}": nested("{\"a\":", 2)
    // gives {"a":[[]]}.
    const auto nested = [](const std::string& head, std::size_t depth) {
        return head + std::string(depth, '[') + std::string(depth, ']') + "}";
    };
    const std::string loader_path = "/meta/v3/versions/gen2/fabric-loader/1.9.4/0.31.4/profile/json";
    const std::vector<std::string> args = {"client",           "-m",    "1.9.4", "--dir", game.string(), "--gen", "2",
                                           "--loader-version", "0.31.4"};
    test_support::write_file(game / "versions/keep.txt", "mine");

    // The loader's launch description: a decoding error that names its address.
    standin.put(loader_path, nested(R"({"id":"x","deep":)", 50000));
    auto r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.starts_with("Using Intermediary Generation: 2\n" + ERROR_PREFIX)) << r.out;
    for (const std::string& part :
         std::vector<std::string>{"kind: decode", standin.base_url() + loader_path, "nested deeper than 512"})
        EXPECT_NE(r.out.find(part), std::string::npos) << part << "\n" << r.out;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(game / "versions"), {}), 1);
    EXPECT_EQ(test_support::read_file(game / "launcher_profiles.json"), R"({"profiles":{}})");

    // The launcher's profiles file: its parse error, the file untouched.
    standin.clear_behaviour();
    // A profiles file nested 100000 levels deep must produce the translated parse error as the
    // only error line.
    const std::string profiles = nested(R"({"profiles":{},"deep":)", 100000);
    test_support::write_file(game / "launcher_profiles.json", profiles);
    r = run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Using Intermediary Generation: 2\n" + ERROR_PREFIX +
                         i18n::translate("client.error.failed_to_parse_launcher_profiles_json") + "\n");
    // The profiles file is left exactly as written, so a file that fails to parse is not
    // rewritten.
    EXPECT_EQ(test_support::read_file(game / "launcher_profiles.json"), profiles);
}

}  // namespace
