#pragma once
// The one owner of an open libzip archive, shared by the zip writer and the launch archive.
#include <zip.h>

#include <string>
#include <string_view>
#include <utility>

#include "errors.hpp"

namespace actions {

/// The zip failure with libzip's text for the error `code` (a ZIP_ER_* value), after `prefix`.
inline errors::InstallerError zip_failure_from_code(int code, std::string_view prefix = {}) {
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string text = std::string(prefix) + zip_error_strerror(&error);
    zip_error_fini(&error);
    return errors::InstallerError::from(errors::ZipError{std::move(text)});
}

/// An open archive, owned: discarded (nothing written) unless `close` succeeds.
class ZipArchive {
public:
    /// Takes `handle` (may be null: then nothing is open).
    explicit ZipArchive(zip_t* handle = nullptr) : handle_(handle) {}
    ZipArchive(ZipArchive&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}
    ZipArchive& operator=(ZipArchive&& other) noexcept {
        if (this != &other) {
            if (handle_) zip_discard(handle_);
            handle_ = std::exchange(other.handle_, nullptr);
        }
        return *this;
    }
    ~ZipArchive() {
        if (handle_) zip_discard(handle_);
    }

    zip_t* get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    /// The archive's last error as a zip failure, its text after `prefix`.
    errors::InstallerError failure(std::string_view prefix = {}) const {
        return errors::InstallerError::from(errors::ZipError{std::string(prefix) + zip_strerror(handle_)});
    }
    /// Writes the archive out (central directory and end record). The archive is gone
    /// afterwards whatever the outcome; on failure nothing is written and the zip failure,
    /// its text after `prefix`, is thrown.
    void close(std::string_view prefix = {}) {
        if (zip_close(handle_) == 0) {
            handle_ = nullptr;
            return;
        }
        auto error = failure(prefix);
        zip_discard(std::exchange(handle_, nullptr));
        throw error;
    }

private:
    zip_t* handle_;
};

}  // namespace actions
