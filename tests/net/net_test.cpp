#include "net/net.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <functional>
#include <optional>
#include <set>
#include <thread>

#include "net/meta.hpp"
#include "platform/platform.hpp"
#include "support/errors.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

// Records nested three deep, to show where repeated members are found.
namespace nested {
struct Third {
    std::string id;
};
struct Second {
    std::string id;
    Third third;
    std::vector<Third> list;
};
struct First {
    std::string id;
    Second second;
};
struct Root {
    std::string id;
    First first;
    std::optional<net::Json> raw;
};
}  // namespace nested

namespace net {
template <>
struct JsonDecoder<nested::Third> {
    static nested::Third decode(const Json& value, const std::string& path) {
        RecordReader r(value, path, "struct Third", {"id"});
        return {r.required<std::string>(0)};
    }
};
template <>
struct JsonDecoder<nested::Second> {
    static nested::Second decode(const Json& value, const std::string& path) {
        RecordReader r(value, path, "struct Second", {"id", "third", "list"});
        return {r.required<std::string>(0), r.required<nested::Third>(1), r.required<std::vector<nested::Third>>(2)};
    }
};
template <>
struct JsonDecoder<nested::First> {
    static nested::First decode(const Json& value, const std::string& path) {
        RecordReader r(value, path, "struct First", {"id", "second"});
        return {r.required<std::string>(0), r.required<nested::Second>(1)};
    }
};
template <>
struct JsonDecoder<nested::Root> {
    static nested::Root decode(const Json& value, const std::string& path) {
        RecordReader r(value, path, "struct Root", {"id", "first", "raw"});
        return {r.required<std::string>(0), r.required<nested::First>(1), r.optional<Json>(2)};
    }
};
}  // namespace net

namespace {

using namespace std::chrono_literals;
using test_support::StandIn;
using test_support::TempDir;

using test_support::error_of;

std::vector<std::string> dir_entries(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------------------------
// Pure helpers

TEST(NetText, EncodePathSegment) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"1.8.9", "1.8.9"},
        {"0.31.4+build.2", "0.31.4+build.2"},
        {"../../etc", "..%2F..%2Fetc"},
        {"..", "%2E%2E"},
        {".", "%2E"},
        {"a b?c#d%e", "a%20b%3Fc%23d%25e"},
        {"1.8.9\\x", "1.8.9%5Cx"},
        {"\xc3\xa9", "%C3%A9"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::encode_path_segment(c.in), c.out) << c.in;
}

TEST(NetText, EncodePathKeepsTheSlashes) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"net/valdrunmc/torvane/1.14 Pre-Release 1/torvane-1.14 Pre-Release 1.jar",
         "net/valdrunmc/torvane/1.14%20Pre-Release%201/torvane-1.14%20Pre-Release%201.jar"},
        {"a/100%/b?c#d", "a/100%25/b%3Fc%23d"},
        {"g/x+y:z@w/1.0", "g/x+y:z@w/1.0"},
        {"a/../b", "a/%2E%2E/b"},
        {"a//b/", "a//b/"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::encode_path(c.in), c.out) << c.in;
}

TEST(NetUrl, NormalisedAsLibcurlParsesIt) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"https://h.example/v/1.14 Pre-Release 1/details.json",
         "https://h.example/v/1.14%20Pre-Release%201/details.json"},
        {"https://h.example/v/1.14%20Pre-Release%201/x.jar", "https://h.example/v/1.14%20Pre-Release%201/x.jar"},
        {"https://h.example/\xc3\xa9t\xc3\xa9/x", "https://h.example/%c3%a9t%c3%a9/x"},
        {"https://h.example/a/../b/./c", "https://h.example/b/c"},
        {"HTTPS://h.example/x+y:z@w", "https://h.example/x+y:z@w"},
        {"https://h.example/100%/x", "https://h.example/100%/x"},
        {"https://h.example/a?q=a b", "https://h.example/a?q=a+b"},
        {"http://127.0.0.1:8080/a b", "http://127.0.0.1:8080/a%20b"},
        // Without a scheme, the one libcurl guesses from the host.
        {"h.example/x", "http://h.example/x"},
        {"127.0.0.1:8080/meta", "http://127.0.0.1:8080/meta"},
        {"user:pw@127.0.0.1:8080/meta", "http://user:pw@127.0.0.1:8080/meta"},
        {"ftp.h.example/x", "ftp://ftp.h.example/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::normalise_url(c.in), c.out) << c.in;

    for (std::string bad : {"https://h.example/a\nb", "https://h.example:99999/x", ""}) {
        std::string message = error_of([&] { net::normalise_url(bad); });
        EXPECT_NE(message.find("kind: request"), std::string::npos) << bad << ": " << message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(NetUrl, ShownWithoutUserNameAndPassword) {
    struct Case {
        std::string in, out;
    } cases[] = {
        {"http://user:secret@h.example/x", "http://h.example/x"},
        {"https://user@h.example:8443/x?q=1", "https://h.example:8443/x?q=1"},
        {"http://:secret@h.example", "http://h.example"},
        {"HTTP://user:secret@h.example/a b/x@y?q=a@b#c@d", "HTTP://h.example/a b/x@y?q=a@b#c@d"},
        {"user:secret@127.0.0.1:8080/meta", "127.0.0.1:8080/meta"},
        {"http://us%40er:se%3Acret@h.example/x", "http://h.example/x"},
        // Not parsed: no part but the scheme can be shown, neither what may be a password nor a
        // host that nobody gave.
        {"http://user:pass/word@h.example/x", "http://(an address that cannot be read)"},
        {"http://user:secret@h.example:99999/x@y", "http://(an address that cannot be read)"},
        {"http://[::1/pa@th", "http://(an address that cannot be read)"},
        {"not a url", "(an address that cannot be read)"},
        // Nothing to hide.
        {"https://h.example/g/x+y:z@w/1.0", "https://h.example/g/x+y:z@w/1.0"},
        {"http://127.0.0.1:8080/a b", "http://127.0.0.1:8080/a b"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(net::redact_url(c.in), c.out) << c.in;
}

// The charset labels of a body: case and surrounding whitespace do not matter, several labels
// name one encoding, and an unknown label leaves the body UTF-8.
TEST(NetText, EncodingLabels) {
    const std::string euro = "\xe2\x82\xac", replacement = "\xef\xbf\xbd";
    struct Case {
        std::string label, body, out;
    } cases[] = {
        {"ISO-8859-1", "\x80", euro},  // windows-1252
        {"\"  Latin1 \"", "\x80", euro},
        {"us-ascii", "\x80", euro},
        {"utf8", "\x80", replacement},
        {"Shift_JIS", "\x82\xa0", "\xe3\x81\x82"},
        {"utf-16", std::string("h\0i\0", 4), "hi"},  // little-endian
        {"iso-2022-kr", "x", replacement},           // the replacement encoding
        {"klingon", "caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::decode_text(c.body, "text/plain; charset=" + c.label), c.out) << c.label;
}

TEST(NetText, DecodeText) {
    struct Case {
        std::string body, content_type, out;
    } cases[] = {
        // latin-1 is decoded as windows-1252: 0x80 is the euro sign, 0x81 stays U+0081
        {"caf\xe9 \x80\x81", "text/plain; charset=ISO-8859-1", "caf\xc3\xa9 \xe2\x82\xac\xc2\x81"},
        {"caf\xe9", "text/plain;charset=\"latin1\"", "caf\xc3\xa9"},
        {"caf\xc3\xa9", "", "caf\xc3\xa9"},                             // no header: UTF-8
        {"caf\xc3\xa9", "text/plain", "caf\xc3\xa9"},                   // no charset: UTF-8
        {"caf\xc3\xa9", "text/plain; charset=no-such", "caf\xc3\xa9"},  // unknown label: UTF-8
        {"a\xff"
         "b\xc3",
         "",
         "a\xef\xbf\xbd"
         "b\xef\xbf\xbd"},  // invalid UTF-8
        {"\xe2\x82"
         "x",
         "",
         "\xef\xbf\xbd"
         "x"},                                                                  // truncated sequence: one U+FFFD
        {"\xed\xa0\x80", "", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},           // surrogate bytes
        {"\xef\xbb\xbfhi", "text/plain; charset=ISO-8859-1", "hi"},             // BOM wins, dropped
        {std::string("\xff\xfeh\0i\0", 6), "", "hi"},                           // UTF-16LE BOM
        {std::string("\xfe\xff\0h\0i", 6), "text/plain; charset=utf-8", "hi"},  // UTF-16BE BOM
        {"\x82\xa0", "text/plain; charset=shift_jis", "\xe3\x81\x82"},          // あ
        {"\xc1", "text/plain; charset=koi8-r", "\xd0\xb0"},                     // а
        {"anything", "text/plain; charset=iso-2022-kr", "\xef\xbf\xbd"},
    };
    for (const auto& c : cases) EXPECT_EQ(net::decode_text(c.body, c.content_type), c.out) << c.content_type;
}

TEST(NetSettings, EnvironmentOverridesAndTrailingSlash) {
    net::override_settings(std::nullopt);
    unsetenv("VALDRUN_META_URL");
    unsetenv("VALDRUN_SITE_URL");
    unsetenv("VALDRUN_MAVEN_URL");
    auto defaults = net::settings();
    EXPECT_EQ(defaults.meta_url, net::DEFAULT_META_URL);
    EXPECT_EQ(defaults.site_url, net::DEFAULT_SITE_URL);
    EXPECT_EQ(defaults.maven_releases_url(), std::string(net::DEFAULT_MAVEN_URL) + "/releases");

    setenv("VALDRUN_META_URL", "http://127.0.0.1:9/meta/", 1);
    setenv("VALDRUN_SITE_URL", "", 1);  // empty counts as unset
    setenv("VALDRUN_MAVEN_URL", "http://mirror.test/maven", 1);
    auto env = net::settings();
    EXPECT_EQ(env.meta_url, "http://127.0.0.1:9/meta");
    EXPECT_EQ(env.site_url, net::DEFAULT_SITE_URL);
    EXPECT_EQ(env.maven_releases_url(), "http://mirror.test/maven/releases");

    net::override_settings(net::Settings{"http://a/", "http://b", "http://c"});
    EXPECT_EQ(net::settings().meta_url, "http://a");
    net::override_settings(std::nullopt);
    unsetenv("VALDRUN_META_URL");
    unsetenv("VALDRUN_MAVEN_URL");
    unsetenv("VALDRUN_SITE_URL");
}

// ---------------------------------------------------------------------------------------------
// The client over loopback

class NetClient : public ::testing::Test {
protected:
    StandIn standin;
    std::string url(const std::string& path) const { return standin.base_url() + path; }
};

TEST_F(NetClient, SendsUserAgentAndAcceptAndReusesTheConnection) {
    standin.put("/a", "one", "text/plain");
    standin.put("/b", "two", "text/plain");
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/a")), "one");
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/b")), "two");
    auto log = standin.request_log();
    ASSERT_EQ(log.size(), 2u);
    for (const auto& r : log) {
        EXPECT_EQ(r.method, "GET");
        EXPECT_EQ(r.user_agent, "valdrun-installer/0.5.1");
        EXPECT_EQ(r.accept, "*/*");
    }
    EXPECT_EQ(log[0].remote_port, log[1].remote_port) << "the second request should reuse the connection";
}

TEST_F(NetClient, AnAddressWithASpaceIsSentEncoded) {
    standin.put("/v/1.14%20Pre-Release%201/details.json", R"({"a": 1})");
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/v/1.14 Pre-Release 1/details.json")), R"({"a": 1})");
    EXPECT_EQ(standin.request_paths(), std::vector<std::string>{"/v/1.14%20Pre-Release%201/details.json"});
}

TEST_F(NetClient, SharedClientIsCreatedOnceAcrossThreads) {
    std::vector<std::thread> threads;
    std::vector<net::Client*> seen(16);
    for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = &net::CLIENT.get(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(std::set<net::Client*>(seen.begin(), seen.end()).size(), 1u);
}

TEST_F(NetClient, ManyTasksFetchAtOnce) {
    constexpr int N = 48;
    for (int i = 0; i < N; ++i) standin.put("/p/" + std::to_string(i), "body " + std::to_string(i), "text/plain");
    // Every request waits until all have arrived, so they really overlap.
    for (int i = 0; i < N; ++i) standin.hold("/p/" + std::to_string(i));
    std::vector<platform::Task<std::string>> tasks;
    for (int i = 0; i < N; ++i)
        tasks.push_back(
            platform::spawn([this, i] { return net::get_text_client(net::CLIENT, url("/p/" + std::to_string(i))); }));
    for (int i = 0; i < N; ++i) ASSERT_TRUE(standin.wait_for_requests("/p/" + std::to_string(i), 1));
    for (int i = 0; i < N; ++i) standin.release("/p/" + std::to_string(i));
    for (int i = 0; i < N; ++i) EXPECT_EQ(tasks[i].get(), "body " + std::to_string(i));
}

TEST_F(NetClient, FollowsTenRedirectsButNotEleven) {
    standin.put("/target", "arrived", "text/plain");
    for (int i = 0; i < 10; ++i)
        standin.set_redirect("/ten/" + std::to_string(i), i == 9 ? "/target" : "/ten/" + std::to_string(i + 1));
    for (int i = 0; i < 11; ++i)
        standin.set_redirect("/eleven/" + std::to_string(i), i == 10 ? "/target" : "/eleven/" + std::to_string(i + 1));

    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/ten/0")), "arrived");
    EXPECT_EQ(standin.request_count("/target"), 1u);

    std::string message = error_of([&] { net::get_text_client(net::CLIENT, url("/eleven/0")); });
    EXPECT_NE(message.find("kind: redirect"), std::string::npos) << message;
    // The address that answered with the redirect too many.
    EXPECT_NE(message.find("url: \"" + url("/eleven/10") + "\""), std::string::npos) << message;
    EXPECT_EQ(standin.request_count("/eleven/10"), 1u);
    EXPECT_EQ(standin.request_count("/target"), 1u) << "the target of the 11th redirect is never asked for";
}

TEST_F(NetClient, ErrorStatusesFailNamingAddressAndStatus) {
    standin.set_status("/html404", 404, "<html>gone</html>");
    standin.set_status("/json500", 500, "[]", "application/json");
    standin.set_status("/text503", 503, "busy", "text/plain");
    struct Case {
        std::string path;
        std::string status;
        std::function<void(const std::string&)> fetch;
    } cases[] = {
        {"/html404", "404", [](const std::string& u) { net::get_json<std::vector<net::meta::LoaderVersion>>(u); }},
        {"/json500", "500", [](const std::string& u) { net::get_json<std::vector<net::meta::LoaderVersion>>(u); }},
        {"/text503", "503", [](const std::string& u) { net::get_text_client(net::CLIENT, u); }},
        {"/missing", "404", [](const std::string& u) { net::get_bytes_client(net::CLIENT, u); }},
    };
    for (const auto& c : cases) {
        std::string message = error_of([&] { c.fetch(url(c.path)); });
        EXPECT_NE(message.find("kind: status"), std::string::npos) << message;
        EXPECT_NE(message.find(url(c.path)), std::string::npos) << message;
        EXPECT_NE(message.find(c.status), std::string::npos) << message;
    }
}

// Each answer is judged by its status before its size: an error answer is reported as its
// status, before its page is read, however large the page; a followed redirect's own body
// never counts against the limit of the file it leads to.
TEST_F(NetClient, AnAnswerIsJudgedByItsStatusBeforeItsSize) {
    constexpr std::uint64_t LIMIT = 406;
    const std::string page(5000, 'p');
    const std::string small_page(LIMIT / 2, 'p');
    standin.set_status("/404", 404, page);
    standin.set_status("/500", 500, page);
    standin.set_status("/503", 503, page);
    standin.set_status("/stalled-404", 404, page);
    standin.hold("/stalled-404", /*after_headers=*/true);  // the page never comes
    // Pages within the limit: no size check stops these, only the status. The stalled one
    // would wait out the stall limit if its page were awaited.
    standin.set_status("/small-404", 404, small_page);
    standin.set_status("/stalled-small-500", 500, small_page);
    standin.hold("/stalled-small-500", /*after_headers=*/true);
    struct Case {
        std::string path;
        std::string status;
    } cases[] = {{"/404", "404"},         {"/500", "500"},       {"/503", "503"},
                 {"/stalled-404", "404"}, {"/small-404", "404"}, {"/stalled-small-500", "500"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = error_of([&] { net::CLIENT->get(url(c.path), LIMIT); });
        EXPECT_EQ(message, "HTTP error { kind: status, url: \"" + url(c.path) +
                               "\", source: \"the server answered with status " + c.status + "\" }");
    }

    standin.put("/server.jar", std::string(LIMIT, 's'), "application/java-archive");
    standin.set_response("/moved", {302, std::string(1000, 'r'), "text/html", {{"Location", "${BASE}/server.jar"}}});
    EXPECT_EQ(net::CLIENT->get(url("/moved"), LIMIT).body, std::string(LIMIT, 's'));
}

// libcurl reads a followed redirect's body before it follows, without handing it on: past
// `MAX_REDIRECT_BODY`, received or announced, the request fails naming the address that
// answered, so that a redirect whose body never ends cannot hold it for ever. A redirect page
// at the limit is followed.
TEST_F(NetClient, ARedirectsOwnBodyIsBoundedNamingTheAddressThatAnswered) {
    standin.put("/target", "arrived", "text/plain");
    const std::string location = "${BASE}/target";
    standin.set_response("/endless", {302, "", "text/html", {{"Location", location}}});
    standin.set_endless_body("/endless");
    standin.set_response("/ten-gib", {302, "", "text/html", {{"Location", location}}});
    standin.set_long_body("/ten-gib", std::uint64_t{10} << 30);
    standin.set_response("/one-more",
                         {302, std::string(net::MAX_REDIRECT_BODY + 1, 'r'), "text/html", {{"Location", location}}});
    standin.set_response("/at-the-limit",
                         {302, std::string(net::MAX_REDIRECT_BODY, 'r'), "text/html", {{"Location", location}}});
    standin.set_redirect("/first", "/endless");  // the address that answered is the second
    for (const std::string path : {"/endless", "/ten-gib", "/one-more", "/first"}) {
        SCOPED_TRACE(path);
        // Only a guard: the endless row hung for ever before.
        auto task = platform::spawn([u = url(path)] { return error_of([&] { net::CLIENT->get(u); }); });
        ASSERT_TRUE(task.wait_for(120s));
        const std::string message = task.get();
        const std::string answered = path == "/first" ? "/endless" : path;
        EXPECT_EQ(message,
                  fmt::format("HTTP error {{ kind: body, url: \"{}\", source: \"answer too large: a redirect's "
                              "body of more than {} bytes\" }}",
                              url(answered), net::MAX_REDIRECT_BODY));
    }
    EXPECT_EQ(standin.request_count("/target"), 0u);
    EXPECT_EQ(net::CLIENT->get(url("/at-the-limit")).body, "arrived");
}

// After a followed redirect, an error names the address that answered, shown like any other:
// without a user name or password.
TEST_F(NetClient, AnErrorAfterARedirectNamesTheAddressThatAnswered) {
    const std::string host = standin.base_url().substr(std::string("http://").size());
    const test_support::RefusingPort port;
    standin.set_status("/missing", 404, "<html>gone</html>");
    standin.set_redirect("/to-missing", "/missing");
    standin.set_redirect("/to-credentials", "http://valdrun-user:s3cr3t@" + host + "/missing");
    standin.set_redirect("/to-refused", "http://" + port.host() + "/x");
    struct Case {
        std::string path, kind, answered;
    } cases[] = {
        {"/to-missing", "status", url("/missing")},
        {"/to-credentials", "status", url("/missing")},
        {"/to-refused", "connect", "http://" + port.host() + "/x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string message = error_of([&] { net::CLIENT->get(url(c.path)); });
        EXPECT_NE(message.find("kind: " + c.kind + ", url: \"" + c.answered + "\""), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
        EXPECT_EQ(message.find("valdrun-user"), std::string::npos) << message;
    }
}

// The user name and password of an address reach the server, and no message.
TEST_F(NetClient, CredentialsAreSentButNeverShown) {
    const std::string host = standin.base_url().substr(std::string("http://").size());
    standin.set_status("/missing", 404, "<html>gone</html>");
    standin.put("/html", "<html>not json</html>", "text/html");
    struct Case {
        std::string path, kind;
        std::function<void(const std::string&)> fetch;
    } cases[] = {
        {"/missing", "status", [](const std::string& u) { net::get_text_client(net::CLIENT, u); }},
        {"/html", "decode", [](const std::string& u) { net::get_json<net::Json>(u); }},
        {"/a\nb", "request", [](const std::string& u) { net::get_bytes_client(net::CLIENT, u); }},
    };
    for (const auto& c : cases) {
        const std::string message = error_of([&] { c.fetch("http://valdrun-user:s3cr3t@" + host + c.path); });
        EXPECT_NE(message.find("kind: " + c.kind), std::string::npos) << message;
        EXPECT_NE(message.find(net::redact_url(url(c.path)).substr(0, url("/").size())), std::string::npos) << message;
        EXPECT_EQ(message.find("s3cr3t"), std::string::npos) << message;
        EXPECT_EQ(message.find("valdrun-user"), std::string::npos) << message;
    }
}

// An address longer than `MAX_URL_LENGTH` as it would be sent is refused without a request,
// naming its length; one of exactly that length is sent (the stand-in refuses it with 414).
TEST_F(NetClient, AnAddressTooLongToSendIsRefusedUnsent) {
    const std::size_t room = net::MAX_URL_LENGTH - url("/").size();
    struct Case {
        std::string name, path;
        std::size_t length;  // as sent; 0: sent
    } cases[] = {
        {"at the limit", "/" + std::string(room, 'a'), 0},
        {"one more", "/" + std::string(room + 1, 'a'), net::MAX_URL_LENGTH + 1},
        {"longer once encoded", "/" + std::string(room / 2, ' '), url("/").size() + room / 2 * 3},
        {"three megabytes", "/" + std::string(3'000'000, 'v'), url("/").size() + 3'000'000},
    };
    for (const auto& c : cases) {
        standin.clear_log();
        const std::string message = error_of([&] { net::get_bytes_client(net::CLIENT, url(c.path)); });
        if (c.length == 0) {
            EXPECT_NE(message.find("status 414"), std::string::npos) << c.name << ": " << message.substr(0, 300);
            continue;
        }
        EXPECT_NE(message.find(
                      fmt::format("the address is {} bytes long; at most {} are sent", c.length, net::MAX_URL_LENGTH)),
                  std::string::npos)
            << c.name << ": " << message.substr(0, 300);
        EXPECT_NE(message.find("kind: request, url: \"" + url("/")), std::string::npos) << message.substr(0, 300);
        EXPECT_LT(message.size(), 500u) << c.name;
        EXPECT_TRUE(standin.request_paths().empty()) << c.name;
    }
}

// libcurl refuses a header line over 100 KB as if memory had run out; once the status line
// has arrived, the message says what is likelier.
TEST_F(NetClient, AnswerHeadersTooLargeAreNamedSo) {
    standin.set_response("/big", {200, "x", "text/plain", {{"X-Padding", std::string(200 * 1024, 'p')}}});
    standin.set_response("/fine", {200, "x", "text/plain", {{"X-Padding", std::string(90 * 1024, 'p')}}});
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/fine")), "x");
    const std::string message = error_of([&] { net::get_text_client(net::CLIENT, url("/big")); });
    EXPECT_EQ(message, "HTTP error { kind: request, url: \"" + url("/big") +
                           "\", source: \"answer headers too large (over 100 KB) or out of memory\" }");
}

TEST_F(NetClient, StalledServerFailsAfterTheStallLimit) {
    net::Client client(net::ClientSettings{std::chrono::seconds(30), std::chrono::seconds(1), 10});
    EXPECT_EQ(client.client_settings().stall_timeout, std::chrono::seconds(1));
    standin.put("/slow-head", "x", "text/plain");
    standin.put("/slow-body", "x", "text/plain");
    standin.hold("/slow-head");                          // no answer at all
    standin.hold("/slow-body", /*after_headers=*/true);  // headers, then nothing
    for (std::string path : {"/slow-head", "/slow-body"}) {
        std::string message = error_of([&] { client.get(url(path)); });
        EXPECT_NE(message.find("kind: timeout"), std::string::npos) << message;
        EXPECT_NE(message.find(url(path)), std::string::npos) << message;
    }
}

TEST_F(NetClient, RefusedConnectionAndBrokenBody) {
    std::string message;
    std::string refused;
    {
        const test_support::RefusingPort port;
        refused = "http://" + port.host() + "/x";
        message = error_of([&] { net::get_bytes_client(net::CLIENT, refused); });
    }
    EXPECT_NE(message.find("kind: connect"), std::string::npos) << message;
    EXPECT_NE(message.find(refused), std::string::npos) << message;

    standin.put("/broken", std::string(4000, 'x'), "text/plain");
    standin.set_broken_body("/broken");
    message = error_of([&] { net::get_bytes_client(net::CLIENT, url("/broken")); });
    EXPECT_NE(message.find("kind: body"), std::string::npos) << message;

    message = error_of([&] { net::get_bytes_client(net::CLIENT, "not a url"); });
    EXPECT_NE(message.find("HTTP error"), std::string::npos) << message;
}

// A body past its limit ends the transfer with a clear error naming the address, whether its
// length was announced or not; one within the limit arrives whole. An announced length past
// the limit is refused at once: that body stalls after its headers and never arrives.
TEST_F(NetClient, AnAnswerPastItsLimitIsRefusedAsTooLarge) {
    constexpr std::uint64_t LIMIT = 1 << 20;
    standin.set_endless_body("/endless");
    standin.put("/announced", std::string(LIMIT + 1, 'a'), "application/octet-stream");
    standin.hold("/announced", /*after_headers=*/true);
    standin.put("/at-the-limit", std::string(LIMIT, 'a'), "application/octet-stream");
    for (const std::string path : {"/endless", "/announced"}) {
        SCOPED_TRACE(path);
        const std::string message = error_of([&] { net::CLIENT->get(url(path), LIMIT); });
        EXPECT_NE(message.find("kind: body"), std::string::npos) << message;
        EXPECT_NE(message.find(url(path)), std::string::npos) << message;
        EXPECT_NE(message.find("answer too large: more than 1048576 bytes"), std::string::npos) << message;
    }
    EXPECT_EQ(net::CLIENT->get(url("/at-the-limit"), LIMIT).body.size(), LIMIT);
    // A document has its limit without being told.
    const std::string message = error_of([&] { net::get_json<net::Json>(url("/endless")); });
    EXPECT_NE(message.find(fmt::format("answer too large: more than {} bytes", net::MAX_DOCUMENT_BYTES)),
              std::string::npos)
        << message;
}

TEST_F(NetClient, TextFollowsTheDeclaredCharset) {
    standin.put("/latin1",
                "Gr\xfc\xdf"
                "e \x80",
                "text/plain; charset=ISO-8859-1");
    standin.put("/bom", "\xef\xbb\xbf{}", "application/json; charset=windows-1252");
    standin.set_response("/none", {200, "\xc3\xa9t\xc3\xa9", "", {}});
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/latin1")),
              "Gr\xc3\xbc\xc3\x9f"
              "e \xe2\x82\xac");
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/bom")), "{}");
    EXPECT_EQ(net::get_text_client(net::CLIENT, url("/none")), "\xc3\xa9t\xc3\xa9");
}

// ---------------------------------------------------------------------------------------------
// JSON decoding

TEST_F(NetClient, JsonDecodingFailuresAreDecodeErrorsWithAddressAndCause) {
    using Versions = std::vector<net::meta::LoaderVersion>;
    const std::string good = R"({"separator":".","build":1,"maven":"m","version":"1.0","stable":true})";
    struct Case {
        std::string body;
        std::string cause;  // part of the message
    } cases[] = {
        {"<html>404</html>", "syntax error"},
        {"[" + good + "] trailing", "syntax error"},
        {"[" + good + R"(,{"separator":".","maven":"m","version":"1.1","stable":true}])",
         "missing field `build` at $[1]"},
        {R"([{"separator":".","build":"7","maven":"m","version":"1.0","stable":true}])",
         "invalid type: string \"7\", expected i32 at $[0].build"},
        {R"([{"separator":".","build":2147483648,"maven":"m","version":"1.0","stable":true}])",
         "invalid value: integer `2147483648`, expected i32"},
        {R"([{"separator":".","build":1,"maven":"m","version":null,"stable":true}])",
         "invalid type: null, expected a string at $[0].version"},
        {R"(["1.0"])", "expected struct LoaderVersion at $[0]"},
        {R"({"a":1})", "expected a sequence"},
        {R"([{"separator":".","build":1,"build":2,"maven":"m","version":"1.0","stable":true}])",
         "duplicate field `build`"},
        {R"([["1.0",true,"m"]])", "invalid length 3, expected struct LoaderVersion with 5 elements"},
    };
    for (const auto& c : cases) {
        standin.put("/list", c.body);
        std::string message = error_of([&] { net::get_json<Versions>(url("/list")); });
        EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
        EXPECT_NE(message.find(url("/list")), std::string::npos) << message;
        EXPECT_NE(message.find(c.cause), std::string::npos) << c.body << "\n" << message;
    }
}

// A repeated member is refused where a record reads it, naming the object it is in, however
// the parsed document was moved about in memory while it was read; elsewhere the last one wins.
TEST(NetJson, RepeatedMembersAreRefusedWhereARecordReadsThem) {
    const std::string skeleton =
        R"({@head"id":"r"@root,"first":{"id":"1"@first,"second":{"id":"2"@second,"third":{"id":"3"@third},)"
        R"("list":[{"id":"a"},{"id":"b"@item}]@tail}},"raw":{"k":1@raw}})";
    std::string twenty;
    for (int i = 0; i < 20; ++i) twenty += fmt::format(R"(,"m{}":{})", i, i);
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> fill;
        std::string cause;  // empty: decoded
    } cases[] = {
        {"at the root", {{"@root", R"(,"id":"x")"}}, "duplicate field `id` at $"},
        {"depth 1", {{"@first", R"(,"id":"x")"}}, "duplicate field `id` at $.first"},
        {"depth 2", {{"@second", R"(,"id":"x")"}}, "duplicate field `id` at $.first.second"},
        {"depth 3", {{"@third", R"(,"id":"x")"}}, "duplicate field `id` at $.first.second.third"},
        {"depth 3, followed by twenty members",
         {{"@third", R"(,"id":"x")"}, {"@tail", twenty}},
         "duplicate field `id` at $.first.second.third"},
        {"in an array", {{"@item", R"(,"id":"c")"}}, "duplicate field `id` at $.first.second.list[1]"},
        {"a record given twice",
         {{"@first", R"(,"second":{"id":"y","third":{"id":"z"},"list":[]})"}},
         "duplicate field `second` at $.first"},
        {"an unknown member", {{"@third", R"(,"x":1,"x":2)"}, {"@tail", twenty}}, ""},
        {"in raw JSON", {{"@raw", R"(,"k":2)"}}, ""},
        {"in an unknown object before the records", {{"@head", R"("junk":{"id":"a","id":"b"},)"}}, ""},
        {"in an unknown object whose name reads like a record's position",
         {{"@head", R"("first.second":{"id":"a","id":"b"},)"}},
         ""},
    };
    for (const auto& c : cases) {
        std::string body = skeleton;
        for (const auto& [mark, text] : c.fill) body.replace(body.find(mark), mark.size(), text);
        for (std::string mark : {"@head", "@root", "@first", "@second", "@third", "@item", "@tail", "@raw"})
            if (auto at = body.find(mark); at != std::string::npos) body.erase(at, mark.size());
        if (c.cause.empty()) {
            nested::Root root;
            ASSERT_NO_THROW(root = net::decode_json_body<nested::Root>(body, "http://h.example/doc")) << c.name;
            EXPECT_EQ(root.first.second.third.id, "3") << c.name;
            EXPECT_EQ(root.first.second.list.at(1).id, "b") << c.name;
            EXPECT_EQ(root.raw->at("k"), c.name == "in raw JSON" ? 2 : 1) << c.name;
        } else {
            const std::string message =
                error_of([&] { net::decode_json_body<nested::Root>(body, "http://h.example/doc"); });
            EXPECT_NE(message.find("kind: decode"), std::string::npos) << c.name << "\n" << message;
            // The whole position: the cause ends the message's source text.
            EXPECT_NE(message.find(c.cause + "\" }"), std::string::npos) << c.name << "\n" << message;
        }
    }
}

TEST_F(NetClient, JsonRecordsReadUnknownMembersAndTheArrayForm) {
    standin.put("/list",
                R"([{"separator":"+","build":-3,"maven":"g:a:1","version":"1","stable":false,"extra":{"x":[1]}},
                            ["2-beta", true, "g:a:2", ".", 7]])");
    auto list = net::get_json<std::vector<net::meta::LoaderVersion>>(url("/list"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], (net::meta::LoaderVersion{"1", false, "g:a:1", "+", -3}));
    EXPECT_EQ(list[1], (net::meta::LoaderVersion{"2-beta", true, "g:a:2", ".", 7}));
    // A document value keeps member order and takes duplicate members.
    standin.put("/doc", R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
    EXPECT_EQ(net::get_json<net::Json>(url("/doc")).dump(), R"({"z":1,"a":2,"m":{"y":1,"b":2}})");
}

TEST_F(NetClient, ControlCharactersNeverReachTheMessage) {
    for (std::string body : {"[\"\x1b[2Jraw\"]", R"(["\u001b[2Jescaped"])", "{\"a\x1b[2J\":1}"}) {
        standin.put("/list", body);
        std::string message = error_of([&] { net::get_json<std::vector<net::meta::LoaderVersion>>(url("/list")); });
        EXPECT_EQ(message.find('\x1b'), std::string::npos) << message;
        EXPECT_NE(message.find("kind: decode"), std::string::npos) << message;
    }
}

// ---------------------------------------------------------------------------------------------
// Downloads

class NetDownload : public NetClient {
protected:
    TempDir dir;
};

/// Downloads `items` in one round whose set is final from the start.
void download_all(const std::vector<net::DownloadItem>& items, const std::function<void(std::size_t)>& on_done) {
    net::DownloadRound round(net::CLIENT);
    for (const auto& item : items) round.add(item);
    round.complete();
    round.run(on_done);
}

TEST_F(NetDownload, CreatesMissingDirectoriesAndReplacesAnOldFile) {
    standin.put("/file.bin", std::string("\0\1\2binary", 9), "application/octet-stream");
    auto target = dir.path() / "a" / "b" / "c" / "file.bin";
    net::download_file(url("/file.bin"), target);
    EXPECT_EQ(test_support::read_file(target), std::string("\0\1\2binary", 9));

    standin.put("/file.bin", "second", "application/octet-stream");
    net::download_file(url("/file.bin"), target);
    EXPECT_EQ(test_support::read_file(target), "second");
    EXPECT_EQ(dir_entries(target.parent_path()), std::vector<std::string>{"file.bin"}) << "no temporary file left";
}

TEST_F(NetDownload, AReplacedFileKeepsItsMode) {
    standin.put("/tool.sh", "#!/bin/sh\n", "text/plain");
    auto target = dir.path() / "tool.sh";
    test_support::write_file(target, "old");
    std::filesystem::permissions(target, std::filesystem::perms(0750));
    net::download_file(url("/tool.sh"), target);
    EXPECT_EQ(test_support::read_file(target), "#!/bin/sh\n");
    EXPECT_EQ(std::filesystem::status(target).permissions(), std::filesystem::perms(0750));
}

TEST_F(NetDownload, ADownloadClearsWhatAKilledOneLeftBeside) {
    standin.put("/lib.jar", "the library", "application/java-archive");
    net::download_file(url("/lib.jar"), dir / "lib.jar");  // the directory exists
    test_support::write_file(dir / ".lib.jar.0123456789abcdef.part", "half");
    net::download_file(url("/lib.jar"), dir / "lib.jar");
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"lib.jar"});
}

TEST_F(NetDownload, FailuresLeaveTheOldFileWhole) {
    auto target = dir.path() / "keep.jar";
    test_support::write_file(target, "old content");
    standin.set_status("/gone.jar", 404, "<html>not found</html>");
    standin.put("/broken.jar", std::string(10000, 'j'), "application/java-archive");
    standin.set_broken_body("/broken.jar");
    for (std::string path : {"/gone.jar", "/broken.jar"}) {
        std::string message = error_of([&] { net::download_file(url(path), target); });
        EXPECT_NE(message.find(url(path)), std::string::npos) << message;
        EXPECT_EQ(test_support::read_file(target), "old content");
    }
    // A fetch that fails does not create the missing parent either.
    error_of([&] { net::download_file(url("/gone.jar"), dir.path() / "new" / "x.jar"); });
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "new"));
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"keep.jar"});
}

TEST_F(NetDownload, FileSystemFailuresAreIoErrors) {
    standin.put("/f", "data", "text/plain");
    // The target is a directory: it stays, and nothing is left beside it.
    auto as_dir = dir.path() / "target";
    std::filesystem::create_directories(as_dir / "inside");
    std::string message = error_of([&] { net::download_file(url("/f"), as_dir); });
    EXPECT_EQ(message.find("HTTP error"), std::string::npos) << message;
    EXPECT_NE(message.find(as_dir.string()), std::string::npos) << message;
    EXPECT_TRUE(std::filesystem::is_directory(as_dir / "inside"));
    EXPECT_EQ(dir_entries(dir.path()), std::vector<std::string>{"target"});
    // A parent that is a file cannot be created.
    test_support::write_file(dir.path() / "plain", "x");
    message = error_of([&] { net::download_file(url("/f"), dir.path() / "plain" / "sub" / "f"); });
    EXPECT_NE(message.find("plain"), std::string::npos) << message;
}

TEST_F(NetDownload, ManyFilesReportInCompletionOrder) {
    std::vector<net::DownloadItem> items;
    for (int i = 0; i < 5; ++i) {
        std::string path = "/lib/" + std::to_string(i) + ".jar";
        standin.put(path, "jar " + std::to_string(i), "application/java-archive");
        items.push_back({url(path), dir.path() / "libraries" / std::to_string(i) / (std::to_string(i) + ".jar")});
    }
    // Item 0 is held until every other one has been reported, so it must come last.
    standin.hold("/lib/0.jar");
    std::vector<std::size_t> order;
    download_all(items, [&](std::size_t index) {
        order.push_back(index);
        EXPECT_EQ(test_support::read_file(items[index].path), "jar " + std::to_string(index));
        if (order.size() == 4) standin.release("/lib/0.jar");
    });
    ASSERT_EQ(order.size(), 5u);
    EXPECT_EQ(order.back(), 0u);
    EXPECT_EQ(std::set<std::size_t>(order.begin(), order.end()).size(), 5u);
}

TEST_F(NetDownload, ManyFilesStopAtTheFirstFailure) {
    std::vector<net::DownloadItem> items;
    for (int i = 0; i < 4; ++i) {
        std::string path = "/lib/" + std::to_string(i) + ".jar";
        standin.put(path, "jar", "application/java-archive");
        standin.hold(path);  // the healthy ones never answer while the failure is seen
        items.push_back({url(path), dir.path() / (std::to_string(i) + ".jar")});
    }
    standin.set_status("/lib/bad.jar", 404, "<html>no</html>");
    items.push_back({url("/lib/bad.jar"), dir.path() / "bad.jar"});
    std::size_t reported = 0;
    std::string message = error_of([&] { download_all(items, [&](std::size_t) { ++reported; }); });
    EXPECT_NE(message.find(url("/lib/bad.jar")), std::string::npos) << message;
    EXPECT_EQ(reported, 0u);
    for (int i = 0; i < 4; ++i) standin.release("/lib/" + std::to_string(i) + ".jar");
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

// Each download has its own limit: an endless body fails its round and its file, alone or not.
TEST_F(NetDownload, AnEndlessBodyFailsAtTheItemsLimit) {
    standin.set_endless_body("/endless.jar");
    standin.put("/small.jar", "jar", "application/java-archive");
    const auto target = dir.path() / "endless.jar";
    std::string message = error_of([&] { net::download_file(url("/endless.jar"), target, {}, 1 << 20); });
    EXPECT_NE(message.find("answer too large: more than 1048576 bytes"), std::string::npos) << message;
    message = error_of([&] {
        download_all({{url("/small.jar"), dir.path() / "small.jar", {}, 3}, {url("/endless.jar"), target, {}, 1 << 20}},
                     {});
    });
    EXPECT_NE(message.find(url("/endless.jar")), std::string::npos) << message;
    EXPECT_NE(message.find("answer too large: more than 1048576 bytes"), std::string::npos) << message;
    EXPECT_FALSE(std::filesystem::exists(target));
}

TEST_F(NetDownload, ManyFilesCanBeCancelled) {
    standin.put("/lib/a.jar", "a", "application/java-archive");
    standin.hold("/lib/a.jar");
    net::DownloadRound round(net::CLIENT);
    round.add({url("/lib/a.jar"), dir.path() / "a.jar"});
    round.complete();
    auto task = platform::spawn([&] { round.run(); });
    ASSERT_TRUE(standin.wait_for_requests("/lib/a.jar", 1));
    round.cancel();
    std::string message = error_of([&] { task.get(); });
    EXPECT_EQ(message, "download cancelled");
    standin.release("/lib/a.jar");
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

// ---------------------------------------------------------------------------------------------
// Download rounds

/// Lowers this process's soft limit of open descriptors while it lives.
class DescriptorLimit {
public:
    explicit DescriptorLimit(rlim_t soft) {
        EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved_), 0);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min(soft, saved_.rlim_max);
        EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    }
    ~DescriptorLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    DescriptorLimit(const DescriptorLimit&) = delete;
    DescriptorLimit& operator=(const DescriptorLimit&) = delete;

private:
    rlimit saved_{};
};

TEST(NetDownloadRound, EveryTransferIsQueuedAndConnectionsPerHostStayWithinTheCap) {
    struct Case {
        std::string name;
        std::size_t files;
        std::size_t cap;
        std::optional<rlim_t> descriptors;
    };
    const std::vector<Case> cases = {
        {"the shipped cap, three times as many files", 3 * net::MAX_HOST_CONNECTIONS, net::MAX_HOST_CONNECTIONS, {}},
        {"a small cap", 40, 4, {}},
        {"a thousand files within 512 descriptors", 1000, net::MAX_HOST_CONNECTIONS, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standin;
        TempDir dir;
        net::Client client({30s, 60s, 10, c.cap});
        net::DownloadRound round(client);
        std::vector<std::string> paths;
        std::vector<std::filesystem::path> files;
        for (std::size_t i = 0; i < c.files; ++i) {
            paths.push_back("/lib/" + std::to_string(i) + ".jar");
            files.push_back(dir.path() / (std::to_string(i) + ".jar"));
            standin.put(paths.back(), "jar " + std::to_string(i), "application/java-archive");
            standin.hold(paths.back());
            round.add({standin.base_url() + paths.back(), files.back()});
        }
        round.complete();
        std::size_t done = 0;
        {
            std::optional<DescriptorLimit> limit;
            if (c.descriptors) limit.emplace(*c.descriptors);
            auto task = platform::spawn([&] { round.run([&](std::size_t) { ++done; }); });
            // No answer comes before the round has opened every connection it may.
            EXPECT_TRUE(standin.wait_for_any_requests(c.cap));
            for (const auto& path : paths) standin.release(path);
            EXPECT_NO_THROW(task.get());
        }
        EXPECT_EQ(done, c.files);
        std::size_t intact = 0;
        for (std::size_t i = 0; i < c.files; ++i)
            intact +=
                std::filesystem::exists(files[i]) && test_support::read_file(files[i]) == "jar " + std::to_string(i);
        EXPECT_EQ(intact, c.files);
        // Each file was asked for once, and never over more connections at once than the cap:
        // the other transfers waited for a free one.
        EXPECT_EQ(standin.request_log().size(), c.files);
        EXPECT_LE(standin.most_open_connections(), c.cap);
    }
}

// A transfer waiting for its turn is not connecting yet: its connect limit starts only once a
// connection is free. Each answer closes its connection, so each queued transfer connects anew
// after waiting longer than the connect limit.
TEST(NetDownloadRound, AWaitForATurnDoesNotCountAgainstTheConnectLimit) {
    StandIn standin;
    TempDir dir;
    net::Client client({2s, 60s, 10, 1});
    net::DownloadRound round(client);
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string path = "/lib/" + std::to_string(i) + ".jar";
        files.push_back(dir.path() / (std::to_string(i) + ".jar"));
        standin.set_response(path,
                             {200, "jar " + std::to_string(i), "application/java-archive", {{"Connection", "close"}}});
        round.add({standin.base_url() + path, files.back()});
    }
    // The first answer comes only after the others have waited beyond the limit.
    standin.set_delay("/lib/0.jar", 3s);
    round.complete();
    EXPECT_NO_THROW(round.run());
    for (std::size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(test_support::read_file(files[i]), "jar " + std::to_string(i));
    // Every request came on a connection of its own.
    std::set<int> ports;
    for (const auto& r : standin.request_log()) ports.insert(r.remote_port);
    EXPECT_EQ(ports.size(), files.size());
}

TEST(NetDownloadRound, LateItemsJoinAndNothingIsWrittenBeforeTheSetIsComplete) {
    struct Case {
        std::string name;
        bool complete;  // else cancelled
    };
    const std::vector<Case> cases = {{"completed after a late item", true}, {"cancelled", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandIn standin;
        TempDir dir;
        for (std::string name : {"a", "b", "late"}) standin.put("/" + name + ".jar", name, "application/java-archive");
        standin.hold("/b.jar");
        // With one connection the second request leaves only after the first answer is in.
        net::Client client({30s, 60s, 10, 1});
        net::DownloadRound round(client);
        round.add({standin.base_url() + "/a.jar", dir.path() / "a.jar"});
        round.add({standin.base_url() + "/b.jar", dir.path() / "b.jar"});
        std::vector<std::size_t> done;
        auto task = platform::spawn([&] { round.run([&](std::size_t index) { done.push_back(index); }); });
        ASSERT_TRUE(standin.wait_for_requests("/a.jar", 1));
        ASSERT_TRUE(standin.wait_for_requests("/b.jar", 1));
        if (c.complete) {
            EXPECT_EQ(round.add({standin.base_url() + "/late.jar", dir.path() / "late.jar"}), 2u);
            round.complete();
            standin.release("/b.jar");
            EXPECT_NO_THROW(task.get());
            EXPECT_EQ(std::set<std::size_t>(done.begin(), done.end()), (std::set<std::size_t>{0, 1, 2}));
            EXPECT_EQ(dir_entries(dir.path()), (std::vector<std::string>{"a.jar", "b.jar", "late.jar"}));
            EXPECT_EQ(test_support::read_file(dir.path() / "late.jar"), "late");
        } else {
            round.cancel();
            EXPECT_EQ(error_of([&] { task.get(); }), "download cancelled");
            standin.release("/b.jar");
            EXPECT_TRUE(done.empty());
            EXPECT_TRUE(dir_entries(dir.path()).empty())
                << "the answer of a.jar was written before the set was complete";
        }
    }
}

// The bodies of a round share its memory ceiling: a body's announced size is held from its
// headers on, though nothing of it has arrived; a body that would pass what remains fails the
// round as too large, naming its own address, well below its own limit. Every byte is given
// back once the round has ended.
TEST(NetDownloadRound, TheBodiesOfARoundShareItsMemoryCeiling) {
    constexpr std::uint64_t MIB = 1 << 20;
    StandIn standin;
    TempDir dir;
    standin.put("/announced.jar", std::string(2 * MIB, 'a'), "application/java-archive");
    standin.hold("/announced.jar", /*after_headers=*/true);
    standin.set_endless_body("/endless.jar");
    net::MemoryCeiling ceiling(3 * MIB);
    net::DownloadRound round(net::CLIENT, &ceiling);
    round.add({standin.base_url() + "/announced.jar", dir.path() / "announced.jar", {}, 8 * MIB});
    auto task = platform::spawn([&] { round.run(); });
    // Polled: the ceiling tells no one when it is taken. The limit is only a last guard.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (ceiling.held() != 2 * MIB && std::chrono::steady_clock::now() < give_up) std::this_thread::sleep_for(5ms);
    if (ceiling.held() != 2 * MIB) {
        round.cancel();
        task.wait();
        FAIL() << "the announced size was not held: " << ceiling.held();
    }

    round.add({standin.base_url() + "/endless.jar", dir.path() / "endless.jar", {}, 8 * MIB});
    round.complete();
    EXPECT_EQ(error_of([&] { task.get(); }),
              "HTTP error { kind: body, url: \"" + standin.base_url() +
                  "/endless.jar\", source: \"answer too large: the downloads of one install hold at most 3145728 "
                  "bytes in memory\" }");
    EXPECT_EQ(ceiling.held(), 0u);
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

// A body without an announced length moves into a larger buffer as it grows, and the old one
// lives until the body is copied out of it: the ceiling counts both. Growing from 1 MiB to its
// limit of 2 MiB holds 3 MiB for a moment, which a ceiling of 2.5 MiB refuses.
// The transfers of a round, a server install's libraries among them, bound a redirect's body too.
TEST_F(NetDownload, ARedirectWhoseBodyNeverEndsFailsTheRound) {
    standin.put("/target.jar", "jar", "application/java-archive");
    standin.set_response("/moved.jar", {302, "", "text/html", {{"Location", "${BASE}/target.jar"}}});
    standin.set_endless_body("/moved.jar");
    const std::string u = url("/moved.jar");
    const std::filesystem::path target = dir.path() / "moved.jar";
    // Only a guard: the round waited for ever before.
    auto task = platform::spawn([u, target] {
        return error_of([&] { download_all({{u, target, {}, 1 << 20}}, {}); });
    });
    ASSERT_TRUE(task.wait_for(120s));
    EXPECT_EQ(task.get(), fmt::format("HTTP error {{ kind: body, url: \"{}\", source: \"answer too large: a redirect's "
                                      "body of more than {} bytes\" }}",
                                      u, net::MAX_REDIRECT_BODY));
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

TEST_F(NetDownload, ABodyMovingToALargerBufferCountsBothBuffersAgainstTheCeiling) {
    constexpr std::uint64_t MIB = 1 << 20;
    standin.set_endless_body("/endless.jar");
    struct Case {
        std::uint64_t ceiling;
        std::string cause;
    } cases[] = {
        {4 * MIB, "answer too large: more than 2097152 bytes"},
        {5 * MIB / 2, "answer too large: the downloads of one install hold at most 2621440 bytes in memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ceiling);
        net::MemoryCeiling ceiling(c.ceiling);
        EXPECT_EQ(error_of([&] {
                      net::download_file(url("/endless.jar"), dir.path() / "endless.jar", {}, 2 * MIB, &ceiling);
                  }),
                  "HTTP error { kind: body, url: \"" + url("/endless.jar") + "\", source: \"" + c.cause + "\" }");
        EXPECT_EQ(ceiling.held(), 0u);
    }
    EXPECT_TRUE(dir_entries(dir.path()).empty());
}

}  // namespace
