#include "json_io.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace json_io {
namespace {

// A number held as its text is a binary value with this subtype: JSON text never yields a
// binary value, so nothing read from a document can be taken for one.
constexpr std::uint8_t NUMBER_TEXT_SUBTYPE = 'N';

bool is_number_text(const Json& value) {
    return value.is_binary() && value.get_binary().has_subtype() && value.get_binary().subtype() == NUMBER_TEXT_SUBTYPE;
}

Json number_text(std::string_view text) {
    return Json::binary(Json::binary_t::container_type(text.begin(), text.end()), NUMBER_TEXT_SUBTYPE);
}

// The reader's message without its "[json.exception.<kind>.<id>] " tag.
std::string reader_message(const char* what) {
    std::string text = what;
    if (!text.empty() && text.front() == '[') {
        auto close = text.find("] ");
        if (close != std::string::npos) text.erase(0, close + 2);
    }
    return text;
}

bool plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

void append_member(std::string& path, std::string_view name) {
    if (plain_name(name)) {
        path += '.';
        path += name;
        return;
    }
    // Parsed names are valid UTF-8; the replacement only guards names made elsewhere.
    path += '[';
    path += Json(std::string(name)).dump(-1, ' ', false, Json::error_handler_t::replace);
    path += ']';
}

// Builds the document from the reader's events, as the library's own builder does, and in
// addition counts the nesting (the library's parser is not recursive, but copying, writing
// and comparing a value are), notes repeated member names by the position of their object and
// keeps number texts.
class Builder {
public:
    explicit Builder(const ParseOptions& options) : options_(options) {}

    Json take() { return std::move(root_); }

    bool null() { return put(nullptr); }
    bool boolean(bool value) { return put(value); }
    bool number_integer(Json::number_integer_t value) {
        // Only a text with a minus sign comes here, so a zero was written "-0".
        if (value == 0 && options_.keep_number_text) return put(number_text("-0"));
        return put(value);
    }
    bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
    bool number_float(Json::number_float_t value, const std::string& text) {
        if (!options_.keep_number_text) return put(value);
        // The reader spells the decimal point as the C locale has it; a JSON number has no
        // other character that is not a digit, a sign or an exponent mark.
        std::string original = text;
        for (char& c : original)
            if ((c < '0' || c > '9') && c != '-' && c != '+' && c != 'e' && c != 'E') c = '.';
        Json number(value);
        if (number.dump() == original) return put(std::move(number));
        return put(number_text(original));
    }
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
        if (!added && options_.repeated != nullptr) options_.repeated->add(path_, std::move(name));
        frame.member = &at->second;
        frame.key = &at->first;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) {
        throw ParseError(reader_message(error.what()));
    }

private:
    struct Frame {
        Json* value;
        // Of an object: where the value of the last key goes, and that key. Both stay valid
        // until the object's next key: only that adds to its members.
        Json* member = nullptr;
        const std::string* key = nullptr;
        std::size_t path_length = 0;  // of the container's position in `path_`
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
        Json* value = placed(Json(type));
        // The position is kept only where repeated names are noted: an object that moves in
        // memory (its parent's members are copied when they grow) keeps its position.
        if (options_.repeated != nullptr) {
            if (open_.empty()) {
                path_ = "$";
            } else if (const Frame& parent = open_.back(); parent.value->is_array()) {
                path_ += fmt::format("[{}]", parent.value->size() - 1);
            } else {
                append_member(path_, *parent.key);
            }
        }
        open_.push_back({value, nullptr, nullptr, path_.size()});
        return true;
    }

    bool close() {
        open_.pop_back();
        if (options_.repeated != nullptr) path_.resize(open_.empty() ? 0 : open_.back().path_length);
        return true;
    }

    const ParseOptions& options_;
    Json root_;
    // The containers being filled, outermost first. The pointers stay valid: a container's
    // parent does not change while the container is open.
    std::vector<Frame> open_;
    // The position of the innermost open container, while repeated names are noted.
    std::string path_;
};

void write(const Json& value, std::string& out) {
    switch (value.type()) {
        case Json::value_t::object: {
            out += '{';
            bool first = true;
            for (auto it = value.begin(); it != value.end(); ++it) {
                if (!first) out += ',';
                first = false;
                out += Json(it.key()).dump();
                out += ':';
                write(it.value(), out);
            }
            out += '}';
            break;
        }
        case Json::value_t::array: {
            out += '[';
            bool first = true;
            for (const Json& item : value) {
                if (!first) out += ',';
                first = false;
                write(item, out);
            }
            out += ']';
            break;
        }
        case Json::value_t::binary:
            if (is_number_text(value)) {
                const auto& text = value.get_binary();
                out.append(text.begin(), text.end());
                break;
            }
            [[fallthrough]];
        default:
            out += value.dump();
            break;
    }
}

}  // namespace

std::string member_path(std::string_view path, std::string_view name) {
    std::string out(path);
    append_member(out, name);
    return out;
}

// A name repeated inside a value that is itself replaced by a later repeat stays noted under
// that position. Only a record that reads the outer name could look there, and it refuses
// that name first.
bool RepeatedNames::contains(std::string_view path, std::string_view name) const {
    auto found = names_.find(path);
    return found != names_.end() && found->second.find(name) != found->second.end();
}

void RepeatedNames::add(std::string path, std::string name) { names_[std::move(path)].insert(std::move(name)); }

Json parse(std::string_view text, const ParseOptions& options) {
    Builder builder(options);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder)) throw ParseError("not a JSON document");
    } catch (const Json::exception& e) {
        throw ParseError(reader_message(e.what()));
    }
    return builder.take();
}

std::string dump(const Json& document) {
    std::string out;
    // Documents come from `parse`, so the recursion is as deep as `MAX_DEPTH` at most (plus
    // what the program itself adds).
    write(document, out);
    return out;
}

}  // namespace json_io
