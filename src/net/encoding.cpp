// Text helpers of the net module: path segment encoding and the WHATWG character-set handling
// of text bodies. UTF-8 is decoded by `text::utf8_lossy`, whose replacement of each maximal
// invalid subpart is the WHATWG decoder's.
#include "net/encoding.hpp"

#include <iconv.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <unordered_map>

#include "text.hpp"

namespace net {
namespace {

// Written wherever a byte sequence cannot be decoded, and as the whole output of the "replacement"
// encoding.
constexpr char32_t REPLACEMENT = 0xFFFD;

// The ASCII whitespace of encoding labels and media types: no vertical tab.
constexpr std::string_view ASCII_WHITESPACE = " \t\n\r\f";

// Trims only these five characters, so a label padded with a vertical tab is not found in the
// table.
std::string_view trim_ascii(std::string_view s) { return text::trim(s, ASCII_WHITESPACE); }

// windows-1252 as the WHATWG index has it: 0x80-0x9F differ from latin-1, the five holes map
// to the C1 controls of the same number.
constexpr std::array<char16_t, 32> WINDOWS_1252_HIGH = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                                        0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                                        0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                                        0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// Bytes below 0x80 and from 0xA0 up map to the code point of the same number, as latin-1 does;
// only 0x80-0x9F go through the table, byte 0x80 at index 0 and 0x9F at index 31.
std::string decode_windows_1252(std::string_view in) {
    std::string out;
    // A high byte grows to two or three UTF-8 bytes, so this reserve is only a first guess; the
    // string grows further when needed.
    out.reserve(in.size() + in.size() / 4);
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 && c <= 0x9F)
            text::append_utf8(out, WINDOWS_1252_HIGH[c - 0x80]);
        else
            text::append_utf8(out, c);
    }
    return out;
}

// ASCII bytes stay as they are; each byte from 0x80 up moves into a private-use range by the same
// offset: 0x80 gives U+F780 and 0xFF gives U+F7FF.
std::string decode_x_user_defined(std::string_view in) {
    std::string out;
    for (char ch : in) {
        auto c = static_cast<unsigned char>(ch);
        text::append_utf8(out, c < 0x80 ? char32_t(c) : char32_t(0xF780 + c - 0x80));
    }
    return out;
}

// Everything else through iconv; a sequence it rejects becomes U+FFFD and decoding goes on
// after one code unit.
std::string decode_iconv(std::string_view in, const char* from, std::size_t unit) {
    // When the platform's iconv does not know the table's name, the body is decoded as UTF-8
    // instead of failing.
    iconv_t cd = iconv_open("UTF-8", from);
    if (cd == reinterpret_cast<iconv_t>(-1)) return text::utf8_lossy(in);
    // Closes the descriptor on every return path, the early one inside the loop's end included.
    struct Closer {
        iconv_t cd;
        ~Closer() { iconv_close(cd); }
    } closer{cd};
    std::string out;
    std::array<char, 4096> buffer{};
    // POSIX iconv takes a non-const char** for its input but only reads through it; src and left
    // advance as bytes are consumed.
    auto* src = const_cast<char*>(in.data());
    std::size_t left = in.size();
    while (left > 0) {
        char* dst = buffer.data();
        std::size_t room = buffer.size();
        // Each call fills at most the 4096-byte buffer; dst and room tell how much was written,
        // and that part is appended even when the call stops on an error.
        std::size_t r = iconv(cd, &src, &left, &dst, &room);
        const int error = errno;  // before the append, which may allocate
        out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
        // A result other than (size_t)-1 means all remaining input was converted.
        if (r != static_cast<std::size_t>(-1)) break;
        // E2BIG only means the buffer filled up: its content has been appended, so the loop goes
        // on with an empty buffer from where the input stopped.
        if (error == E2BIG) continue;
        // EILSEQ or EINVAL (truncated at the end)
        text::append_utf8(out, REPLACEMENT);
        // One code unit is skipped after each rejected sequence; min keeps the skip within what is
        // left, so in UTF-16 (unit 2) a lone final byte with left 1 is skipped by min(2, 1) = 1
        // and the loop ends.
        std::size_t skip = std::min(unit, left);
        src += skip;
        left -= skip;
        // Resets the conversion state so that the bytes after the skipped unit start from the
        // initial shift state.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // flush shift states
    char* dst = buffer.data();
    std::size_t room = buffer.size();
    // With a null input, iconv writes what the source encoding needs to end in its initial state;
    // the buffer is empty again at this point.
    iconv(cd, nullptr, nullptr, &dst, &room);
    out.append(buffer.data(), static_cast<std::size_t>(dst - buffer.data()));
    return out;
}

// name is what decode_with compares; unit is the number of bytes decode_iconv skips after a
// rejected sequence.
struct EncodingInfo {
    const char* name;
    const char* iconv_name;  // nullptr: decoded by hand
    std::size_t unit;
};

// Built once on first use, each label mapped to a copy of its encoding's entry; keys are
// lowercase, so a lookup must lowercase first.
const std::unordered_map<std::string, EncodingInfo>& label_table() {
    static const std::unordered_map<std::string, EncodingInfo> table = [] {
        std::unordered_map<std::string, EncodingInfo> t;
        // emplace leaves an existing label in place, so a label listed twice keeps its first
        // encoding.
        auto add = [&](EncodingInfo info, std::initializer_list<const char*> labels) {
            for (const char* l : labels) t.emplace(l, info);
        };
        add({"UTF-8", nullptr, 1},
            {"unicode-1-1-utf-8", "unicode11utf8", "unicode20utf8", "utf-8", "utf8", "x-unicode20utf8"});
        add({"IBM866", "IBM866", 1}, {"866", "cp866", "csibm866", "ibm866"});
        add({"ISO-8859-2", "ISO-8859-2", 1}, {"csisolatin2", "iso-8859-2", "iso-ir-101", "iso8859-2", "iso88592",
                                              "iso_8859-2", "iso_8859-2:1987", "l2", "latin2"});
        add({"ISO-8859-3", "ISO-8859-3", 1}, {"csisolatin3", "iso-8859-3", "iso-ir-109", "iso8859-3", "iso88593",
                                              "iso_8859-3", "iso_8859-3:1988", "l3", "latin3"});
        add({"ISO-8859-4", "ISO-8859-4", 1}, {"csisolatin4", "iso-8859-4", "iso-ir-110", "iso8859-4", "iso88594",
                                              "iso_8859-4", "iso_8859-4:1988", "l4", "latin4"});
        add({"ISO-8859-5", "ISO-8859-5", 1}, {"csisolatincyrillic", "cyrillic", "iso-8859-5", "iso-ir-144", "iso8859-5",
                                              "iso88595", "iso_8859-5", "iso_8859-5:1988"});
        add({"ISO-8859-6", "ISO-8859-6", 1},
            {"arabic", "asmo-708", "csiso88596e", "csiso88596i", "csisolatinarabic", "ecma-114", "iso-8859-6",
             "iso-8859-6-e", "iso-8859-6-i", "iso-ir-127", "iso8859-6", "iso88596", "iso_8859-6", "iso_8859-6:1987"});
        add({"ISO-8859-7", "ISO-8859-7", 1},
            {"csisolatingreek", "ecma-118", "elot_928", "greek", "greek8", "iso-8859-7", "iso-ir-126", "iso8859-7",
             "iso88597", "iso_8859-7", "iso_8859-7:1987", "sun_eu_greek"});
        add({"ISO-8859-8", "ISO-8859-8", 1},
            {"csiso88598e", "csisolatinhebrew", "hebrew", "iso-8859-8", "iso-8859-8-e", "iso-ir-138", "iso8859-8",
             "iso88598", "iso_8859-8", "iso_8859-8:1988", "visual"});
        // Decoded by the same iconv converter as ISO-8859-8; only the name differs.
        add({"ISO-8859-8-I", "ISO-8859-8", 1}, {"csiso88598i", "iso-8859-8-i", "logical"});
        add({"ISO-8859-10", "ISO-8859-10", 1},
            {"csisolatin6", "iso-8859-10", "iso-ir-157", "iso8859-10", "iso885910", "l6", "latin6"});
        add({"ISO-8859-13", "ISO-8859-13", 1}, {"iso-8859-13", "iso8859-13", "iso885913"});
        add({"ISO-8859-14", "ISO-8859-14", 1}, {"iso-8859-14", "iso8859-14", "iso885914"});
        add({"ISO-8859-15", "ISO-8859-15", 1},
            {"csisolatin9", "iso-8859-15", "iso8859-15", "iso885915", "iso_8859-15", "l9"});
        add({"ISO-8859-16", "ISO-8859-16", 1}, {"iso-8859-16"});
        add({"KOI8-R", "KOI8-R", 1}, {"cskoi8r", "koi", "koi8", "koi8-r", "koi8_r"});
        add({"KOI8-U", "KOI8-U", 1}, {"koi8-ru", "koi8-u"});
        add({"macintosh", "MACINTOSH", 1}, {"csmacintosh", "mac", "macintosh", "x-mac-roman"});
        add({"windows-874", "CP874", 1},
            {"dos-874", "iso-8859-11", "iso8859-11", "iso885911", "tis-620", "windows-874"});
        add({"windows-1250", "CP1250", 1}, {"cp1250", "windows-1250", "x-cp1250"});
        add({"windows-1251", "CP1251", 1}, {"cp1251", "windows-1251", "x-cp1251"});
        // ASCII and latin-1 labels land here too and go through decode_windows_1252, so bytes
        // 0x80-0x9F in a body labelled "iso-8859-1" are read through the windows-1252 table.
        add({"windows-1252", nullptr, 1}, {"ansi_x3.4-1968", "ascii", "cp1252", "cp819", "csisolatin1", "ibm819",
                                           "iso-8859-1", "iso-ir-100", "iso8859-1", "iso88591", "iso_8859-1",
                                           "iso_8859-1:1987", "l1", "latin1", "us-ascii", "windows-1252", "x-cp1252"});
        add({"windows-1253", "CP1253", 1}, {"cp1253", "windows-1253", "x-cp1253"});
        add({"windows-1254", "CP1254", 1},
            {"cp1254", "csisolatin5", "iso-8859-9", "iso-ir-148", "iso8859-9", "iso88599", "iso_8859-9",
             "iso_8859-9:1989", "l5", "latin5", "windows-1254", "x-cp1254"});
        add({"windows-1255", "CP1255", 1}, {"cp1255", "windows-1255", "x-cp1255"});
        add({"windows-1256", "CP1256", 1}, {"cp1256", "windows-1256", "x-cp1256"});
        add({"windows-1257", "CP1257", 1}, {"cp1257", "windows-1257", "x-cp1257"});
        add({"windows-1258", "CP1258", 1}, {"cp1258", "windows-1258", "x-cp1258"});
        add({"x-mac-cyrillic", "MAC-CYRILLIC", 1}, {"x-mac-cyrillic", "x-mac-ukrainian"});
        add({"GBK", "GBK", 1},
            {"chinese", "csgb2312", "csiso58gb231280", "gb2312", "gb_2312", "gb_2312-80", "gbk", "iso-ir-58", "x-gbk"});
        add({"gb18030", "GB18030", 1}, {"gb18030"});
        add({"Big5", "BIG5-HKSCS", 1}, {"big5", "big5-hkscs", "cn-big5", "csbig5", "x-x-big5"});
        add({"EUC-JP", "EUC-JP", 1}, {"cseucpkdfmtjapanese", "euc-jp", "x-euc-jp"});
        add({"ISO-2022-JP", "ISO-2022-JP", 1}, {"csiso2022jp", "iso-2022-jp"});
        add({"Shift_JIS", "CP932", 1},
            {"csshiftjis", "ms932", "ms_kanji", "shift-jis", "shift_jis", "sjis", "windows-31j", "x-sjis"});
        add({"EUC-KR", "CP949", 1}, {"cseuckr", "csksc56011987", "euc-kr", "iso-ir-149", "korean", "ks_c_5601-1987",
                                     "ks_c_5601-1989", "ksc5601", "ksc_5601", "windows-949"});
        // Any non-empty body under these labels decodes to a single U+FFFD; the iconv name is
        // never used.
        add({"replacement", nullptr, 1},
            {"csiso2022kr", "hz-gb-2312", "iso-2022-cn", "iso-2022-cn-ext", "iso-2022-kr", "replacement"});
        // Two-byte units: after an error decode_iconv skips two bytes, not one.
        add({"UTF-16BE", "UTF-16BE", 2}, {"unicodefffe", "utf-16be"});
        add({"UTF-16LE", "UTF-16LE", 2},
            {"csunicode", "iso-10646-ucs-2", "ucs-2", "unicode", "unicodefeff", "utf-16", "utf-16le"});
        add({"x-user-defined", nullptr, 1}, {"x-user-defined"});
        return t;
    }();
    return table;
}

// Trims and lowercases before the exact lookup, so " UTF-8 " finds the utf-8 entry; null for an
// unknown label, which decode_text then reads as UTF-8.
const EncodingInfo* lookup_label(std::string_view label) {
    label = trim_ascii(label);
    const std::string key = text::ascii_lower(label);
    const auto& table = label_table();
    auto it = table.find(key);
    return it == table.end() ? nullptr : &it->second;
}

// The "charset" parameter of a Content-Type value, unquoted; none when absent.
std::optional<std::string> charset_parameter(std::string_view content_type) {
    // Walks the parameters after each ';'; the first whose name is "charset" in any case wins.
    // Example: "text/html; Charset=\"ISO-8859-2\"" gives ISO-8859-2.
    std::size_t pos = content_type.find(';');
    while (pos != std::string_view::npos) {
        std::string_view rest = content_type.substr(pos + 1);
        std::size_t next = rest.find(';');
        std::string_view param = trim_ascii(rest.substr(0, next));
        std::size_t eq = param.find('=');
        if (eq != std::string_view::npos) {
            std::string_view name = trim_ascii(param.substr(0, eq));
            std::string_view value = trim_ascii(param.substr(eq + 1));
            if (text::ascii_lower(name) == "charset") {
                // Only a value that both starts and ends with '"' is unquoted; a backslash inside
                // is kept as written.
                if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
                    value = value.substr(1, value.size() - 2);
                return std::string(value);
            }
        }
        // next counts from the start of rest, so pos + 1 + next is the absolute index of the
        // following ';'.
        pos = next == std::string_view::npos ? next : pos + 1 + next;
    }
    return std::nullopt;
}

// Dispatches by name; the four encodings decoded by hand are exactly those with a null iconv name,
// so iconv_name is set whenever the last line is reached.
std::string decode_with(const EncodingInfo& info, std::string_view body) {
    std::string_view name = info.name;
    if (name == "UTF-8") return text::utf8_lossy(body);
    if (name == "windows-1252") return decode_windows_1252(body);
    if (name == "x-user-defined") return decode_x_user_defined(body);
    if (name == "replacement") {
        std::string out;
        // An empty body stays empty rather than becoming one U+FFFD.
        if (!body.empty()) text::append_utf8(out, REPLACEMENT);
        return out;
    }
    return decode_iconv(body, info.iconv_name, info.unit);
}

}  // namespace

// ASCII letters and digits always stay, the KEPT marks stay unless the segment is "." or "..", and
// every other byte, each byte of a multi-byte UTF-8 character included, becomes "%XY" in upper
// case. Example: "a b" gives "a%20b", ".." gives "%2E%2E", "/" gives "%2F".
std::string encode_path_segment(std::string_view text) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    static constexpr std::string_view KEPT = "-._~!$&'()*+,;=:@";  // unreserved, sub-delims, ":" "@"
    // "." and ".." alone would be taken as dot segments and climb the path.
    bool dots_only = text == "." || text == "..";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        auto c = static_cast<unsigned char>(ch);
        bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (alnum || (!dots_only && KEPT.find(ch) != std::string_view::npos)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble first, then the low one: byte 0xC3 gives "%C3".
            out.push_back(HEX[c >> 4]);
            out.push_back(HEX[c & 0x0F]);
        }
    }
    return out;
}

// Splits at each '/' and encodes each piece, keeping the slashes: "a b/c" gives "a%20b/c". Empty
// pieces stay empty, so leading, trailing and doubled slashes survive, and a ".." piece becomes
// "%2E%2E" like any lone segment.
std::string encode_path(std::string_view path) {
    std::string out;
    for (;;) {
        auto slash = path.find('/');
        out += encode_path_segment(path.substr(0, slash));
        if (slash == std::string_view::npos) return out;
        out += '/';
        path.remove_prefix(slash + 1);
    }
}

// A byte order mark decides before the charset parameter and is removed; otherwise a known charset
// label decides, and no label or an unknown one means UTF-8. Example: a body starting "\xFF\xFE"
// under "text/plain; charset=utf-8" is still decoded as UTF-16LE.
std::string decode_text(std::string_view body, std::string_view content_type) {
    auto starts = [&](std::string_view bom) { return body.substr(0, bom.size()) == bom; };
    if (starts("\xEF\xBB\xBF")) return text::utf8_lossy(body.substr(3));
    if (starts("\xFE\xFF")) return decode_iconv(body.substr(2), "UTF-16BE", 2);
    if (starts("\xFF\xFE")) return decode_iconv(body.substr(2), "UTF-16LE", 2);
    if (auto charset = charset_parameter(content_type)) {
        if (const EncodingInfo* info = lookup_label(*charset)) return decode_with(*info, body);
    }
    return text::utf8_lossy(body);
}

}  // namespace net
