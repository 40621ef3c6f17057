/*
 * Computes the default target directories for the three install modes from the home and current
 * directories. Each public function reads both directories afresh and passes them to a detail
 * overload that takes them as optionals, so tests can supply any mix. A base that is missing or
 * not valid UTF-8 falls back to "/", and the game-folder and server results add a fixed subfolder
 * with join.
 */
#include "ui/locations.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "text.hpp"

namespace ui {
namespace {

using std::filesystem::path;

std::optional<path> home_dir() {
    // An empty HOME counts as unset and falls through to the password database.
    if (const char* home = std::getenv("HOME"); home && *home) return path(home);
    // Without HOME the password database still knows the user's home.
    if (struct passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && *pw->pw_dir) return path(pw->pw_dir);
    return std::nullopt;
}

std::optional<path> current_dir() {
    std::error_code ec;
    path p = std::filesystem::current_path(ec);
    // Because current_path was given an error code, a failed lookup comes back as no directory
    // instead of an exception.
    if (ec) return std::nullopt;
    return p;
}

// The relative part goes after a "/" unless the base already ends with one.
std::string join(const std::string& base, const std::string& rel) {
    // For example, join("/", "server") gives "/server", and join("/home/u", ".minecraft") gives
    // "/home/u/.minecraft".
    if (!base.empty() && base.back() == '/') return base + rel;
    return base + "/" + rel;
}

// The current directory wins over home. Both current_location and server_location use this order.
std::optional<path> current_choice(const std::optional<path>& home, const std::optional<path>& current) {
    if (current) return current;
    if (home) return home;
    return std::nullopt;
}

}  // namespace

namespace detail {

const char* game_folder() {
#ifdef __APPLE__
    return "Library/Application Support/minecraft";
#else
    return ".minecraft";
#endif
}

// Home wins over the current directory here, the reverse of current_choice. A home that is not
// valid UTF-8 gives "/" without trying the current directory. The current-directory fallback gets
// no game folder appended.
std::string dot_minecraft_location(const std::optional<path>& home, const std::optional<path>& current) {
    if (home) {
        std::string base = home->string();
        if (!text::is_valid_utf8(base)) return "/";
        return join(base, game_folder());
    }
    if (current) {
        std::string base = current->string();
        return text::is_valid_utf8(base) ? base : "/";
    }
    return "/";
}

std::string current_location(const std::optional<path>& home, const std::optional<path>& current) {
    auto chosen = current_choice(home, current);
    if (!chosen) return "/";
    std::string base = chosen->string();
    return text::is_valid_utf8(base) ? base : "/";
}

// No directory at all gives "/server". A chosen directory that is not valid UTF-8 gives plain "/",
// with nothing appended.
std::string server_location(const std::optional<path>& home, const std::optional<path>& current) {
    auto chosen = current_choice(home, current);
    std::string base = chosen ? chosen->string() : "/";
    if (!text::is_valid_utf8(base)) return "/";
    return join(base, "server");
}

}  // namespace detail

// Each call queries the environment again, so a changed HOME or working directory shows up in the
// next result.
std::string dot_minecraft_location() { return detail::dot_minecraft_location(home_dir(), current_dir()); }
std::string current_location() { return detail::current_location(home_dir(), current_dir()); }
std::string server_location() { return detail::server_location(home_dir(), current_dir()); }

}  // namespace ui
