#include "i18n.hpp"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <set>

#include "assets.hpp"
#include "json_io.hpp"
#include "logging.hpp"

namespace i18n {
namespace {

// The locales tried after the requested one and its shorter forms have all missed.
const std::vector<std::string> FALLBACK_LOCALE = {"en"};

// The current language is a pointer to an immutable string that is never freed: a reader does
// one acquire load and never waits, and a text it holds cannot change or vanish under it.
// Writers intern each distinct value once (node addresses of a std::set are stable), so memory
// grows only with the number of distinct languages ever set, a handful in practice.
// (libstdc++ 12's std::atomic<std::shared_ptr> was the first choice, but its load releases its
// internal lock with relaxed ordering, which ThreadSanitizer rightly reports as a race.)
struct LanguageSlot {
    std::mutex writers;
    std::set<std::string, std::less<>> interned{"en"};
    std::atomic<const std::string*> current{&*interned.begin()};
};

LanguageSlot& language_slot() {
    static LanguageSlot slot;
    return slot;
}

const std::string& language_snapshot() { return *language_slot().current.load(std::memory_order_acquire); }

MessageCatalogue build_catalogue() {
    MessageCatalogue catalogue;
    // The embedded files come sorted by name, which is also the byte order of the codes.
    for (const auto& file : assets::MESSAGES) {
        constexpr std::string_view suffix = ".json";
        if (file.name.size() <= suffix.size() || !file.name.ends_with(suffix)) continue;
        std::string locale(file.name.substr(0, file.name.size() - suffix.size()));
        json_io::Json doc;
        try {
            doc = json_io::parse(file.text());
        } catch (const json_io::ParseError&) {
            doc = nullptr;
        }
        if (!doc.is_object()) {
            // Only a broken build gets here (the catalogue test parses every file); lookups
            // then fall back to the other locales rather than failing.
            logging::error(logging::TARGET, "message catalogue {} is not a JSON object", file.name);
            continue;
        }
        std::unordered_map<std::string, std::string> entries;
        entries.reserve(doc.size());
        for (auto& [key, value] : doc.items()) {
            if (value.is_string()) entries.emplace(key, value.get<std::string>());
        }
        catalogue.emplace(std::move(locale), std::move(entries));
    }
    return catalogue;
}

const MessageCatalogue& catalogue() {
    static std::once_flag once;
    static MessageCatalogue built;
    std::call_once(once, [] { built = build_catalogue(); });
    return built;
}

bool ends_with_private_marker(std::string_view s) { return s.ends_with("-x"); }

}  // namespace

void set_language(std::string_view locale) {
    auto& slot = language_slot();
    std::lock_guard lock(slot.writers);
    auto it = slot.interned.find(locale);
    if (it == slot.interned.end()) it = slot.interned.emplace(locale).first;
    slot.current.store(&*it, std::memory_order_release);
}

std::string current_language() { return language_snapshot(); }

std::optional<std::string> lookup_in_catalogue(std::string_view locale, std::string_view key) {
    const auto& cat = catalogue();
    auto table = cat.find(locale);
    if (table == cat.end()) return std::nullopt;
    auto entry = table->second.find(std::string(key));
    if (entry == table->second.end()) return std::nullopt;
    return entry->second;
}

std::optional<std::string> try_translate(std::string_view locale, std::string_view key) {
    if (auto text = lookup_in_catalogue(locale, key)) return text;

    // Shorter forms of the locale: drop the last "-part" each round, and with it any "-x"
    // private-use markers that the cut leaves at the end (de-DE-x-work -> de-DE -> de).
    std::string_view candidate = locale;
    while (true) {
        auto dash = candidate.rfind('-');
        if (dash == std::string_view::npos) break;
        std::string_view shorter = candidate.substr(0, dash);
        while (ends_with_private_marker(shorter)) shorter.remove_suffix(2);
        if (auto text = lookup_in_catalogue(shorter, key)) return text;
        candidate = shorter;
    }

    for (const auto& fallback : FALLBACK_LOCALE) {
        if (auto text = lookup_in_catalogue(fallback, key)) return text;
    }
    return std::nullopt;
}

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& names,
                              const std::vector<std::string>& values) {
    // Pass 1: record the positions of "{" directly after a "%" and of the "}" that closes it.
    // A "%" restarts recognition in every state, even inside an open placeholder, so the
    // recorded braces can pair off out of line; such text is then left as written.
    enum class State { Outside, AfterPercent, Inside };
    State state = State::Outside;
    std::vector<std::size_t> marks;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            state = State::AfterPercent;
        } else if (state == State::AfterPercent) {
            if (c == '{') {
                marks.push_back(i);
                state = State::Inside;
            } else {
                state = State::Outside;
            }
        } else if (state == State::Inside && c == '}') {
            marks.push_back(i);
            state = State::Outside;
        }
    }

    // Pass 2: assemble, pairing the marks two by two (an odd last mark is dropped).
    const std::size_t usable = std::min(names.size(), values.size());
    std::string out;
    out.reserve(text.size());
    std::size_t copy_from = 0;
    for (std::size_t p = 0; p + 1 < marks.size(); p += 2) {
        const std::size_t open = marks[p];
        const std::size_t close = marks[p + 1];
        const std::string_view name = text.substr(open + 1, close - open - 1);
        std::size_t found = usable;
        for (std::size_t n = 0; n < usable; ++n) {
            if (names[n] == name) {
                found = n;
                break;
            }
        }
        if (found < usable) {
            // open >= 1 always (a recorded "{" follows a "%"; a recorded "}" follows its "{").
            // Out-of-line pairs can put the byte before `open` behind the copy point; nothing
            // is copied then.
            const std::size_t percent = open - 1;
            if (percent > copy_from) out.append(text.substr(copy_from, percent - copy_from));
            out.append(values[found]);
        } else {
            out.append(text.substr(copy_from, close + 1 - copy_from));
        }
        copy_from = close + 1;
    }
    out.append(text.substr(copy_from));
    return out;
}

std::string translate(std::string_view key, const std::vector<std::pair<std::string, std::string>>& arguments) {
    // One snapshot for the whole chain, so a concurrent language change cannot mix languages.
    const std::string& language = language_snapshot();
    std::string text = try_translate(language, key).value_or(std::string(key));
    if (arguments.empty()) return text;
    std::vector<std::string> names, values;
    names.reserve(arguments.size());
    values.reserve(arguments.size());
    for (const auto& [name, value] : arguments) {
        names.push_back(name);
        values.push_back(value);
    }
    return fill_placeholders(text, names, values);
}

std::vector<std::string> available_languages() {
    std::vector<std::string> codes;
    for (const auto& [code, entries] : catalogue()) codes.push_back(code);
    return codes;  // the map keeps its keys in byte order
}

std::optional<std::string> os_locale() {
    // The POSIX precedence for message texts: the first of these that is set and not empty.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* raw = std::getenv(name);
        if (raw == nullptr || *raw == '\0') continue;
        std::string value(raw);
        // language[_territory][.codeset][@modifier]: keep language and territory.
        value = value.substr(0, value.find_first_of(".@"));
        if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
        for (char& c : value) {
            if (c == '_') c = '-';
        }
        return value;
    }
    return std::nullopt;
}

}  // namespace i18n
