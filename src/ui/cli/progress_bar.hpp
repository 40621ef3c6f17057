#pragma once
// The terminal progress bar of command-line installs: "[####>-----] [42%] " as wide as the
// terminal, lines printed above it, redrawn on a steady tick. Drawing goes through a sink so
// tests can render it into a string.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace ui::cli {

/// The bar's position for a progress fraction: fraction * 100 in 32-bit floating point,
/// toward zero; negative and not-a-number give 0, values past the range saturate.
std::uint32_t bar_position(float fraction);

/// True when the bar may be drawn: standard error is a terminal and TERM (`term`, null when
/// unset) is set and not "dumb".
bool bar_wanted(bool stderr_is_terminal, const char* term);

/// One line of the bar for `position` of `length` in a terminal `columns` wide: "[", the bar
/// ("#" filled, ">" head, "-" empty; filled part green, empty part cyan when `colors`), "] [",
/// the whole percentage, "%] ". The line stays off the last column: the bar takes what the
/// rest leaves of `columns` - 1; where that is no room for a bar of one character, only the
/// percentage is drawn, cut to fit.
std::string render_bar(std::uint64_t position, std::uint64_t length, std::size_t columns, bool colors);

/// A progress bar of length 100 starting at 0. Hidden (every call does nothing) when made
/// without a sink. Thread-safe: the tick redraws while the owner updates it.
class ProgressBar {
public:
    /// Receives terminal output (bar lines with carriage returns and erase sequences).
    using Sink = std::function<void(std::string_view)>;
    /// The terminal's width in columns.
    using Width = std::function<std::size_t()>;

    /// A bar that draws through `sink` (none: hidden), `colors` choosing ANSI colours; a hidden
    /// bar prints the lines of `println_always` through `plain` (none: nowhere).
    ProgressBar(Sink sink, Width width, bool colors, Sink plain = nullptr);
    /// The bar of the command line: on standard error when `bar_wanted` says so, else hidden
    /// (with standard error as the `plain` sink).
    static std::unique_ptr<ProgressBar> for_stderr();
    /// Stops the tick; leaves the terminal as it is.
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    /// Redraws every `interval` from a thread of its own until finished.
    void enable_steady_tick(std::chrono::milliseconds interval);
    /// Moves the bar to `position` (clamped to the length when drawn) and redraws it.
    void set_position(std::uint64_t position);
    /// Prints `line` above the bar (the bar is redrawn below it).
    void println(std::string_view line);
    /// Like `println`; a hidden bar prints `line` and a line end through its `plain` sink.
    void println_always(std::string_view line);
    /// Stops the tick and erases the bar; lines printed above it stay.
    void finish_and_clear();

private:
    void draw_locked();
    void stop_tick();

    Sink sink_;
    Sink plain_;
    Width width_;
    bool colors_ = false;
    std::uint64_t position_ = 0;
    bool finished_ = false;
    std::mutex mutex_;
    std::condition_variable tick_cv_;
    bool stop_ = false;
    std::thread ticker_;
};

}  // namespace ui::cli
