#pragma once
// Digests of downloaded bytes, through OpenSSL's libcrypto.
#include <string>
#include <string_view>

namespace digest {

/// The SHA-1 of `bytes` as 40 lower-case hexadecimal digits. Throws `errors::InstallerError`
/// when libcrypto cannot compute it.
std::string sha1_hex(std::string_view bytes);

}  // namespace digest
