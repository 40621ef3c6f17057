#pragma once
// The one JSON reader of the program: every document, from the network, the disk or the
// program's own data, is parsed here under a nesting limit; and the compact writer that puts
// back the number texts the reader was asked to keep.
#include <cstddef>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>

namespace json_io {

/// A JSON document value whose objects keep their members in document order.
using Json = nlohmann::ordered_json;

/// Containers nested deeper than this are refused. No real document comes near it, and it
/// keeps every recursive walk over a parsed value (copy, output, comparison) far from the end
/// of a thread's stack.
inline constexpr std::size_t MAX_DEPTH = 512;

/// A text that is not exactly one JSON document, or that nests deeper than `MAX_DEPTH`: the
/// reader's message (with line and column where the reader gives them).
class ParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

/// `path` (the position of an object: "$" for the root, then ".name" per member and "[i]" per
/// array item) followed by its member `name`: ".name" for a name of ASCII letters, digits and
/// "_", else `["name"]` with the name as a JSON string, so that no two positions read alike.
std::string member_path(std::string_view path, std::string_view name);

/// The objects of one parsed document in which a member name occurs more than once (the
/// document holds the last of the values), each named by its position as `member_path` spells
/// it. The positions name the objects whatever happens to the parsed value in memory.
class RepeatedNames {
public:
    /// True when `name` occurred more than once in the object at `path` as it was parsed.
    bool contains(std::string_view path, std::string_view name) const;
    /// Notes that `name` occurred again in the object at `path`.
    void add(std::string path, std::string name);

private:
    std::map<std::string, std::set<std::string, std::less<>>, std::less<>> names_;
};

struct ParseOptions {
    /// Where to note member names that occur twice in one object; the last value wins either way.
    RepeatedNames* repeated = nullptr;
    /// Numbers whose compact output would differ from their text (an integer too large for 64
    /// bits, "1E2", "1.50", "-0") are held as that text, for `dump` to write back unchanged.
    /// Such a value is then no longer a number to the rest of the program.
    bool keep_number_text = false;
};

/// Parses `text` as exactly one JSON document (white space around it allowed). Throws
/// `ParseError`.
Json parse(std::string_view text, const ParseOptions& options = {});

/// `document` written compactly, as `Json::dump()` writes it, except that numbers kept by
/// `parse` are written as their original text. Throws `Json::type_error` for a text that is
/// not UTF-8.
std::string dump(const Json& document);

}  // namespace json_io
