#pragma once
// Compressing bytes in tests, for archives and answers that libzip or the stand-in would not
// make on their own.
#include <zlib.h>

#include <stdexcept>
#include <string>

namespace test_support {

/// `bytes` deflated at the best compression. `window_bits` as zlib takes them: -15 for a raw
/// deflate stream (a zip entry's data), 15 + 16 for a gzip member. Throws std::runtime_error
/// when zlib fails.
inline std::string deflated(const std::string& bytes, int window_bits) {
    z_stream stream{};
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("deflateInit2");
    std::string out(deflateBound(&stream, bytes.size()), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate");
    return out;
}

}  // namespace test_support
