/*
 * Hashes bytes with SHA-1 through OpenSSL's one-shot EVP_Digest and renders the sum as lower-case
 * hex.
 */
#include "digest.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "errors.hpp"

namespace digest {

std::string sha1_hex(std::string_view bytes) {
    unsigned char sum[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(bytes.data(), bytes.size(), sum, &length, EVP_sha1(), nullptr) != 1)
        throw errors::InstallerError("cannot compute a SHA-1 digest");
    std::string hex;
    hex.reserve(2 * length);
    // Two zero-padded digits per byte: the 20 bytes of a SHA-1 give 40 characters, and 0x0a gives
    // "0a".
    for (unsigned int i = 0; i < length; ++i) hex += fmt::format("{:02x}", sum[i]);
    return hex;
}

}  // namespace digest
