#pragma once
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace errors {

/// What the HTTP client knows of a failed request; rendered in detail by
/// `InstallerError::from`. `kind` is one of "request", "connect", "timeout", "redirect",
/// "status", "body", "decode".
struct HttpClientError {
    std::string kind;
    std::string url;  ///< empty when there is no address
    std::string cause;
};

/// A failure of the window toolkit (the window loop could not start).
struct WindowToolkitError {
    std::string text;
};

/// A failure of the zip library, already rendered to its display text.
struct ZipError {
    std::string text;
};

/// The one error type of the installer: a single user-facing message.
class InstallerError : public std::exception {
public:
    InstallerError() = default;
    /// Copies `message` byte for byte.
    explicit InstallerError(std::string message) : message_(std::move(message)) {}

    /// The text conversion: an exact copy.
    static InstallerError from(std::string_view text) { return InstallerError(std::string(text)); }
    static InstallerError from(const char* text) { return InstallerError(std::string(text)); }
    static InstallerError from(const std::string& text) { return InstallerError(text); }
    /// An input/output error: its display text.
    static InstallerError from(const std::filesystem::filesystem_error& e);
    static InstallerError from(const std::system_error& e);
    /// A JSON reading or writing error (nlohmann's exceptions, which its forward declarations
    /// do not declare): its display text, without the "[json.exception.<kind>.<id>] " prefix.
    static InstallerError from(const std::exception& e);
    /// A zip archive error: its display text.
    static InstallerError from(const ZipError& e) { return InstallerError(e.text); }
    /// A window toolkit error: its display text.
    static InstallerError from(const WindowToolkitError& e) { return InstallerError(e.text); }
    /// An HTTP client error: the detailed rendering (kind, address, cause).
    static InstallerError from(const HttpClientError& e);

    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

/// An I/O error for `path` from errno-style `code`, as display text "<what> <path>: <reason>".
InstallerError io_error(std::string_view what, const std::filesystem::path& path, std::error_code code);

}  // namespace errors
