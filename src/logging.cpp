/*
 * Holds one process-wide State under a mutex: the parsed Filter, a single colour sink on standard
 * error and one spdlog logger per target seen. init sets the filter and sink from the environment
 * and drops earlier loggers. log checks the filter under the lock, makes the target's logger on
 * first use and writes outside the lock; flush empties the sink. Filter::parse sorts its
 * directives longest target first for Filter::enabled to walk.
 */
#include "logging.hpp"

#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "text.hpp"

namespace logging {
namespace {

// Case-insensitive; any other word, "warning" included, gives nothing, and Filter::parse then
// takes a lone word as a target.
std::optional<Level> parse_level(std::string_view text) {
    const std::string lower = text::ascii_lower(text);
    if (lower == "off") return Level::Off;
    if (lower == "error") return Level::Error;
    if (lower == "warn") return Level::Warn;
    if (lower == "info") return Level::Info;
    if (lower == "debug") return Level::Debug;
    if (lower == "trace") return Level::Trace;
    return std::nullopt;
}

// Empty covers every target; otherwise a prefix counts only when the target ends there or goes on
// with "::", so "a" covers neither "ab" nor "a:b".
bool covers(std::string_view directive, std::string_view target) {
    if (directive.empty()) return true;
    if (target.size() < directive.size() || target.substr(0, directive.size()) != directive) return false;
    return target.size() == directive.size() || target.substr(directive.size(), 2) == "::";
}

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Error:
            return spdlog::level::err;
        case Level::Warn:
            return spdlog::level::warn;
        case Level::Info:
            return spdlog::level::info;
        case Level::Debug:
            return spdlog::level::debug;
        case Level::Trace:
            return spdlog::level::trace;
        case Level::Off:
            break;
    }
    return spdlog::level::off;
}

struct State {
    std::mutex mutex;
    Filter filter;
    std::shared_ptr<spdlog::sinks::stderr_color_sink_mt> sink;
    std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
};

State& state() {
    static State* s = new State();  // outlives every thread that may still log at exit
    return *s;
}

}  // namespace

// A lone level word applies to every target, and any other lone word is a target at Trace; "=info"
// leaves an empty target, which also means every target. Example: "info,net=debug" becomes ("net",
// Debug) then ("", Info).
Filter Filter::parse(std::string_view spec) {
    Filter f;
    while (!spec.empty()) {
        auto comma = spec.find(',');
        std::string_view part = text::trim(spec.substr(0, comma));
        spec = comma == std::string_view::npos ? std::string_view() : spec.substr(comma + 1);
        if (part.empty()) continue;
        auto eq = part.find('=');
        if (eq == std::string_view::npos) {
            if (auto level = parse_level(part)) {
                f.directives_.push_back({"", *level});
            } else {
                f.directives_.push_back({std::string(part), Level::Trace});
            }
        } else {
            auto level = parse_level(text::trim(part.substr(eq + 1)));
            if (!level) continue;  // a malformed directive is skipped, like an unknown level
            f.directives_.push_back({std::string(text::trim(part.substr(0, eq))), *level});
        }
    }
    if (f.directives_.empty()) f.directives_.push_back({"", Level::Error});
    // Longest target first, so the most specific directive decides; a later equal one wins.
    std::stable_sort(f.directives_.begin(), f.directives_.end(),
                     [](const Directive& a, const Directive& b) { return a.target.size() > b.target.size(); });
    return f;
}

// Once a match exists, the walk stops at the first shorter directive, and among equal lengths the
// last match wins. With "a=info,a::b=off", target "a::b::c" is decided by ("a::b", Off); as Off is
// 0, no level passes.
bool Filter::enabled(std::string_view target, Level level) const {
    const Directive* best = nullptr;
    for (const auto& d : directives_) {
        if (best && d.target.size() < best->target.size()) break;
        if (covers(d.target, target)) best = &d;
    }
    return best && level != Level::Off && level <= best->level;
}

void init() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    const char* spec = std::getenv("VALDRUN_LOG");
    s.filter = Filter::parse(spec ? spec : DEFAULT_FILTER);
    auto mode = spdlog::color_mode::automatic;
    if (const char* style = std::getenv("VALDRUN_LOG_STYLE")) {
        std::string_view v = style;
        if (v == "always") mode = spdlog::color_mode::always;
        if (v == "never") mode = spdlog::color_mode::never;
    }
    s.sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>(mode);
    s.sink->set_formatter(std::make_unique<spdlog::pattern_formatter>("[%Y-%m-%dT%H:%M:%SZ %^%l%$ %n] %v",
                                                                      spdlog::pattern_time_type::utc));
    // The old loggers write to the old sink, so they are dropped and remade on each target's next
    // record.
    s.loggers.clear();
}

void log(Level level, std::string_view target, std::string_view message) {
    auto& s = state();
    std::shared_ptr<spdlog::logger> logger;
    {
        std::lock_guard lock(s.mutex);
        if (!s.sink || !s.filter.enabled(target, level)) return;
        auto it = s.loggers.find(target);
        if (it == s.loggers.end()) {
            auto created = std::make_shared<spdlog::logger>(std::string(target), s.sink);
            // Filtering happened above, so the logger passes all levels, and flush_on(trace)
            // writes each record out at once.
            created->set_level(spdlog::level::trace);
            created->flush_on(spdlog::level::trace);
            it = s.loggers.emplace(std::string(target), created).first;
        }
        logger = it->second;
    }
    // The copied pointer keeps the logger alive if init clears the map meanwhile; the
    // multi-threaded sink serialises the writes.
    logger->log(to_spdlog(level), "{}", message);
}

void flush() {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) s.sink->flush();
}

}  // namespace logging
