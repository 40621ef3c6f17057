// Decoding JSON bodies into the records of the net modules: the reader's rules (required
// members, unknown members ignored, the array form, no member twice) and its messages.
#include "net/json.hpp"

#include <fmt/format.h>

#include <limits>

#include "net/http.hpp"

namespace net {
namespace {

// Spelled as the reader spells the positions of repeated names, which are looked up by it.
std::string join_path(const std::string& path, std::string_view field) { return json_io::member_path(path, field); }

// The repeated member names of the document being decoded on this thread. The decoders are
// plain functions of a value and its path; the names are known only to the decoding that
// parsed the body, and a member is refused only when a record reads it.
thread_local const json_io::RepeatedNames* repeated_in_force = nullptr;

}  // namespace

// Produces the "found" part of every decoding message. Strings and floating-point numbers are
// shown by `dump`, so a string appears quoted with JSON escapes and a float keeps its JSON
// spelling.
std::string describe_json(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<std::int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<std::uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", value.dump());
        case Json::value_t::string:
            return fmt::format("string {}", value.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        default:
            return "value";
    }
}

// Every type mismatch of the decoders ends here, so their messages share one shape, e.g. "invalid
// type: map, expected a string at $.latest.release".
void throw_invalid_type(const Json& value, std::string_view expected, const std::string& path) {
    throw DecodeError(fmt::format("invalid type: {}, expected {} at {}", describe_json(value), expected, path));
}

// Only a JSON string is accepted; a number or boolean is never turned into text.
std::string JsonDecoder<std::string>::decode(const Json& value, const std::string& path) {
    if (!value.is_string()) throw_invalid_type(value, "a string", path);
    return value.get<std::string>();
}

bool JsonDecoder<bool>::decode(const Json& value, const std::string& path) {
    if (!value.is_boolean()) throw_invalid_type(value, "a boolean", path);
    return value.get<bool>();
}

namespace {
// Accepts integers only: a float such as 1.0 fails as a wrong type, while an integer outside Int's
// range reaches the "invalid value" throw. `is_number_integer` also holds for unsigned values, so
// the unsigned branch must be tested first; the signed one then sees only negatives. For example,
// -1 read as u32 lies below the minimum 0 and gives "invalid value: integer `-1`, expected u32".
template <class Int>
Int decode_integer(const Json& value, const std::string& path, std::string_view name) {
    if (value.is_number_unsigned()) {
        auto v = value.get<std::uint64_t>();
        if (v <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(v);
    } else if (value.is_number_integer()) {
        auto v = value.get<std::int64_t>();
        if (v >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
            v <= static_cast<std::int64_t>(std::numeric_limits<Int>::max()))
            return static_cast<Int>(v);
    } else {
        throw_invalid_type(value, name, path);
    }
    throw DecodeError(fmt::format("invalid value: {}, expected {} at {}", describe_json(value), name, path));
}
}  // namespace

std::int32_t JsonDecoder<std::int32_t>::decode(const Json& value, const std::string& path) {
    return decode_integer<std::int32_t>(value, path, "i32");
}

std::uint32_t JsonDecoder<std::uint32_t>::decode(const Json& value, const std::string& path) {
    return decode_integer<std::uint32_t>(value, path, "u32");
}

// Only the shape is checked here. An object always passes, and an array fails only when it is
// longer than the field list; a short array fails later, when a field past its end is read.
// `value_` is a reference, so `value` must outlive the reader.
RecordReader::RecordReader(const Json& value, std::string path, std::string_view expected,
                           std::initializer_list<std::string_view> fields)
    : value_(value), path_(std::move(path)), expected_(expected), fields_(fields) {
    if (value_.is_object()) return;
    if (!value_.is_array()) throw_invalid_type(value_, expected_, path_);
    if (value_.size() > fields_.size())
        throw DecodeError(
            fmt::format("invalid length {}, expected fewer elements in array at {}", value_.size(), path_));
}

// The array form reads by position. The object form reads by name: an absent optional field gives
// null and an absent required one fails. The duplicate test runs only on present fields, and only
// while a `RepeatedNamesInForce` is alive on this thread.
const Json* RecordReader::find(std::size_t index, bool optional) const {
    if (value_.is_array()) {
        if (index >= value_.size())
            throw DecodeError(fmt::format("invalid length {}, expected {} with {} elements at {}", value_.size(),
                                          expected_, fields_.size(), path_));
        return &value_[index];
    }
    auto it = value_.find(std::string(fields_[index]));
    if (it == value_.end()) {
        if (optional) return nullptr;
        throw DecodeError(fmt::format("missing field `{}` at {}", fields_[index], path_));
    }
    if (repeated_in_force != nullptr && repeated_in_force->contains(path_, fields_[index]))
        throw DecodeError(fmt::format("duplicate field `{}` at {}", fields_[index], path_));
    return &*it;
}

// This path goes to the field's own decoder, so nested messages name the full position, e.g.
// "$[1][0]" in the array form.
std::string RecordReader::field_path(std::size_t index) const {
    if (value_.is_array()) return fmt::format("{}[{}]", path_, index);
    return join_path(path_, fields_[index]);
}

// The reader's parse error becomes a `DecodeError`, so `decode_json_body` catches one type for
// both malformed text and a wrong shape.
Json parse_json_body(std::string_view body, json_io::RepeatedNames& repeated) {
    try {
        return json_io::parse(body, {.repeated = &repeated});
    } catch (const json_io::ParseError& e) {
        throw DecodeError(e.what());
    }
}

void throw_decode_error(std::string_view url, const DecodeError& cause) {
    throw errors::InstallerError::from(errors::HttpClientError{"decode", text::strip_control_chars(redact_url(url)),
                                                               text::strip_control_chars(cause.what())});
}

// Saves the pointer already in force and installs `repeated`. The destructor restores the saved
// pointer, so a decoding nested in another on this thread leaves the outer document's names in
// force.
RepeatedNamesInForce::RepeatedNamesInForce(const json_io::RepeatedNames& repeated) : previous_(repeated_in_force) {
    repeated_in_force = &repeated;
}

RepeatedNamesInForce::~RepeatedNamesInForce() { repeated_in_force = previous_; }

}  // namespace net
