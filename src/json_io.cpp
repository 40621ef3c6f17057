#include "json_io.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace json_io {
namespace {

// The reader's message without its "[json.exception.<kind>.<id>] " tag.
std::string reader_message(const char* what) {
    std::string text = what;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

// Builds the document from the reader's events, as the library's own builder does, and in
// addition counts the nesting (the library's parser is not recursive, but copying, writing
// and comparing a value are) and refuses repeated member names when asked to.
class Builder {
public:
    explicit Builder(const ParseOptions& options) : options_(options) {}

    Json take() { return std::move(root_); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) { return put(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string&) { return put(value); }
    bool string(std::string& value) { return put(std::move(value)); }
    bool binary(Json::binary_t& value) { return put(std::move(value)); }

    bool start_object(std::size_t) { return open(Json::value_t::object); }
    bool start_array(std::size_t) { return open(Json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& name) {
        Frame& frame = open_.back();
        auto& members = *frame.value->get_ptr<Json::object_t*>();
        auto [at, added] = members.emplace(name, nullptr);
        if (!added && options_.refuse_repeated_names) throw ParseError(fmt::format("duplicate field `{}`", name));
        frame.member = &at->second;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw ParseError(reader_message(error.what()));
    }

private:
    struct Frame {
        Json* value;
        Json* member = nullptr;  // of an object: where the value of the last key goes
    };

    bool put(Json value) {
        placed(std::move(value));
        return true;
    }

    Json* placed(Json value) {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = open_.back();
        if (frame.value->is_array()) {
            auto& items = *frame.value->get_ptr<Json::array_t*>();
            items.push_back(std::move(value));
            return &items.back();
        }
        // A repeated name: the later value replaces the earlier one in its place.
        *frame.member = std::move(value);
        return frame.member;
    }

    bool open(Json::value_t type) {
        if (open_.size() >= MAX_DEPTH)
            throw ParseError(fmt::format("containers nested deeper than {} levels", MAX_DEPTH));
        open_.push_back({placed(Json(type))});
        return true;
    }

    bool close() {
        open_.pop_back();
        return true;
    }

    const ParseOptions& options_;
    Json root_;
    // The containers being filled, outermost first. The pointers stay valid: a container's
    // parent does not change while the container is open.
    std::vector<Frame> open_;
};

}  // namespace

Json parse(std::string_view text, const ParseOptions& options) {
    Builder builder(options);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw ParseError("not a JSON document");
    } catch (const Json::exception& e) {
        throw ParseError(reader_message(e.what()));
    }
    return builder.take();
}

}  // namespace json_io
