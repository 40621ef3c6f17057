#pragma once
// The one HTTP client of the process and the fetch helpers every network read goes through.
// All functions block the calling thread (they run inside tasks of the platform runtime) and
// throw `errors::InstallerError` on failure.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "errors.hpp"
#include "json_io.hpp"

namespace net {

/// A JSON document value whose objects keep their members in document order.
using Json = json_io::Json;
/// A whole response body as bytes.
using Bytes = std::vector<std::uint8_t>;

// ---------------------------------------------------------------------------------------------
// Settings: where the maker's services live

/// Compiled-in base addresses (no trailing "/").
inline constexpr std::string_view DEFAULT_META_URL = "https://meta.valdrunmc.net";
inline constexpr std::string_view DEFAULT_SITE_URL = "https://valdrunmc.net";
inline constexpr std::string_view DEFAULT_MAVEN_URL = "https://maven.valdrunmc.net";
/// The user agent sent on every request: the command name, "/", and `VERSION`.
inline constexpr std::string_view USER_AGENT = "valdrun-installer/0.5.1";

/// The base addresses of the metadata service, the web site and the Maven repository.
struct Settings {
    std::string meta_url;
    std::string site_url;
    std::string maven_url;
    /// The Maven repository's releases address: `maven_url` + "/releases".
    std::string maven_releases_url() const { return maven_url + "/releases"; }
};

/// The addresses in use: the in-process override when set, else each compiled-in default
/// replaced by VALDRUN_META_URL / VALDRUN_SITE_URL / VALDRUN_MAVEN_URL when set and non-empty.
/// Trailing "/" are dropped. Read afresh on every call.
Settings settings();
/// Replaces the addresses for this process (tests); none goes back to defaults and environment.
void override_settings(std::optional<Settings> urls);

// ---------------------------------------------------------------------------------------------
// The client

/// One transfer of `download_files`.
struct DownloadItem {
    std::string url;
    std::filesystem::path path;
};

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
    /// Replaces the limits for later requests (requests under way keep theirs).
    void set_client_settings(const ClientSettings& settings);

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

// ---------------------------------------------------------------------------------------------
// Text helpers (pure)

/// `text` without control characters (C0, DEL and C1, newlines included), for network text
/// that reaches a terminal or a log. Invalid UTF-8 is kept byte for byte.
std::string strip_control_chars(std::string_view text);
/// `text` percent-encoded as one URL path segment: "/", "?", "#", "%", spaces, controls and
/// non-ASCII bytes escaped ("/" becomes "%2F"), and the dots of a "." or ".." segment too.
std::string encode_path_segment(std::string_view text);
/// The encoding a WHATWG Encoding Standard label names (case- and whitespace-insensitive),
/// as its canonical name ("UTF-8", "windows-1252", ...); none for an unknown label.
std::optional<std::string> encoding_for_label(std::string_view label);
/// `body` decoded to UTF-8: a byte-order mark decides the encoding (and is dropped), else the
/// "charset" parameter of `content_type` as a WHATWG label, else UTF-8. Malformed sequences
/// become U+FFFD; never fails.
std::string decode_text(std::string_view body, std::string_view content_type);

// ---------------------------------------------------------------------------------------------
// JSON decoding into records

/// A body that does not fit the requested type: the JSON reader's own description (what was
/// found, what was expected, and where, as a path like "$[1].build").
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Decodes a JSON value into T; specialised for the scalar types, `Json`, `std::vector`,
/// `std::optional` and every record of the net modules. `decode` throws `DecodeError`.
template <class T, class Enable = void>
struct JsonDecoder;

/// `value`'s kind for decoding messages: `string "abc"`, `integer 7`, `map`, `null`, ...
std::string describe_json(const Json& value);
/// Throws `DecodeError` "invalid type: <found>, expected <expected> at <path>".
[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected, const std::string& path);

template <>
struct JsonDecoder<Json> {
    static Json decode(const Json& value, const std::string&) { return value; }
};
template <>
struct JsonDecoder<std::string> {
    static std::string decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<bool> {
    static bool decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<std::int32_t> {
    static std::int32_t decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<std::uint32_t> {
    static std::uint32_t decode(const Json& value, const std::string& path);
};
template <class T>
struct JsonDecoder<std::optional<T>> {
    /// null gives none.
    static std::optional<T> decode(const Json& value, const std::string& path) {
        if (value.is_null()) return std::nullopt;
        return JsonDecoder<T>::decode(value, path);
    }
};
template <class T>
struct JsonDecoder<std::vector<T>> {
    static std::vector<T> decode(const Json& value, const std::string& path) {
        if (!value.is_array()) throw_invalid_type(value, "a sequence", path);
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            out.push_back(JsonDecoder<T>::decode(value[i], path + "[" + std::to_string(i) + "]"));
        return out;
    }
};

/// Reads one record, as an object by member name (other members ignored, a required member
/// missing or null fails, a member it reads that occurs twice fails) or as an array of its
/// fields in order.
class RecordReader {
public:
    /// `expected` is the record's expected text ("struct LoaderVersion"); `fields` its member
    /// names in order. Throws `DecodeError` when `value` is neither object nor array.
    RecordReader(const Json& value, std::string path, std::string_view expected,
                 std::initializer_list<std::string_view> fields);
    /// The required field number `index`; throws `DecodeError` (missing field, wrong type).
    template <class T>
    T required(std::size_t index) const {
        const Json* v = find(index, false);
        return JsonDecoder<T>::decode(*v, field_path(index));
    }
    /// The optional field number `index`: missing or null gives none.
    template <class T>
    std::optional<T> optional(std::size_t index) const {
        const Json* v = find(index, true);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return JsonDecoder<T>::decode(*v, field_path(index));
    }

private:
    const Json* find(std::size_t index, bool optional) const;
    std::string field_path(std::size_t index) const;
    const Json& value_;
    std::string path_;
    std::string expected_;
    std::vector<std::string_view> fields_;
};

/// Parses `body` as exactly one JSON document, nested `json_io::MAX_DEPTH` deep at most; member
/// names that occur twice in one object are noted in `repeated` (the last value is kept).
/// Throws `DecodeError` with the reader's message.
Json parse_json_body(std::string_view body, json_io::RepeatedNames& repeated);

/// While alive, every `RecordReader` on this thread refuses a member it reads that occurs more
/// than once in its object according to `repeated` (the names of the document being decoded).
class RepeatedNamesInForce {
public:
    explicit RepeatedNamesInForce(const json_io::RepeatedNames& repeated);
    ~RepeatedNamesInForce();
    RepeatedNamesInForce(const RepeatedNamesInForce&) = delete;
    RepeatedNamesInForce& operator=(const RepeatedNamesInForce&) = delete;

private:
    const json_io::RepeatedNames* previous_;
};

/// Decodes `body` (from `url`) into T. Throws `errors::InstallerError` rendered from
/// `errors::HttpClientError{"decode", url, cause}` when it is not JSON or not of T's shape.
template <class T>
T decode_json_body(std::string_view body, std::string_view url);

// ---------------------------------------------------------------------------------------------
// Fetches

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

// ---------------------------------------------------------------------------------------------

template <class T>
T decode_json_body(std::string_view body, std::string_view url) {
    try {
        json_io::RepeatedNames repeated;
        Json document = parse_json_body(body, repeated);
        // A whole document is handed over, never copied.
        if constexpr (std::is_same_v<T, Json>) {
            return document;
        } else {
            RepeatedNamesInForce in_force(repeated);
            return JsonDecoder<T>::decode(document, "$");
        }
    } catch (const DecodeError& e) {
        throw errors::InstallerError::from(
            errors::HttpClientError{"decode", strip_control_chars(url), strip_control_chars(e.what())});
    }
}

}  // namespace net
