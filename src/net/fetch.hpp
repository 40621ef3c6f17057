#pragma once
// The fetch helpers every network read goes through, over the shared client. All block the
// calling thread and throw `errors::InstallerError` on failure.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "net/json.hpp"

namespace net {

/// A look at a downloaded file before it is put in place: called with the complete temporary
/// file beside the target and the body as received. It throws `errors::InstallerError` to
/// refuse the file, which is then removed; an old file at the target stays whole.
using DownloadCheck = std::function<void(const std::filesystem::path& temporary, std::string_view body)>;

/// One transfer of a `DownloadRound`.
struct DownloadItem {
    std::string url;
    std::filesystem::path path;
    DownloadCheck check = {};  ///< run on the file before it replaces `path`; none accepts any body
    /// The largest body taken: the size the service gives, where it gives one (the round's
    /// memory ceiling caps it as well).
    std::uint64_t max_bytes = MAX_ARCHIVE_BYTES;
};

/// GET `url` on `client` and decode the body as T (a record, a list of them, or `Json`).
/// Throws `errors::InstallerError`: HTTP-client rendering for transport, status and decoding.
template <class T>
T get_json_client(Client& client, std::string_view url) {
    Response response = client.get(url);
    return decode_json_body<T>(response.body, url);
}
/// `get_json_client` on `net::CLIENT`.
template <class T>
T get_json(std::string_view url) {
    return get_json_client<T>(CLIENT.get(), url);
}
/// GET `url` as text, decoded by `decode_text` from the declared charset. Throws like `get`.
std::string get_text_client(Client& client, std::string_view url);
/// GET `url` as bytes, at most `max_bytes` of them. Throws like `Client::get`.
Bytes get_bytes_client(Client& client, std::string_view url, std::uint64_t max_bytes = MAX_ARCHIVE_BYTES);

/// Fetches `url` on `net::CLIENT` and stores it at `path`: creates missing parent directories,
/// writes a temporary file beside `path`, runs `check` on it (when given) and renames it over
/// `path`. A failed fetch touches nothing; a failed write or check leaves any old file whole.
/// Throws `errors::InstallerError` (HTTP-client rendering for the fetch, the I/O display text
/// for the file system, the check's own error). A body of more than `max_bytes` is refused
/// as "answer too large", and so is one that `ceiling` (when given) cannot hold beside what it
/// holds already; the body counts against `ceiling` until its file is written.
void download_file(std::string_view url, const std::filesystem::path& path, const DownloadCheck& check = {},
                   std::uint64_t max_bytes = MAX_ARCHIVE_BYTES, MemoryCeiling* ceiling = nullptr);

/// Downloads that run together on the calling thread of `run`, over `client`'s connection
/// cache with at most `max_host_connections` connections per host; the other transfers wait
/// for a free connection. Items may still be added while the round runs. No file is written
/// before `complete()` declares the set final: bodies that arrive earlier wait in memory, so
/// a round that is cancelled first leaves nothing on disk. Each file is stored like
/// `download_file`, with the item's check. With a `ceiling`, the bodies held at once (arriving,
/// waiting, being written) count against it, each until its file is written, and a body it
/// cannot hold fails the round as "answer too large". `add`, `complete` and `cancel` may be
/// called from any thread.
class DownloadRound {
public:
    /// Throws `errors::InstallerError` when libcurl cannot start the transfers. `ceiling`, when
    /// given, must outlive the round.
    explicit DownloadRound(Client& client, MemoryCeiling* ceiling = nullptr);
    ~DownloadRound();
    DownloadRound(const DownloadRound&) = delete;
    DownloadRound& operator=(const DownloadRound&) = delete;

    /// Queues `item` and returns its index: the number of items added before it. Items added
    /// after `complete()` or `cancel()` are never fetched.
    std::size_t add(DownloadItem item);
    /// The set is final: files are written from now on, and `run` returns once all are.
    void complete();
    /// Stops the round: `run` writes nothing more and throws "download cancelled".
    void cancel();

    /// Runs the transfers until every item is in place after `complete()`. `on_done(index)`
    /// runs on this thread once item `index` is in place, in completion order. The first
    /// failure (or an exception from `on_done`, or `cancel()`) stops every other transfer,
    /// writes nothing more and throws that error. Call it once.
    void run(const std::function<void(std::size_t)>& on_done = {});

    struct State;

private:
    Client& client_;
    MemoryCeiling* ceiling_;
    std::unique_ptr<State> state_;
};

}  // namespace net
