#pragma once
// The fetch helpers every network read goes through, over the shared client. All block the
// calling thread and throw `errors::InstallerError` on failure.
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "net/http.hpp"
#include "net/json.hpp"

namespace net {

/// One transfer of `download_files`.
struct DownloadItem {
    std::string url;
    std::filesystem::path path;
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
/// GET `url` as bytes. Throws like `Client::get`.
Bytes get_bytes_client(Client& client, std::string_view url);

/// Fetches `url` on `net::CLIENT` and stores it at `path`: creates missing parent directories,
/// writes a temporary file beside `path` and renames it over `path`. A failed fetch touches
/// nothing; a failed write leaves any old file whole. Throws `errors::InstallerError`
/// (HTTP-client rendering for the fetch, the I/O display text for the file system).
void download_file(std::string_view url, const std::filesystem::path& path);

/// Downloads every item at once over the shared connection cache (curl multi), each stored
/// like `download_file`. `on_done(index)` runs on the calling thread once item `index` is in
/// place, in completion order. The first failure (or an exception from `on_done`, or
/// `*cancel` turning true) stops every other transfer, removes their temporary files, writes
/// nothing more and throws that error (cancelling throws "download cancelled").
void download_files(Client& client, const std::vector<DownloadItem>& items,
                    const std::function<void(std::size_t)>& on_done = {}, const std::atomic<bool>* cancel = nullptr);

}  // namespace net
