#pragma once
// The one HTTP client of the process. Its calls block the calling thread (they run inside
// tasks of the platform runtime) and throw `errors::InstallerError` on failure.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {

/// A whole response body as bytes.
using Bytes = std::vector<std::uint8_t>;

/// Connections a download round opens to one host at most; its other transfers wait for a
/// free one. Enough for a typical server install (about 50 files) to go out at once over
/// HTTP/1.1 and for 200 files to need two turns, few enough that a round of a thousand files
/// stays far below the usual limit of 1024 open descriptors (measured: 64 makes 200 files
/// take four turns, no faster than curl's 50 at once; 128 gains little over 100). HTTP/2
/// carries every transfer over one connection anyway.
inline constexpr std::size_t MAX_HOST_CONNECTIONS = 100;

/// Knobs of the client; the defaults are the shipped behaviour, tests shorten the limits.
struct ClientSettings {
    /// A connection attempt gives up after this long (a transfer waiting for its turn in a
    /// download round is not connecting yet).
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    /// A transfer that receives less than one byte a second over this long (nothing at all, or
    /// a trickle) fails.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    /// Redirects followed in a row; one more fails the request.
    long max_redirects = 10;
    /// Connections per host of one download round.
    std::size_t max_host_connections = MAX_HOST_CONNECTIONS;
};

/// The largest body a fetch of a document (JSON, text) takes.
inline constexpr std::uint64_t MAX_DOCUMENT_BYTES = std::uint64_t{64} << 20;
/// The largest archive a download takes when the service gives no size for it; far above any
/// game server or library, well below what the memory of a typical machine holds.
inline constexpr std::uint64_t MAX_ARCHIVE_BYTES = std::uint64_t{1} << 30;

/// The most a followed redirect's own body may be, announced or received; a redirect page is a
/// few hundred bytes. Past it the request fails, naming the address that answered.
inline constexpr std::uint64_t MAX_REDIRECT_BODY = std::uint64_t{1} << 20;

/// The bytes of downloaded bodies that the downloads sharing it (those of one install) hold in
/// memory at once: each body's buffer capacity counts from when it is reserved until the body
/// is released, and while a body moves into a larger buffer, the old one counts as well until
/// it is freed. Thread-safe.
class MemoryCeiling {
public:
    explicit MemoryCeiling(std::uint64_t limit) : limit_(limit) {}
    MemoryCeiling(const MemoryCeiling&) = delete;
    MemoryCeiling& operator=(const MemoryCeiling&) = delete;

    /// The most held at once.
    std::uint64_t limit() const { return limit_; }
    /// What is held now.
    std::uint64_t held() const;
    /// Takes as much of `most` bytes as remains, and returns it; none (and nothing taken) when
    /// less than `least` remains.
    std::optional<std::uint64_t> take(std::uint64_t least, std::uint64_t most);
    /// Gives back `bytes` taken earlier.
    void give_back(std::uint64_t bytes);

private:
    mutable std::mutex mutex_;
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;
};

/// One answered GET.
struct Response {
    long status = 0;           ///< the final status (2xx whenever `Client::get` returns)
    std::string url;           ///< the address asked for
    std::string content_type;  ///< the Content-Type header of the final answer, "" when absent
    std::string body;          ///< the whole body as received
};

/// An HTTP client over libcurl: user agent `USER_AGENT`, Accept "*/*", redirects, proxies
/// from the environment, TLS verified against the system's trust store, HTTP/2 when offered,
/// one connection cache shared by every request. Thread-safe: many threads may fetch at once.
class Client {
public:
    /// Throws `errors::InstallerError` when libcurl cannot be set up.
    explicit Client(ClientSettings settings = {});
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    /// One GET of `url`, the whole body in memory. Throws `errors::InstallerError` (the HTTP
    /// client rendering naming the address) on a transport failure, the redirect limit, a
    /// stall, a status that is not 2xx (kind "status", naming the status, refused at its
    /// headers before its page is read), or a body of more than `max_bytes` or one the memory
    /// cannot hold (kind "body", "answer too large"; an announced length past `max_bytes` is
    /// refused before the body's first byte). A followed redirect's own body never counts
    /// against `max_bytes`, but one past `MAX_REDIRECT_BODY` fails (kind "body"). After a
    /// followed redirect, errors name the address that answered.
    Response get(std::string_view url, std::uint64_t max_bytes = MAX_DOCUMENT_BYTES);

    /// The limits it was made with.
    ClientSettings client_settings() const;

    struct Impl;

private:
    friend class DownloadRound;
    friend struct ClientInternals;  // the fetches beside it, which keep a body past `get`
    std::unique_ptr<Impl> impl_;
};

/// The access to the one shared client: created on first use (once, even when many threads
/// arrive together), alive until the process ends.
class SharedClient {
public:
    /// The client; throws `errors::InstallerError` when it cannot be created (then every later
    /// call tries again, no half-made client is kept).
    Client& get();
    Client* operator->() { return &get(); }
    operator Client&() { return get(); }  // NOLINT: lets `net::CLIENT` be passed as a client
};

/// The process-wide client every caller passes.
extern SharedClient CLIENT;

/// The longest address a request sends, in bytes as sent. libcurl 7.88 builds each request
/// (request line and headers) in a buffer of at most 1 MiB and fails beyond it with a bare
/// "out of memory"; servers commonly refuse request lines past 8 to 16 KB. 64 KiB is far above
/// any address the services give and well inside libcurl's buffer, also through a proxy,
/// which gets the whole address in its request line.
inline constexpr std::size_t MAX_URL_LENGTH = 64 * 1024;

/// `url` as libcurl's URL parser reads it, the form every request sends: spaces and non-ASCII
/// bytes percent-encoded, "." and ".." segments resolved, scheme lower-cased, existing escapes
/// kept; without a scheme, one is guessed from the host as libcurl guesses it (http unless the
/// host starts with "ftp." and the like, which no request then accepts). Throws
/// `errors::InstallerError` (HTTP-client rendering, kind "request", naming the address by
/// `redact_url`) for an address it cannot parse, for instance one with a control character,
/// and for one longer than `MAX_URL_LENGTH`, naming its length.
std::string normalise_url(std::string_view url);

/// What an address that cannot be parsed is shown as, after its scheme.
inline constexpr std::string_view UNREADABLE_URL = "(an address that cannot be read)";

/// `url` without the user name and password of its authority ("http://u:p@h/x" gives
/// "http://h/x"), otherwise as given: the form in which an address is shown in messages and
/// logs. An address that libcurl cannot parse is shown by its scheme ("http://") alone,
/// followed by `UNREADABLE_URL`.
std::string redact_url(std::string_view url);

}  // namespace net
