#pragma once
// Text on the wire: path segments of addresses and the character sets of text bodies (pure).
#include <optional>
#include <string>
#include <string_view>

namespace net {

/// `text` percent-encoded as one URL path segment: "/", "?", "#", "%", spaces, controls and
/// non-ASCII bytes escaped ("/" becomes "%2F"), and the dots of a "." or ".." segment too.
std::string encode_path_segment(std::string_view text);
/// `path` with each "/"-separated segment encoded by `encode_path_segment`, the "/" kept.
std::string encode_path(std::string_view path);
/// `body` decoded to UTF-8: a byte-order mark decides the encoding (and is dropped), else the
/// "charset" parameter of `content_type` as a WHATWG label, else UTF-8. Malformed sequences
/// become U+FFFD; never fails.
std::string decode_text(std::string_view body, std::string_view content_type);

}  // namespace net
