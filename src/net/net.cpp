// The shared HTTP client over libcurl and the fetches.
#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>

#include "files.hpp"
#include "net/encoding.hpp"
#include "net/fetch.hpp"
#include "net/http.hpp"
#include "net/settings.hpp"
#include "platform/task.hpp"
#include "text.hpp"

namespace net {

// ---------------------------------------------------------------------------------------------
// The client

namespace {

struct EasyDeleter {
    void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct ShareDeleter {
    void operator()(CURLSH* share) const { curl_share_cleanup(share); }
};

struct UrlDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

struct CurlTextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

void global_init() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw errors::InstallerError::from(errors::HttpClientError{"request", "", curl_easy_strerror(result)});
}

// An address as messages show it.
std::string shown_url(std::string_view url) { return text::strip_control_chars(redact_url(url)); }

// Why a transfer's own callbacks ended it.
enum class Stopped { No, Status, TooLarge, OverCeiling, OutOfMemory, RedirectTooLarge };

// The smallest buffer a body without an announced length starts with.
constexpr std::uint64_t FIRST_BODY_BUFFER = 64 * 1024;

// One transfer's state: its body and the most it may grow to, the libcurl error text and the
// address asked for.
struct Transfer {
    EasyHandle easy;
    std::string url;
    std::string body;
    std::uint64_t max_bytes = MAX_DOCUMENT_BYTES;
    // The ceiling the body's buffer counts against, when the transfer shares one, and the
    // capacity counted so far; given back with the body.
    MemoryCeiling* ceiling = nullptr;
    std::uint64_t reserved = 0;
    // Between an answer's status line and the blank line that ends its headers, and whether
    // those headers say where to go next.
    bool in_headers = false;
    bool has_location = false;
    // The answer now arriving is a redirect that will be followed, and what the transfer had
    // received before that answer began.
    bool following = false;
    curl_off_t answer_start = 0;
    Stopped stopped = Stopped::No;
    long refused_status = 0;
    std::array<char, CURL_ERROR_SIZE> error{};

    Transfer() = default;
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;
    ~Transfer() { release(); }

    // Frees the body and gives its capacity back to the ceiling.
    void release() {
        std::string().swap(body);
        if (ceiling != nullptr && reserved != 0) ceiling->give_back(reserved);
        reserved = 0;
    }
};

// Gives the body a buffer of at least `needed` and at most `wanted` bytes (as much of `wanted`
// as the limit and the ceiling allow); false, with the reason kept, when not even `needed` fits.
// The buffer is made at its exact size and the body moved into it: a string that grows by
// appends doubles its capacity, which could pass the ceiling by as much again. The old buffer
// lives on until the body has been copied out of it, so the ceiling counts both until then.
bool reserve_body(Transfer& t, std::uint64_t needed, std::uint64_t wanted) noexcept {
    if (std::max(needed, wanted) <= t.reserved) return true;
    if (needed > t.max_bytes) {
        t.stopped = Stopped::TooLarge;
        return false;
    }
    wanted = std::clamp(wanted, needed, t.max_bytes);
    std::uint64_t size = wanted;
    if (t.ceiling != nullptr) {
        const std::optional<std::uint64_t> taken = t.ceiling->take(needed, wanted);
        if (!taken) {
            t.stopped = Stopped::OverCeiling;
            return false;
        }
        size = *taken;
    }
    const auto give_back = [&](std::uint64_t bytes) {
        if (t.ceiling != nullptr && bytes != 0) t.ceiling->give_back(bytes);
    };
    if (size <= t.reserved) {  // the ceiling had no more room than the body holds already
        give_back(size);
        return true;
    }
    try {
        std::string grown;
        grown.reserve(static_cast<std::size_t>(size));
        grown.append(t.body);
        t.body.swap(grown);
    } catch (...) {
        give_back(size);
        t.stopped = Stopped::OutOfMemory;
        return false;
    }
    // The old buffer is freed by now.
    give_back(t.reserved);
    t.reserved = size;
    return true;
}

// Called by libcurl with each header line of each answer, redirects included; an exception
// must never cross it, and returning less than it was given ends the transfer. At the blank
// line that ends an answer's headers, the status and the announced length are that answer's
// own: an error answer is refused before its page is read, and a length past the limit before
// the body's first byte. A redirect that is followed passes, its announced length within
// `MAX_REDIRECT_BODY`; libcurl never hands its body on.
std::size_t read_header(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& t = *static_cast<Transfer*>(target);
    const std::size_t n = size * count;
    const std::string_view line(data, n);
    if (line.starts_with("HTTP/")) {
        t.in_headers = true;
        t.has_location = false;
        t.following = false;
        curl_easy_getinfo(t.easy.get(), CURLINFO_SIZE_DOWNLOAD_T, &t.answer_start);
        return n;
    }
    if (!t.in_headers) return n;                                // trailers after a body
    if (text::ascii_lower(line.substr(0, 9)) == "location:") {  // short enough to need no allocation
        t.has_location = !text::trim(line.substr(9)).empty();
        return n;
    }
    if (line != "\r\n" && line != "\n") return n;
    t.in_headers = false;
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status <= 199) return n;  // an interim answer; the real one follows
    curl_off_t length = -1;
    curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (status >= 300 && status <= 399 && t.has_location) {
        t.following = true;
        if (length <= static_cast<curl_off_t>(MAX_REDIRECT_BODY)) return n;
        t.stopped = Stopped::RedirectTooLarge;
        return 0;
    }
    if (status < 200 || status > 299) {
        t.stopped = Stopped::Status;
        t.refused_status = status;
        return 0;
    }
    if (length < 0) return n;
    const auto announced = static_cast<std::uint64_t>(length);
    if (announced > t.max_bytes) {
        t.stopped = Stopped::TooLarge;
        return 0;
    }
    if (t.ceiling != nullptr && announced > t.ceiling->limit()) {
        t.stopped = Stopped::OverCeiling;
        return 0;
    }
    // The announced size, or what remains of the ceiling; the rest is asked for as it arrives.
    return reserve_body(t, 0, announced) ? n : 0;
}

// Called by libcurl as bytes arrive, and at least once a second; an exception must never cross
// it, and returning non-zero ends the transfer at once. libcurl reads a redirect's whole body
// before it follows, without handing it to `write_body`, but counts it here: without this
// bound, a redirect whose body never ends would hold the transfer for ever.
int watch_progress(void* target, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t) noexcept {
    auto& t = *static_cast<Transfer*>(target);
    if (!t.following) return 0;
    // libcurl may or may not restart its count for each answer; either way this is the answer's.
    const curl_off_t received = dlnow >= t.answer_start ? dlnow - t.answer_start : dlnow;
    if (received <= static_cast<curl_off_t>(MAX_REDIRECT_BODY)) return 0;
    t.stopped = Stopped::RedirectTooLarge;
    return 1;
}

// Called by libcurl with the body's bytes; an exception must never cross it, and returning less
// than it was given ends the transfer. The bytes are counted here, as no length may have been
// announced.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& t = *static_cast<Transfer*>(target);
    const std::size_t n = size * count;
    const std::uint64_t needed = std::uint64_t{t.body.size()} + n;
    if (needed > t.reserved && !reserve_body(t, needed, std::max({needed, t.reserved * 2, FIRST_BODY_BUFFER})))
        return 0;
    t.body.append(data, n);  // within the capacity: never reallocates
    return n;
}

std::string error_kind(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return "request";
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_CONNECT:
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
            return "connect";
        case CURLE_OPERATION_TIMEDOUT:
            return "timeout";
        case CURLE_TOO_MANY_REDIRECTS:
            return "redirect";
        case CURLE_PARTIAL_FILE:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
        case CURLE_BAD_CONTENT_ENCODING:
            return "body";
        default:
            return "request";
    }
}

// The address that gave the transfer's last answer, as messages show it: after a followed
// redirect, the one it led to rather than the one asked for.
std::string answered_url(const Transfer& t) {
    long redirects = 0;
    const char* effective = nullptr;
    if (curl_easy_getinfo(t.easy.get(), CURLINFO_REDIRECT_COUNT, &redirects) == CURLE_OK && redirects > 0 &&
        curl_easy_getinfo(t.easy.get(), CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective != nullptr)
        return shown_url(effective);
    return shown_url(t.url);
}

// The error of a finished transfer, or none when it ended with a 2xx status.
std::optional<errors::InstallerError> transfer_error(Transfer& t, CURLcode code) {
    long status = 0;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &status);
    if (t.stopped == Stopped::Status) status = t.refused_status;
    const std::string url = answered_url(t);
    if (t.stopped != Stopped::No && t.stopped != Stopped::Status) {
        std::string cause;
        if (t.stopped == Stopped::RedirectTooLarge)
            cause = fmt::format("answer too large: a redirect's body of more than {} bytes", MAX_REDIRECT_BODY);
        else if (t.stopped == Stopped::OutOfMemory)
            cause = fmt::format("answer too large: out of memory after {} bytes", t.body.size());
        else if (t.stopped == Stopped::OverCeiling)
            cause = fmt::format("answer too large: the downloads of one install hold at most {} bytes in memory",
                                t.ceiling->limit());
        else
            cause = fmt::format("answer too large: more than {} bytes", t.max_bytes);
        return errors::InstallerError::from(errors::HttpClientError{"body", url, cause});
    }
    if (t.stopped == Stopped::Status) {
        return errors::InstallerError::from(
            errors::HttpClientError{"status", url, fmt::format("the server answered with status {}", status)});
    }
    if (code != CURLE_OK) {
        std::string cause = t.error[0] != '\0' ? std::string(t.error.data()) : curl_easy_strerror(code);
        // libcurl 7.88 fails a header line over CURL_MAX_HTTP_HEADER with a bare out-of-memory.
        // Once a status line has arrived, that is by far the likelier cause.
        if (code == CURLE_OUT_OF_MEMORY && status != 0)
            cause = fmt::format("answer headers too large (over {} KB) or out of memory", CURL_MAX_HTTP_HEADER / 1024);
        return errors::InstallerError::from(
            errors::HttpClientError{error_kind(code), url, text::strip_control_chars(cause)});
    }
    if (status < 200 || status > 299) {
        return errors::InstallerError::from(
            errors::HttpClientError{"status", url, fmt::format("the server answered with status {}", status)});
    }
    return std::nullopt;
}

}  // namespace

namespace {

// How every address is parsed: an address without a scheme gets the one libcurl guesses, as
// it did when it was handed addresses directly.
constexpr unsigned int URL_FLAGS = CURLU_URLENCODE | CURLU_GUESS_SCHEME;

// `url` parsed by libcurl and written back (`url_text`), or the parser's error.
struct ParsedUrl {
    CURLUcode code = CURLUE_OK;
    std::string url_text;
};

ParsedUrl parse_url(std::string_view url) {
    std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
    if (!handle) return {CURLUE_OUT_OF_MEMORY, {}};
    const std::string given(url);
    CURLUcode code = curl_url_set(handle.get(), CURLUPART_URL, given.c_str(), URL_FLAGS);
    char* parsed = nullptr;
    if (code == CURLUE_OK) code = curl_url_get(handle.get(), CURLUPART_URL, &parsed, 0);
    std::unique_ptr<char, CurlTextDeleter> owned(parsed);
    if (code != CURLUE_OK) return {code, {}};
    return {CURLUE_OK, std::string(parsed)};
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where the authority of `url` starts as libcurl reads it when it guesses schemes: after
// "scheme:" and its slashes when a "/" follows the colon, else at the start.
std::size_t authority_start(std::string_view url) {
    if (url.empty() || !is_ascii_alpha(url[0])) return 0;
    std::size_t i = 1;
    while (i < url.size() && (is_ascii_alpha(url[i]) || (url[i] >= '0' && url[i] <= '9') || url[i] == '+' ||
                              url[i] == '-' || url[i] == '.'))
        ++i;
    if (i + 1 >= url.size() || url[i] != ':' || url[i + 1] != '/') return 0;
    ++i;
    while (i < url.size() && url[i] == '/') ++i;
    return i;
}

// `text` cut to at most `limit` bytes, never inside a UTF-8 sequence, with "..." when cut.
std::string shortened(std::string text, std::size_t limit) {
    if (text.size() <= limit) return text;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text + "...";
}

[[noreturn]] void throw_too_long(std::string_view url, std::size_t length) {
    // The address is shown by its start only: the message must stay readable.
    throw errors::InstallerError::from(errors::HttpClientError{
        "request", shortened(shown_url(url), 200),
        fmt::format("the address is {} bytes long; at most {} are sent", length, MAX_URL_LENGTH)});
}

}  // namespace

std::string normalise_url(std::string_view url) {
    // Refused before parsing: libcurl's parser takes up to 8 MB, and its error would not say why.
    if (url.size() > MAX_URL_LENGTH) throw_too_long(url, url.size());
    ParsedUrl parsed = parse_url(url);
    if (parsed.code != CURLUE_OK)
        throw errors::InstallerError::from(
            errors::HttpClientError{"request", shown_url(url), curl_url_strerror(parsed.code)});
    // Percent-encoding can make the address longer than it was given.
    if (parsed.url_text.size() > MAX_URL_LENGTH) throw_too_long(url, parsed.url_text.size());
    return std::move(parsed.url_text);
}

std::string redact_url(std::string_view url) {
    if (url.empty()) return {};
    const std::size_t start = authority_start(url);
    // Where an address that libcurl cannot read has its credentials, and where its host starts,
    // cannot be told: anything after the scheme might be a password, and a guess could show a
    // host that nobody gave.
    if (parse_url(url).code != CURLUE_OK) return std::string(url.substr(0, start)) + std::string(UNREADABLE_URL);
    // A parsed address ends its authority where libcurl ends it, at the first "/", "?" or "#".
    const std::size_t end = std::min(url.size(), url.find_first_of("/?#", start));
    const std::size_t at = url.substr(0, end).rfind('@');
    if (at == std::string_view::npos || at < start) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(at + 1));
}

std::uint64_t MemoryCeiling::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

std::optional<std::uint64_t> MemoryCeiling::take(std::uint64_t least, std::uint64_t most) {
    std::lock_guard lock(mutex_);
    const std::uint64_t remaining = limit_ - held_;
    if (remaining < least) return std::nullopt;
    const std::uint64_t taken = std::min(most, remaining);
    held_ += taken;
    return taken;
}

void MemoryCeiling::give_back(std::uint64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ -= std::min(bytes, held_);
}

struct Client::Impl {
    std::unique_ptr<CURLSH, ShareDeleter> share;
    // One lock per kind of shared data, as libcurl asks.
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
    // Fixed for the client's lifetime, so transfers read it without a lock.
    ClientSettings settings;

    static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].lock();
    }
    static void unlock(CURL*, curl_lock_data data, void* self) {
        static_cast<Impl*>(self)->locks[static_cast<std::size_t>(data)].unlock();
    }

    // A configured easy handle for `t.url`; throws when libcurl cannot make one.
    void prepare(Transfer& t, bool multiplex_wait) {
        t.easy.reset(curl_easy_init());
        if (!t.easy)
            throw errors::InstallerError::from(
                errors::HttpClientError{"request", shown_url(t.url), "cannot create a transfer"});
        const ClientSettings& s = settings;
        CURL* e = t.easy.get();
        long stall_seconds = static_cast<long>((s.stall_timeout.count() + 999) / 1000);
        if (stall_seconds < 1) stall_seconds = 1;
        // Addresses from the network may hold spaces or other bytes a URL must carry escaped.
        const std::string sent = normalise_url(t.url);
        curl_easy_setopt(e, CURLOPT_URL, sent.c_str());
        curl_easy_setopt(e, CURLOPT_SHARE, share.get());
        curl_easy_setopt(e, CURLOPT_USERAGENT, std::string(USER_AGENT).c_str());
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.max_redirects);
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS));
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connect_timeout.count()));
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall_seconds);
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPIDLE, 15L);
        curl_easy_setopt(e, CURLOPT_TCP_KEEPINTVL, 15L);
        curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, 90L);
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &write_body);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
        // Not CURLOPT_MAXFILESIZE_LARGE: libcurl 7.88 applies it to the announced length of
        // every answer, a redirect's or an error page's too, and reports a size where the
        // status is the story. The header callback judges each answer by its status first.
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &read_header);
        curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &watch_progress);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        // A proxy's answer to CONNECT is no answer of the server's.
        curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.data());
        // Over TLS, wait to learn whether the first connection multiplexes (HTTP/2) rather
        // than opening one connection per transfer; plain HTTP never multiplexes, and waiting
        // there would queue every transfer behind the first answer.
        if (multiplex_wait && sent.rfind("https://", 0) == 0) curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
    }
};

Client::Client(ClientSettings settings) : impl_(std::make_unique<Impl>()) {
    global_init();
    impl_->settings = settings;
    impl_->share.reset(curl_share_init());
    if (!impl_->share)
        throw errors::InstallerError::from(
            errors::HttpClientError{"request", "", "cannot create the connection cache"});
    CURLSH* sh = impl_->share.get();
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &Impl::lock);
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &Impl::unlock);
    curl_share_setopt(sh, CURLSHOPT_USERDATA, impl_.get());
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Client::~Client() = default;

struct ClientInternals {
    // One GET of `t.url` on `client` into `t`; throws its error.
    static void perform(Client& client, Transfer& t) {
        client.impl_->prepare(t, false);
        const CURLcode code = curl_easy_perform(t.easy.get());
        if (auto error = transfer_error(t, code)) throw std::move(*error);
    }
};

Response Client::get(std::string_view url, std::uint64_t max_bytes) {
    Transfer t;
    t.url = std::string(url);
    t.max_bytes = max_bytes;
    ClientInternals::perform(*this, t);
    Response response;
    curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
    const char* content_type = nullptr;
    curl_easy_getinfo(t.easy.get(), CURLINFO_CONTENT_TYPE, &content_type);
    if (content_type != nullptr) response.content_type = content_type;
    response.url = std::move(t.url);
    response.body = std::move(t.body);
    return response;
}

ClientSettings Client::client_settings() const { return impl_->settings; }

SharedClient CLIENT;

Client& SharedClient::get() {
    // std::call_once retries when the first attempt throws, so no half-made client stays.
    static std::once_flag once;
    static std::unique_ptr<Client> client;
    std::call_once(once, [] { client = std::make_unique<Client>(); });
    return *client;
}

// ---------------------------------------------------------------------------------------------
// Fetches

std::string get_text_client(Client& client, std::string_view url) {
    Response response = client.get(url);
    return decode_text(response.body, response.content_type);
}

Bytes get_bytes_client(Client& client, std::string_view url, std::uint64_t max_bytes) {
    Response response = client.get(url, max_bytes);
    return Bytes(response.body.begin(), response.body.end());
}

namespace {

// Downloads are replaced, never truncated, so a failed write or a refused body leaves the old
// file whole.
void store_file(const std::filesystem::path& path, std::string_view data, const DownloadCheck& check) {
    files::create_parent_directories(path);
    files::TemporaryCheck on_temporary;
    if (check) on_temporary = [&](const std::filesystem::path& temporary) { check(temporary, data); };
    files::replace_atomically(path, data, 0644, on_temporary);
}

}  // namespace

void download_file(std::string_view url, const std::filesystem::path& path, const DownloadCheck& check,
                   std::uint64_t max_bytes, MemoryCeiling* ceiling) {
    // The body counts against the ceiling until its file is written.
    Transfer t;
    t.url = std::string(url);
    t.max_bytes = max_bytes;
    t.ceiling = ceiling;
    ClientInternals::perform(CLIENT.get(), t);
    store_file(path, t.body, check);
}

// Files of one round written at once. Each write ends with a flush to disk that waits for the
// device; overlapping them lets the file system commit them together and keeps the transfers
// flowing meanwhile.
constexpr std::size_t PARALLEL_WRITES = 16;

struct DownloadRound::State {
    MultiHandle multi;
    // What other threads hand to the running round: items, requests, and finished writes.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<DownloadItem> added;
    std::size_t count = 0;
    bool completed = false;
    bool cancelled = false;
    std::vector<std::pair<std::size_t, std::optional<errors::InstallerError>>> written;
    std::size_t writing = 0;  // writes handed to the runtime and not yet reported
    bool abandoned = false;   // the round has failed: writes not yet begun are skipped

    // Wakes `run` from its wait for the network, from any thread.
    void wake() { curl_multi_wakeup(multi.get()); }
};

DownloadRound::DownloadRound(Client& client, MemoryCeiling* ceiling)
    : client_(client), ceiling_(ceiling), state_(std::make_unique<State>()) {
    global_init();
    state_->multi.reset(curl_multi_init());
    if (!state_->multi)
        throw errors::InstallerError::from(errors::HttpClientError{"request", "", "cannot start transfers"});
    CURLM* multi = state_->multi.get();
    curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    // The limit counts the connections of the client's shared cache, so fetches on other
    // threads lower what the round may open rather than add to it. A transfer waiting for a
    // connection is pending, not connecting: its connect limit starts once it gets its turn.
    const std::size_t cap = std::max<std::size_t>(1, client.client_settings().max_host_connections);
    curl_multi_setopt(multi, CURLMOPT_MAX_HOST_CONNECTIONS, static_cast<long>(cap));
}

DownloadRound::~DownloadRound() = default;

std::size_t DownloadRound::add(DownloadItem item) {
    std::size_t index;
    {
        std::lock_guard lock(state_->mutex);
        index = state_->count++;
        if (state_->completed || state_->cancelled) return index;
        state_->added.push_back(std::move(item));
    }
    state_->wake();
    return index;
}

void DownloadRound::complete() {
    {
        std::lock_guard lock(state_->mutex);
        state_->completed = true;
    }
    state_->wake();
}

void DownloadRound::cancel() {
    {
        std::lock_guard lock(state_->mutex);
        state_->cancelled = true;
    }
    state_->wake();
}

void DownloadRound::run(const std::function<void(std::size_t)>& on_done) {
    State& state = *state_;
    CURLM* multi = state.multi.get();
    std::vector<DownloadItem> items;
    std::vector<std::unique_ptr<Transfer>> transfers;
    // Removes every transfer still attached; runs on every way out.
    struct Detach {
        CURLM* multi;
        std::vector<std::unique_ptr<Transfer>>& transfers;
        ~Detach() {
            for (auto& t : transfers)
                if (t && t->easy) curl_multi_remove_handle(multi, t->easy.get());
        }
    } detach{multi, transfers};

    // On every way out: skips the writes not yet begun and waits for those under way, so that
    // no file appears after `run` has returned.
    struct Settle {
        State& state;
        ~Settle() {
            std::unique_lock lock(state.mutex);
            state.abandoned = true;
            state.changed.wait(lock, [&] { return state.writing == 0; });
        }
    } settle{state};

    // Items that name a path already taken by an earlier item share its transfer and its
    // write: two writers of one file would only race each other. Each item still completes.
    std::map<std::filesystem::path, std::size_t> first_of_path;
    std::map<std::size_t, std::vector<std::size_t>> sharing;  // first item -> the later ones
    bool writable = false;
    std::vector<std::size_t> waiting;  // fetched before the set was final, in completion order
    std::deque<std::size_t> to_write;  // fetched, waiting for a free writer
    std::size_t stored = 0;
    std::size_t writing = 0;
    // Hands fetched bodies to writers on the runtime, at most PARALLEL_WRITES at once.
    auto start_writes = [&] {
        while (writing < PARALLEL_WRITES && !to_write.empty()) {
            const std::size_t index = to_write.front();
            to_write.pop_front();
            {
                std::lock_guard lock(state.mutex);
                ++state.writing;
            }
            ++writing;
            platform::post([&state, index, path = items[index].path, check = items[index].check,
                            body = std::move(transfers[index]->body)]() mutable {
                std::optional<errors::InstallerError> error;
                bool skip;
                {
                    std::lock_guard lock(state.mutex);
                    skip = state.abandoned;
                }
                if (!skip) {
                    try {
                        store_file(path, body, check);
                    } catch (const errors::InstallerError& e) {
                        error = e;
                    } catch (const std::exception& e) {
                        error = errors::InstallerError(e.what());
                    }
                }
                // Freed before the round hears of it, which then gives its room back.
                std::string().swap(body);
                std::lock_guard lock(state.mutex);
                state.written.emplace_back(index, std::move(error));
                --state.writing;
                state.changed.notify_all();
                state.wake();
            });
        }
    };

    for (;;) {
        bool completed;
        std::vector<std::pair<std::size_t, std::optional<errors::InstallerError>>> written;
        {
            std::lock_guard lock(state.mutex);
            if (state.cancelled) throw errors::InstallerError("download cancelled");
            for (auto& item : state.added) items.push_back(std::move(item));
            state.added.clear();
            completed = state.completed;
            written.swap(state.written);
        }
        for (auto& [index, error] : written) {
            --writing;
            transfers[index]->release();
            if (error) throw std::move(*error);
            ++stored;
            if (on_done) on_done(index);
            for (std::size_t later : sharing[index]) {
                ++stored;
                if (on_done) on_done(later);
            }
        }
        while (transfers.size() < items.size()) {
            const std::size_t index = transfers.size();
            auto [first, is_new] = first_of_path.try_emplace(items[index].path.lexically_normal(), index);
            if (!is_new) {
                sharing[first->second].push_back(index);
                transfers.emplace_back();  // no transfer of its own
                continue;
            }
            auto t = std::make_unique<Transfer>();
            t->url = items[index].url;
            t->max_bytes = items[index].max_bytes;
            t->ceiling = ceiling_;
            client_.impl_->prepare(*t, true);
            curl_easy_setopt(t->easy.get(), CURLOPT_PRIVATE, reinterpret_cast<void*>(index));
            transfers.push_back(std::move(t));
            curl_multi_add_handle(multi, transfers.back()->easy.get());
        }
        if (completed && !writable) {
            writable = true;
            to_write.insert(to_write.end(), waiting.begin(), waiting.end());
            waiting.clear();
        }
        start_writes();
        if (writable && stored == items.size()) return;

        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK)
            throw errors::InstallerError::from(errors::HttpClientError{"request", "", curl_multi_strerror(mc)});
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
            if (msg->msg != CURLMSG_DONE) continue;
            void* priv = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &priv);
            const auto index = reinterpret_cast<std::size_t>(priv);
            Transfer& t = *transfers[index];
            const CURLcode code = msg->data.result;
            curl_multi_remove_handle(multi, t.easy.get());
            if (auto error = transfer_error(t, code)) throw std::move(*error);
            t.easy.reset();
            if (writable)
                to_write.push_back(index);
            else
                waiting.push_back(index);
        }
        start_writes();
        // add, complete, cancel and finished writes wake the wait; the limit is only a last guard.
        mc = curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
        if (mc != CURLM_OK)
            throw errors::InstallerError::from(errors::HttpClientError{"request", "", curl_multi_strerror(mc)});
    }
}

}  // namespace net
