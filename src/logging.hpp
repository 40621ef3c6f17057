#pragma once
// The process-wide levelled logger on standard error. Records carry a target (a module path
// such as "valdrun_installer::ui::gui"); the filter decides per target and level.
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <vector>

namespace logging {

enum class Level { Off = 0, Error, Warn, Info, Debug, Trace };

inline constexpr std::string_view TARGET = "valdrun_installer";
inline constexpr std::string_view GUI_TARGET = "valdrun_installer::ui::gui";
inline constexpr std::string_view DEFAULT_FILTER = "valdrun_installer=info";

/// A filter of comma-separated directives: "target=level", "target" (every level) or
/// "level" (every target). The longest directive whose target is the record's target or a
/// module-path prefix of it ("a" covers "a" and "a::b", not "ab") decides; none: off.
/// A filter with no valid directive passes errors from everywhere.
class Filter {
public:
    static Filter parse(std::string_view spec);
    bool enabled(std::string_view target, Level level) const;

private:
    struct Directive {
        std::string target;  // empty: every target
        Level level;
    };
    std::vector<Directive> directives_;
};

/// Installs the logger: filter from VALDRUN_LOG (default "valdrun_installer=info"),
/// colouring from VALDRUN_LOG_STYLE ("auto", "always", "never"; default auto).
void init();

/// Writes one record when the filter passes it. Safe from any thread; before `init` nothing
/// is written.
void log(Level level, std::string_view target, std::string_view message);

/// Flushes pending output.
void flush();

template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    log(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace logging
