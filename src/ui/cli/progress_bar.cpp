/*
 * Draws a text progress bar on standard error. Free functions decide whether to draw, map
 * fractions to positions and render one line for a width. `ProgressBar` writes those lines through
 * a sink under a mutex that it shares with an optional tick thread. Each draw erases the current
 * line and writes the bar without a line end. A printed line therefore erases the bar, writes the
 * text with a newline and redraws the bar below it. On a bar without a sink, every call returns
 * early except `println_always`, which can still write through the plain sink.
 */
#include "ui/cli/progress_bar.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace ui::cli {
namespace {

// Position 100 fills the bar; `render_bar` clamps larger positions.
constexpr std::uint64_t LENGTH = 100;
// Carriage return plus erase-line, so each draw overwrites the previous bar in place.
constexpr std::string_view ERASE_LINE = "\r\x1b[2K";
constexpr std::string_view GREEN = "\x1b[32m";
constexpr std::string_view CYAN = "\x1b[36m";
constexpr std::string_view RESET = "\x1b[0m";

void write_stderr(std::string_view text) {
    // `write` may accept only part of the text, so the loop goes on with the rest and retries
    // after a signal interruption.
    while (!text.empty()) {
        ssize_t n = ::write(STDERR_FILENO, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // nothing sensible to do when the terminal is gone
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

std::size_t stderr_columns() {
    struct winsize size {};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    // Falls back to 80 columns when the window size cannot be read or is reported as zero.
    return 80;
}

}  // namespace

std::uint32_t bar_position(float fraction) {
    float scaled = fraction * 100.0F;
    // A comparison with NaN is false, so the negated test catches NaN as well as values at or
    // below zero.
    if (!(scaled > 0.0F)) return 0;  // negative and NaN
    // 4294967296 is 2^32, the first value a uint32_t cannot hold, so larger values are clamped
    // instead of cast.
    if (scaled >= 4294967296.0F) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(scaled);
}

bool bar_wanted(bool stderr_is_terminal, const char* term) {
    return stderr_is_terminal && term != nullptr && std::strcmp(term, "dumb") != 0;
}

std::string render_bar(std::uint64_t position, std::uint64_t length, std::size_t columns, bool colors) {
    // A length of zero counts as complete.
    double fraction = length == 0 ? 1.0 : std::min(1.0, static_cast<double>(position) / static_cast<double>(length));
    std::string percent = "[";
    percent += std::to_string(static_cast<unsigned>(std::floor(fraction * 100.0)));
    percent += "%] ";
    // A line that reaches the last column makes many terminals wrap, and the next redraw then
    // starts a new line: the bar would scroll the terminal at every tick.
    const std::size_t room = columns > 0 ? columns - 1 : 0;
    const std::size_t fixed = 1 + 2 + percent.size();                                // "[" "] " percent
    // With "[42%] " (6 characters), fixed is 9, so a bar needs room of at least 10. At 5 columns
    // the room is 4 and the line is "[42%".
    if (room < fixed + 1) return percent.substr(0, std::min(room, percent.size()));  // no room for a bar
    const std::size_t width = room - fixed;

    // At 80 columns and 42%, width is 70: filled is floor(29.4) = 29, with one head and 40 empty.
    auto filled = static_cast<std::size_t>(std::floor(fraction * static_cast<double>(width)));
    // There is no head at 0% or on a full bar, so the three parts always add up to the width.
    std::size_t head = fraction > 0.0 && filled < width ? 1 : 0;
    std::size_t empty = width - filled - head;

    std::string line = "[";
    if (colors) line += GREEN;
    line += std::string(filled, '#') + std::string(head, '>');
    if (colors) line += std::string(RESET) + std::string(CYAN);
    line += std::string(empty, '-');
    if (colors) line += RESET;
    line += "] " + percent;
    return line;
}

ProgressBar::ProgressBar(Sink sink, Width width, bool colors, Sink plain)
    : sink_(std::move(sink)), plain_(std::move(plain)), width_(std::move(width)), colors_(colors) {}

std::unique_ptr<ProgressBar> ProgressBar::for_stderr() {
    // A hidden bar gets standard error as its plain sink, and colours are used only on the visible
    // bar.
    if (!bar_wanted(::isatty(STDERR_FILENO) == 1, std::getenv("TERM")))
        return std::make_unique<ProgressBar>(nullptr, nullptr, false, write_stderr);
    return std::make_unique<ProgressBar>(write_stderr, stderr_columns, true);
}

ProgressBar::~ProgressBar() { stop_tick(); }

void ProgressBar::enable_steady_tick(std::chrono::milliseconds interval) {
    // A hidden bar gets no thread, and a running tick is not started twice.
    if (!sink_ || ticker_.joinable()) return;
    ticker_ = std::thread([this, interval] {
        // The tick thread holds the mutex while drawing and releases it only inside the wait, so
        // its draws never interleave with those of other calls. The predicate ends the wait early
        // once `stop_` is set.
        std::unique_lock lock(mutex_);
        while (!stop_) {
            draw_locked();
            tick_cv_.wait_for(lock, interval, [this] { return stop_; });
        }
    });
}

void ProgressBar::set_position(std::uint64_t position) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    position_ = position;
    draw_locked();
}

void ProgressBar::println(std::string_view line) {
    if (!sink_) return;
    std::lock_guard lock(mutex_);
    // After finishing, lines given to a visible bar are dropped.
    if (finished_) return;
    std::string out(ERASE_LINE);
    out += line;
    out += "\n";
    sink_(out);
    draw_locked();
}

void ProgressBar::println_always(std::string_view line) {
    if (sink_) return println(line);
    if (!plain_) return;
    std::lock_guard lock(mutex_);
    // Written under the mutex, so lines from different threads do not interleave.
    plain_(std::string(line) + "\n");
}

void ProgressBar::finish_and_clear() {
    if (!sink_) return;
    // This runs before the lock is taken: `stop_tick` locks and joins the tick thread, which must
    // retake the mutex to leave its wait, so holding the lock here would deadlock.
    stop_tick();
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    sink_(ERASE_LINE);
}

void ProgressBar::draw_locked() {
    if (finished_) return;
    // The width is read at every draw, so a terminal resize takes effect at the next tick. Without
    // a width function, 80 columns are used.
    sink_(std::string(ERASE_LINE) + render_bar(position_, LENGTH, width_ ? width_() : 80, colors_));
}

void ProgressBar::stop_tick() {
    {
        std::lock_guard lock(mutex_);
        // `stop_` is set under the mutex so the tick thread's predicate sees it. The notify then
        // cuts the wait short, and the joinable check lets the destructor call this again after
        // `finish_and_clear`.
        stop_ = true;
    }
    tick_cv_.notify_all();
    if (ticker_.joinable()) ticker_.join();
}

}  // namespace ui::cli
