#pragma once
// The local stand-in of the maker's services: one HTTP server on 127.0.0.1 that plays the
// metadata service (under "/meta"), the web site ("/site") and the Maven repository ("/maven"),
// and serves library jars and the game's archives from tests/fixtures. Absolute addresses in
// the fixtures are written with "${BASE}", replaced by `base_url()` when served; "${sha1:PATH}"
// and "${size:PATH}" become the SHA-1 (hexadecimal) and the size in bytes of what PATH serves
// at that moment, so that documents describe the files as a real service does.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/net.hpp"

namespace test_support {

/// The fixtures directory of the source tree.
inline std::filesystem::path fixtures_dir() { return VALDRUN_FIXTURES_DIR; }

/// One request as the stand-in saw it.
struct RecordedRequest {
    std::string method;
    std::string path;  ///< as sent (percent-encoding kept), without the query
    std::string user_agent;
    std::string accept;
    int remote_port = 0;  ///< the client's port: equal ports mean a reused connection
    bool operator==(const RecordedRequest&) const = default;
};

/// A canned answer that replaces what a path would serve.
struct CannedResponse {
    int status = 200;
    std::string body;  ///< "${BASE}" is filled
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;  ///< extra headers, e.g. Location
};

class StandIn {
public:
    /// Starts serving `fixtures` on 127.0.0.1 at a port the system picks (0 = any), with a
    /// worker pool of `threads`. Throws std::runtime_error when it cannot listen.
    explicit StandIn(std::filesystem::path fixtures = fixtures_dir(), int port = 0, std::size_t threads = 256);
    /// Stops serving (held requests are released first) and, when `use_in_process` was called,
    /// drops the net settings override.
    ~StandIn();
    StandIn(const StandIn&) = delete;
    StandIn& operator=(const StandIn&) = delete;

    int port() const;
    /// "http://127.0.0.1:<port>"
    std::string base_url() const;
    /// base_url() + "/meta", "/site", "/maven": the three service addresses.
    std::string meta_url() const;
    std::string site_url() const;
    std::string maven_url() const;
    /// The three addresses as net settings.
    net::Settings settings() const;
    /// "VALDRUN_META_URL=...", "VALDRUN_SITE_URL=...", "VALDRUN_MAVEN_URL=..." for a child.
    std::vector<std::string> env() const;
    /// Points this process's net settings at the stand-in (until destruction).
    void use_in_process();

    // Per-path behaviour; `path` is the request path without query, e.g.
    // "/meta/v3/versions/fabric-loader". Each replaces what was set for that path before.

    /// Waits `delay` before answering `path`.
    void set_delay(const std::string& path, std::chrono::milliseconds delay);
    /// Answers `path` with `status` and `body` (any content type given).
    void set_status(const std::string& path, int status, std::string body = "", std::string content_type = "text/html");
    /// Answers `path` with `response`.
    void set_response(const std::string& path, CannedResponse response);
    /// Serves `body` at `path` with status 200 (a new file, or one that replaces a fixture).
    void put(const std::string& path, std::string body, std::string content_type = "application/json");
    /// Answers `path` with a redirect (302) to `location` (absolute, or a path on this server).
    void set_redirect(const std::string& path, const std::string& location, int status = 302);
    /// Announces the full length of what `path` serves, sends half of it and closes the
    /// connection.
    void set_broken_body(const std::string& path);
    /// Answers `path` with status 200 and a body without an announced length that never ends.
    void set_endless_body(const std::string& path);
    /// Answers `path` announcing `length` bytes of filler and sends all but the last
    /// `held_back` of them, which never come: the answer then waits until the stand-in stops.
    /// Its status and headers are those set for it, 200 by default.
    void set_long_body(const std::string& path, std::uint64_t length, std::uint64_t held_back = 0);
    /// Requests to `path` wait until `release(path)` (or the stand-in stops); sends the status
    /// line and headers first when `after_headers`, so the body stalls instead of the answer.
    void hold(const std::string& path, bool after_headers = false);
    /// Lets held requests of `path` go on (and later ones pass).
    void release(const std::string& path);
    /// Blocks until `count` requests of `path` have arrived (held or not), at most `limit`;
    /// true when they did.
    bool wait_for_requests(const std::string& path, std::size_t count,
                           std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    /// Blocks until `count` requests of any paths have arrived (held or not), at most `limit`;
    /// true when they did.
    bool wait_for_any_requests(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    /// Forgets every per-path behaviour set above.
    void clear_behaviour();

    /// The most connections that were open at once so far (accepted, not yet closed).
    std::size_t most_open_connections() const;
    /// Requests of `path` so far.
    std::size_t request_count(const std::string& path) const;
    /// Every request so far, in arrival order.
    std::vector<RecordedRequest> request_log() const;
    /// Just the paths of `request_log()`.
    std::vector<std::string> request_paths() const;
    /// Forgets the counts and the log.
    void clear_log();

    /// The body `path` serves with "${BASE}" and the digests filled (what a client would
    /// receive); none when nothing is there.
    std::optional<std::string> served_body(const std::string& path) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

/// A loopback port that refuses every connection: a socket bound to it that never listens,
/// closed with this object.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    /// "127.0.0.1:PORT".
    const std::string& host() const { return host_; }

private:
    int fd_ = -1;
    std::string host_;
};

/// Fills every "${BASE}" in `text` with `base_url`.
std::string fill_base(const std::string& text, const std::string& base_url);

}  // namespace test_support
