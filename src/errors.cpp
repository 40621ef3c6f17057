/*
 * Turns library exceptions and HTTP failure records into InstallerError messages, cutting
 * library-specific prefixes so that only the display text remains; each overload builds the text
 * and wraps it unchanged.
 */
#include "errors.hpp"

#include <fmt/format.h>

namespace errors {

InstallerError InstallerError::from(const std::filesystem::filesystem_error& e) {
    // libstdc++ prefixes "filesystem error: "; the rest names the operation, reason and paths.
    std::string text = e.what();
    constexpr std::string_view prefix = "filesystem error: ";
    if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
    return InstallerError(std::move(text));
}

InstallerError InstallerError::from(const std::system_error& e) { return InstallerError(e.what()); }

InstallerError InstallerError::from(const std::exception& e) {
    // nlohmann prefixes "[json.exception.<kind>.<id>] "; the display text is what follows.
    std::string text = e.what();
    // Only a text that opens with '[' and holds "] " is cut, so "[json.exception.parse_error.101]
    // bad" becomes "bad", while any other exception's text passes through whole.
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return InstallerError(std::move(text));
}

InstallerError InstallerError::from(const HttpClientError& e) {
    // The doubled braces are literal braces in fmt, so the text reads like HTTP error { kind:
    // timeout, url: "..." }, with url and source only when non-empty.
    std::string text = fmt::format("HTTP error {{ kind: {}", e.kind);
    if (!e.url.empty()) text += fmt::format(", url: \"{}\"", e.url);
    if (!e.cause.empty()) text += fmt::format(", source: \"{}\"", e.cause);
    text += " }";
    return InstallerError(std::move(text));
}

InstallerError io_error(std::string_view what, const std::filesystem::path& path, std::error_code code) {
    return InstallerError(fmt::format("{} {}: {}", what, path.string(), code.message()));
}

}  // namespace errors
