#pragma once
// Decoding JSON bodies into the records of the net modules.
#include <cstdint>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors.hpp"
#include "json_io.hpp"
#include "text.hpp"

namespace net {

/// A JSON document value whose objects keep their members in document order.
using Json = json_io::Json;

/// A body that does not fit the requested type: the JSON reader's own description (what was
/// found, what was expected, and where, as a path like "$[1].build").
class DecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// Decodes a JSON value into T; specialised for the scalar types, `Json`, `std::vector`,
/// `std::optional` and every record of the net modules. `decode` throws `DecodeError`.
template <class T, class Enable = void>
struct JsonDecoder;

/// `value`'s kind for decoding messages: `string "abc"`, `integer 7`, `map`, `null`, ...
std::string describe_json(const Json& value);
/// Throws `DecodeError` "invalid type: <found>, expected <expected> at <path>".
[[noreturn]] void throw_invalid_type(const Json& value, std::string_view expected, const std::string& path);

template <>
struct JsonDecoder<Json> {
    static Json decode(const Json& value, const std::string&) { return value; }
};
template <>
struct JsonDecoder<std::string> {
    static std::string decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<bool> {
    static bool decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<std::int32_t> {
    static std::int32_t decode(const Json& value, const std::string& path);
};
template <>
struct JsonDecoder<std::uint32_t> {
    static std::uint32_t decode(const Json& value, const std::string& path);
};
template <class T>
struct JsonDecoder<std::optional<T>> {
    /// null gives none.
    static std::optional<T> decode(const Json& value, const std::string& path) {
        if (value.is_null()) return std::nullopt;
        return JsonDecoder<T>::decode(value, path);
    }
};
template <class T>
struct JsonDecoder<std::vector<T>> {
    static std::vector<T> decode(const Json& value, const std::string& path) {
        if (!value.is_array()) throw_invalid_type(value, "a sequence", path);
        std::vector<T> out;
        out.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i)
            out.push_back(JsonDecoder<T>::decode(value[i], path + "[" + std::to_string(i) + "]"));
        return out;
    }
};

/// Reads one record, as an object by member name (other members ignored, a required member
/// missing or null fails, a member it reads that occurs twice fails) or as an array of its
/// fields in order.
class RecordReader {
public:
    /// `path` is `value`'s position in its document ("$", "$.downloads", "$[2]"), by which its
    /// repeated names are found; `expected` is the record's expected text ("struct
    /// LoaderVersion"); `fields` its member names in order. Throws `DecodeError` when `value`
    /// is neither object nor array.
    RecordReader(const Json& value, std::string path, std::string_view expected,
                 std::initializer_list<std::string_view> fields);
    /// The required field number `index`; throws `DecodeError` (missing field, wrong type).
    template <class T>
    T required(std::size_t index) const {
        const Json* v = find(index, false);
        return JsonDecoder<T>::decode(*v, field_path(index));
    }
    /// The optional field number `index`: missing or null gives none.
    template <class T>
    std::optional<T> optional(std::size_t index) const {
        const Json* v = find(index, true);
        if (v == nullptr || v->is_null()) return std::nullopt;
        return JsonDecoder<T>::decode(*v, field_path(index));
    }

private:
    const Json* find(std::size_t index, bool optional) const;
    std::string field_path(std::size_t index) const;
    const Json& value_;
    std::string path_;
    std::string expected_;
    std::vector<std::string_view> fields_;
};

/// Parses `body` as exactly one JSON document, nested `json_io::MAX_DEPTH` deep at most; member
/// names that occur twice in one object are noted in `repeated` (the last value is kept).
/// Throws `DecodeError` with the reader's message.
Json parse_json_body(std::string_view body, json_io::RepeatedNames& repeated);

/// While alive, every `RecordReader` on this thread refuses a member it reads that occurs more
/// than once in its object according to `repeated` (the names of the document being decoded).
class RepeatedNamesInForce {
public:
    explicit RepeatedNamesInForce(const json_io::RepeatedNames& repeated);
    ~RepeatedNamesInForce();
    RepeatedNamesInForce(const RepeatedNamesInForce&) = delete;
    RepeatedNamesInForce& operator=(const RepeatedNamesInForce&) = delete;

private:
    const json_io::RepeatedNames* previous_;
};

/// Throws `errors::InstallerError` rendered from `errors::HttpClientError{"decode", url,
/// cause}`, the address shown as `redact_url` shows it, control characters removed.
[[noreturn]] void throw_decode_error(std::string_view url, const DecodeError& cause);

/// Decodes `body` (from `url`) into T. Throws `throw_decode_error`'s error when it is not JSON
/// or not of T's shape.
template <class T>
T decode_json_body(std::string_view body, std::string_view url);

template <class T>
T decode_json_body(std::string_view body, std::string_view url) {
    try {
        json_io::RepeatedNames repeated;
        Json document = parse_json_body(body, repeated);
        // A whole document is handed over, never copied.
        if constexpr (std::is_same_v<T, Json>) {
            return document;
        } else {
            RepeatedNamesInForce in_force(repeated);
            return JsonDecoder<T>::decode(document, "$");
        }
    } catch (const DecodeError& e) {
        throw_decode_error(url, e);
    }
}

}  // namespace net
