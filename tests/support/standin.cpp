#include "support/standin.hpp"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "digest.hpp"

namespace test_support {

namespace fs = std::filesystem;

namespace {

// Connections the server has accepted and not yet closed, and the most at once.
struct ConnectionCount {
    std::mutex mutex;
    std::size_t open = 0;
    std::size_t most = 0;
};

// A worker pool for the server that starts a thread whenever none is idle, up to `max`:
// every open connection holds a worker, and installs open many at once. Each job is one
// accepted connection, from its acceptance to its close, and is counted as such.
class GrowingPool : public httplib::TaskQueue {
public:
    GrowingPool(std::size_t max, std::shared_ptr<ConnectionCount> connections)
        : max_(max), connections_(std::move(connections)) {}
    ~GrowingPool() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        {
            std::lock_guard count(connections_->mutex);
            connections_->most = std::max(connections_->most, ++connections_->open);
        }
        std::lock_guard lock(mutex_);
        jobs_.push_back([fn = std::move(fn), connections = connections_] {
            fn();
            std::lock_guard count(connections->mutex);
            --connections->open;
        });
        // An idle thread that was woken but has not taken its job yet still counts as idle, so
        // a burst of connections must be matched against the jobs waiting, not against zero.
        if (jobs_.size() > idle_ && threads_.size() < max_) threads_.emplace_back([this] { work(); });
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (stopped_) return;
            stopped_ = true;
        }
        ready_.notify_all();
        for (auto& t : threads_) t.join();
    }

private:
    void work() {
        std::unique_lock lock(mutex_);
        for (;;) {
            ++idle_;
            ready_.wait(lock, [&] { return !jobs_.empty() || stopped_; });
            --idle_;
            if (jobs_.empty()) return;
            auto job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::size_t max_;
    std::shared_ptr<ConnectionCount> connections_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    std::size_t idle_ = 0;
    bool stopped_ = false;
};

std::string read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string content_type_for(const fs::path& path) {
    auto ext = path.extension().string();
    if (ext == ".json") return "application/json";
    if (ext == ".jar") return "application/java-archive";
    if (ext == ".html") return "text/html; charset=utf-8";
    if (ext == ".txt") return "text/plain; charset=utf-8";
    return "application/octet-stream";
}

bool is_text(const fs::path& path) {
    auto ext = path.extension().string();
    return ext == ".json" || ext == ".html" || ext == ".txt";
}

// The segments of a raw request path, each percent-decoded on its own (so "%2F" stays inside
// its segment).
std::vector<std::string> split_path(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t pos = path.find('/', start);
        if (pos == std::string::npos) pos = path.size();
        if (pos > start) parts.push_back(httplib::detail::decode_url(path.substr(start, pos - start), false));
        start = pos + 1;
    }
    return parts;
}

// Finds the fixture file for `segments` below `dir`: an exact name wins over a "{name}"
// directory or file, which matches any one segment and captures it as ${name}. The last
// segment may also name "<segment>.json".
bool resolve(const fs::path& dir, const std::vector<std::string>& segments, std::size_t index,
             std::map<std::string, std::string>& captures, fs::path& found) {
    const std::string& segment = segments[index];
    bool last = index + 1 == segments.size();
    auto try_entry = [&](const fs::path& candidate) {
        std::error_code ec;
        if (last) {
            if (fs::is_regular_file(candidate, ec)) {
                found = candidate;
                return true;
            }
            fs::path with_json = candidate;
            with_json += ".json";
            if (fs::is_regular_file(with_json, ec)) {
                found = with_json;
                return true;
            }
            return false;
        }
        return fs::is_directory(candidate, ec) && resolve(candidate, segments, index + 1, captures, found);
    };
    // A segment names a fixture file only when it cannot climb out of the fixtures; any other
    // segment can still match a "{name}" entry.
    bool plain = segment != "." && segment != ".." && segment.find('/') == std::string::npos &&
                 segment.find('\0') == std::string::npos;
    if (plain && try_entry(dir / segment)) return true;
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        std::string stem = last && name.size() > 5 && name.ends_with(".json") ? name.substr(0, name.size() - 5) : name;
        if (stem.size() < 3 || stem.front() != '{' || stem.back() != '}') continue;
        std::string key = stem.substr(1, stem.size() - 2);
        captures[key] = segment;
        if (try_entry(dir / stem)) return true;
        captures.erase(key);
    }
    return false;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

constexpr time_t FIXED_TIME = 1262304000;  // 2010-01-01 00:00:00 UTC

// A jar in memory: a manifest with `attributes` and the given entries.
std::string make_jar(const nlohmann::json& attributes, const nlohmann::json& entries) {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(nullptr, 0, 0, &error);
    if (source == nullptr) throw std::runtime_error("cannot create a jar buffer");
    zip_t* archive = zip_open_from_source(source, ZIP_TRUNCATE, &error);
    if (archive == nullptr) {
        zip_source_free(source);
        throw std::runtime_error("cannot open a jar buffer");
    }
    zip_source_keep(source);
    std::vector<std::unique_ptr<std::string>> keep;  // libzip reads the data at close
    auto add = [&](const std::string& name, std::string data) {
        keep.push_back(std::make_unique<std::string>(std::move(data)));
        zip_source_t* s = zip_source_buffer(archive, keep.back()->data(), keep.back()->size(), 0);
        zip_int64_t index = s == nullptr ? -1 : zip_file_add(archive, name.c_str(), s, ZIP_FL_OVERWRITE);
        if (index < 0) {
            if (s != nullptr) zip_source_free(s);
            throw std::runtime_error("cannot add " + name + " to a jar");
        }
        // A fixed time keeps the served bytes the same from run to run.
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), FIXED_TIME, 0);
    };
    std::string manifest = "Manifest-Version: 1.0\r\n";
    for (auto& [key, value] : attributes.items()) manifest += key + ": " + value.get<std::string>() + "\r\n";
    manifest += "\r\n";
    zip_int64_t dir = zip_dir_add(archive, "META-INF/", 0);
    if (dir >= 0) zip_file_set_mtime(archive, static_cast<zip_uint64_t>(dir), FIXED_TIME, 0);
    add("META-INF/MANIFEST.MF", manifest);
    for (auto& [name, content] : entries.items()) add(name, content.get<std::string>());
    if (zip_close(archive) < 0) {
        zip_discard(archive);
        zip_source_free(source);
        throw std::runtime_error("cannot finish a jar");
    }
    std::string bytes;
    if (zip_source_open(source) == 0) {
        char buffer[8192];
        zip_int64_t n;
        while ((n = zip_source_read(source, buffer, sizeof buffer)) > 0)
            bytes.append(buffer, static_cast<std::size_t>(n));
        zip_source_close(source);
    }
    zip_source_free(source);
    return bytes;
}

// Shuts down this process's server-side connections on `port`. The server would otherwise
// keep each idle keep-alive connection (and its worker) until the keep-alive time runs out.
void shutdown_connections(int port) {
    std::error_code ec;
    for (fs::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
        int fd = std::atoi(it->path().filename().c_str());
        sockaddr_in local{}, peer{};
        socklen_t len = sizeof local;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0 || local.sin_family != AF_INET) continue;
        if (ntohs(local.sin_port) != port) continue;
        len = sizeof peer;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) continue;  // the listening socket
        ::shutdown(fd, SHUT_RDWR);
    }
}

std::string json_escape_inner(const std::string& value) {
    std::string quoted = nlohmann::json(value).dump();
    return quoted.substr(1, quoted.size() - 2);
}

}  // namespace

std::string fill_base(const std::string& text, const std::string& base_url) {
    return replace_all(text, "${BASE}", base_url);
}

struct Behaviour {
    std::optional<std::chrono::milliseconds> delay;
    std::optional<CannedResponse> canned;
    bool broken = false;
    bool endless = false;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> long_body;  // length, bytes held back
    bool held = false;
    bool hold_after_headers = false;
};

struct StandIn::Impl {
    fs::path fixtures;
    httplib::Server server;
    std::thread listener;
    std::atomic<bool> listener_done{false};
    std::shared_ptr<ConnectionCount> connections = std::make_shared<ConnectionCount>();
    int port = 0;
    bool overrides_net = false;

    struct Served {
        std::string body;
        std::string content_type;
    };
    // Built files by request path pattern ("*" within one segment), in the order listed.
    std::vector<std::pair<std::string, Served>> generated;

    mutable std::mutex mutex;
    mutable std::condition_variable changed;
    bool stopping = false;
    std::map<std::string, Behaviour> behaviour;
    std::map<std::string, std::size_t> counts;
    std::vector<RecordedRequest> log;

    std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port); }

    void load_generated() {
        fs::path description = fixtures / "generated.json";
        if (!fs::exists(description)) return;
        auto doc = nlohmann::json::parse(read_whole(description));
        for (const auto& jar : doc.value("jars", nlohmann::json::array())) {
            std::string bytes = make_jar(jar.value("manifest", nlohmann::json::object()),
                                         jar.value("entries", nlohmann::json::object()));
            for (const auto& path : jar.at("paths"))
                generated.emplace_back(path.get<std::string>(), Served{bytes, "application/java-archive"});
        }
    }

    // What `path` (raw, without query) serves from fixtures; none when nothing is there.
    std::optional<Served> lookup(const std::string& path) const {
        std::string decoded = httplib::detail::decode_url(path, false);
        for (const auto& [pattern, served] : generated)
            if (fnmatch(pattern.c_str(), decoded.c_str(), FNM_PATHNAME) == 0) return served;
        auto segments = split_path(path);
        if (segments.empty()) return std::nullopt;
        std::map<std::string, std::string> captures;
        fs::path found;
        if (!resolve(fixtures, segments, 0, captures, found)) return std::nullopt;
        if (found.filename() == "generated.json" && found.parent_path() == fixtures) return std::nullopt;
        Served served{read_whole(found), content_type_for(found)};
        if (is_text(found)) {
            served.body = fill_base(served.body, base_url());
            for (const auto& [key, value] : captures)
                served.body = replace_all(served.body, "${" + key + "}", json_escape_inner(value));
        }
        return served;
    }

    // What `raw` serves (a canned answer first, then the fixtures) with every "${sha1:PATH}"
    // and "${size:PATH}" filled from what PATH serves; none when nothing is there.
    std::optional<Served> served_at(const std::string& raw, int depth) const {
        std::optional<Served> served;
        {
            std::lock_guard lock(mutex);
            if (auto it = behaviour.find(raw); it != behaviour.end() && it->second.canned)
                served = Served{fill_base(it->second.canned->body, base_url()), it->second.canned->content_type};
        }
        if (!served) served = lookup(raw);
        if (served) served->body = fill_digests(std::move(served->body), depth);
        return served;
    }

    // Fills "${sha1:PATH}" (hexadecimal SHA-1) and "${size:PATH}" (bytes) with what PATH
    // serves, as a real service describes the files it offers; a placeholder whose path serves
    // nothing stays as written.
    std::string fill_digests(std::string text, int depth) const {
        constexpr int MAX_DEPTH = 4;  // a described file may describe others, but not in a loop
        if (depth >= MAX_DEPTH) return text;
        std::size_t pos = 0;
        while ((pos = text.find("${", pos)) != std::string::npos) {
            const std::size_t close = text.find('}', pos);
            if (close == std::string::npos) break;
            const std::string_view inner = std::string_view(text).substr(pos + 2, close - pos - 2);
            const bool sha1 = inner.starts_with("sha1:"), size = inner.starts_with("size:");
            std::optional<Served> described;
            if (sha1 || size) described = served_at(std::string(inner.substr(5)), depth + 1);
            if (!described) {
                pos += 2;
                continue;
            }
            const std::string value = sha1 ? digest::sha1_hex(described->body) : std::to_string(described->body.size());
            text.replace(pos, close + 1 - pos, value);
            pos += value.size();
        }
        return text;
    }

    // Waits until `path` is no longer held (or the stand-in stops).
    void wait_released(const std::string& path) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] {
            auto it = behaviour.find(path);
            return stopping || it == behaviour.end() || !it->second.held;
        });
    }

    void handle(const httplib::Request& req, httplib::Response& res) {
        std::string raw = req.target.substr(0, req.target.find('?'));
        if (raw.empty()) raw = req.path;
        Behaviour b;
        {
            std::lock_guard lock(mutex);
            log.push_back(
                {req.method, raw, req.get_header_value("User-Agent"), req.get_header_value("Accept"), req.remote_port});
            ++counts[raw];
            if (auto it = behaviour.find(raw); it != behaviour.end()) b = it->second;
        }
        changed.notify_all();

        if (b.held && !b.hold_after_headers) wait_released(raw);
        if (b.delay) {
            std::unique_lock lock(mutex);
            changed.wait_for(lock, *b.delay, [&] { return stopping; });
        }

        Served served;
        int status = 200;
        if (b.canned) {
            status = b.canned->status;
            served = {fill_digests(fill_base(b.canned->body, base_url()), 0), b.canned->content_type};
            for (const auto& [name, value] : b.canned->headers) res.set_header(name, fill_base(value, base_url()));
        } else if (auto found = lookup(raw)) {
            served = std::move(*found);
            served.body = fill_digests(std::move(served.body), 0);
        } else if (b.endless || b.long_body) {
            served.content_type = "application/octet-stream";  // an endless body needs nothing to be there
        } else {
            status = 404;
            served = {"<html><body><h1>404 Not Found</h1></body></html>", "text/html"};
        }
        res.status = status;

        auto body = std::make_shared<std::string>(std::move(served.body));
        if (b.endless) {
            // Chunks without an announced length, until the client hangs up or the stand-in stops.
            res.set_chunked_content_provider(served.content_type, [this](std::size_t, httplib::DataSink& sink) {
                {
                    std::lock_guard lock(mutex);
                    if (stopping) return false;
                }
                static const std::string chunk(64 * 1024, 'x');
                return sink.write(chunk.data(), chunk.size());
            });
        } else if (b.long_body) {
            // Filler up to the announced length but the bytes held back, which never come.
            const std::uint64_t sent = b.long_body->first - b.long_body->second;
            res.set_content_provider(b.long_body->first, served.content_type,
                                     [this, sent](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         static const std::string chunk(64 * 1024, 'x');
                                         if (offset < sent)
                                             return sink.write(chunk.data(),
                                                               std::min<std::uint64_t>(chunk.size(), sent - offset));
                                         std::unique_lock lock(mutex);
                                         changed.wait(lock, [&] { return stopping; });
                                         return false;
                                     });
        } else if (b.broken) {
            // Announce everything, send half, then drop the connection.
            res.set_content_provider(body->size(), served.content_type,
                                     [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         std::size_t half = body->size() / 2;
                                         if (offset < half) sink.write(body->data() + offset, half - offset);
                                         return false;
                                     });
        } else if (b.held && b.hold_after_headers) {
            res.set_content_provider(body->size(), served.content_type,
                                     [this, body, raw](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         wait_released(raw);
                                         {
                                             std::lock_guard lock(mutex);
                                             if (stopping) return false;
                                         }
                                         sink.write(body->data() + offset, body->size() - offset);
                                         return true;
                                     });
        } else {
            res.set_content(*body, served.content_type);
        }
    }
};

StandIn::StandIn(fs::path fixtures, int port, std::size_t threads) : impl_(std::make_unique<Impl>()) {
    impl_->fixtures = std::move(fixtures);
    impl_->load_generated();
    auto& server = impl_->server;
    server.new_task_queue = [threads, connections = impl_->connections] {
        return new GrowingPool(threads, connections);
    };
    server.set_tcp_nodelay(true);
    // The server closes a connection on which no request arrives within the keep-alive time,
    // counted from when its worker starts waiting: for a new connection too. A client that
    // starts many transfers at once on a busy machine may take seconds between connecting and
    // sending, and a new connection closed unanswered is an error to it ("Empty reply from
    // server"), so every wait is far longer than any pause of a loaded machine. An idle
    // connection holds its worker until the client closes it, or the destructor does.
    server.set_keep_alive_timeout(120);
    server.set_keep_alive_max_count(100000);
    server.set_read_timeout(120);
    server.set_write_timeout(120);
    server.Get(R"(/.*)", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); });
    // Debian's build listens with a backlog of 5, so a burst of connections would wait for SYN
    // retries; the listening socket is caught here and its backlog raised after binding.
    int listening = -1;
    server.set_socket_options([&listening](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listening = sock;
    });
    if (port == 0) {
        impl_->port = server.bind_to_any_port("127.0.0.1");
    } else {
        impl_->port = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (impl_->port <= 0) throw std::runtime_error("the stand-in cannot listen on 127.0.0.1");
    if (listening >= 0) ::listen(listening, SOMAXCONN);
    // The socket already listens, so connections made before the loop starts wait in its
    // backlog.
    impl_->listener = std::thread([this] {
        impl_->server.listen_after_bind();
        impl_->listener_done = true;
    });
}

StandIn::~StandIn() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->changed.notify_all();
    // The server's stop does nothing until its loop has started; a stand-in dropped at once
    // would otherwise leave the loop running and the join below waiting for ever.
    while (!impl_->server.is_running() && !impl_->listener_done) std::this_thread::yield();
    impl_->server.stop();
    shutdown_connections(impl_->port);
    if (impl_->listener.joinable()) impl_->listener.join();
    if (impl_->overrides_net) net::override_settings(std::nullopt);
}

int StandIn::port() const { return impl_->port; }
std::string StandIn::base_url() const { return impl_->base_url(); }
std::string StandIn::meta_url() const { return base_url() + "/meta"; }
std::string StandIn::site_url() const { return base_url() + "/site"; }
std::string StandIn::maven_url() const { return base_url() + "/maven"; }
net::Settings StandIn::settings() const { return {meta_url(), site_url(), maven_url()}; }

std::vector<std::string> StandIn::env() const {
    return {"VALDRUN_META_URL=" + meta_url(), "VALDRUN_SITE_URL=" + site_url(), "VALDRUN_MAVEN_URL=" + maven_url()};
}

void StandIn::use_in_process() {
    net::override_settings(settings());
    impl_->overrides_net = true;
}

void StandIn::set_delay(const std::string& path, std::chrono::milliseconds delay) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour[path].delay = delay;
}

void StandIn::set_status(const std::string& path, int status, std::string body, std::string content_type) {
    set_response(path, CannedResponse{status, std::move(body), std::move(content_type), {}});
}

void StandIn::set_response(const std::string& path, CannedResponse response) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour[path].canned = std::move(response);
}

void StandIn::put(const std::string& path, std::string body, std::string content_type) {
    set_response(path, CannedResponse{200, std::move(body), std::move(content_type), {}});
}

void StandIn::set_redirect(const std::string& path, const std::string& location, int status) {
    std::string target = location.rfind("/", 0) == 0 ? "${BASE}" + location : location;
    set_response(path, CannedResponse{status, "", "text/plain", {{"Location", target}}});
}

void StandIn::set_broken_body(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour[path].broken = true;
}

void StandIn::set_endless_body(const std::string& path) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour[path].endless = true;
}

void StandIn::set_long_body(const std::string& path, std::uint64_t length, std::uint64_t held_back) {
    std::lock_guard lock(impl_->mutex);
    impl_->behaviour[path].long_body = {length, std::min(held_back, length)};
}

void StandIn::hold(const std::string& path, bool after_headers) {
    std::lock_guard lock(impl_->mutex);
    auto& b = impl_->behaviour[path];
    b.held = true;
    b.hold_after_headers = after_headers;
}

void StandIn::release(const std::string& path) {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->behaviour[path].held = false;
    }
    impl_->changed.notify_all();
}

bool StandIn::wait_for_requests(const std::string& path, std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] {
        auto it = impl_->counts.find(path);
        return it != impl_->counts.end() && it->second >= count;
    });
}

bool StandIn::wait_for_any_requests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(impl_->mutex);
    return impl_->changed.wait_for(lock, limit, [&] { return impl_->log.size() >= count; });
}

void StandIn::clear_behaviour() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->behaviour.clear();
    }
    impl_->changed.notify_all();
}

std::size_t StandIn::most_open_connections() const {
    std::lock_guard lock(impl_->connections->mutex);
    return impl_->connections->most;
}

std::size_t StandIn::request_count(const std::string& path) const {
    std::lock_guard lock(impl_->mutex);
    auto it = impl_->counts.find(path);
    return it == impl_->counts.end() ? 0 : it->second;
}

std::vector<RecordedRequest> StandIn::request_log() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->log;
}

std::vector<std::string> StandIn::request_paths() const {
    std::vector<std::string> paths;
    for (const auto& r : request_log()) paths.push_back(r.path);
    return paths;
}

void StandIn::clear_log() {
    std::lock_guard lock(impl_->mutex);
    impl_->log.clear();
    impl_->counts.clear();
}

std::optional<std::string> StandIn::served_body(const std::string& path) const {
    auto found = impl_->served_at(path, 0);
    if (!found) return std::nullopt;
    return found->body;
}

RefusingPort::RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) throw std::runtime_error("socket: " + std::string(std::strerror(errno)));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        const std::string reason = std::strerror(errno);
        ::close(fd_);
        throw std::runtime_error("binding a loopback port: " + reason);
    }
    host_ = "127.0.0.1:" + std::to_string(ntohs(addr.sin_port));
}

RefusingPort::~RefusingPort() { ::close(fd_); }

}  // namespace test_support
