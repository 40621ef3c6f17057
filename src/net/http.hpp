#pragma once
// The one HTTP client of the process. Its calls block the calling thread (they run inside
// tasks of the platform runtime) and throw `errors::InstallerError` on failure.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace net {

/// A whole response body as bytes.
using Bytes = std::vector<std::uint8_t>;

struct DownloadItem;

/// Knobs of the client; the defaults are the shipped behaviour, tests shorten the limits.
struct ClientSettings {
    /// A connection attempt gives up after this long.
    std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
    /// A transfer that receives nothing (less than one byte per second) for this long fails.
    std::chrono::milliseconds stall_timeout{std::chrono::seconds(60)};
    /// Redirects followed in a row; one more fails the request.
    long max_redirects = 10;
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
    /// stall, or a status that is not 2xx (kind "status", naming the status).
    Response get(std::string_view url);

    /// The limits now in force.
    ClientSettings client_settings() const;

    struct Impl;

private:
    friend void download_files(Client&, const std::vector<DownloadItem>&, const std::function<void(std::size_t)>&,
                               const std::atomic<bool>*);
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

/// `url` as libcurl's URL parser reads it, the form every request sends: spaces and non-ASCII
/// bytes percent-encoded, "." and ".." segments resolved, scheme lower-cased, existing escapes
/// kept. Throws `errors::InstallerError` (HTTP-client rendering, kind "request") for an
/// address it cannot parse, for instance one without a scheme or with a control character.
std::string normalise_url(std::string_view url);

}  // namespace net
