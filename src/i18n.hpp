#pragma once
// Message lookup: dotted keys in the current language, falling back towards English, with
// "%{name}" placeholders filled by name.
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace i18n {

/// locale code -> (key -> text), built once from the catalogues compiled into the program.
using MessageCatalogue = std::map<std::string, std::unordered_map<std::string, std::string>, std::less<>>;

/// Replaces the current language (any text is accepted).
void set_language(std::string_view locale);
/// A snapshot of the current language; never blocks on a writer.
std::string current_language();
/// One exact probe of the catalogue (builds it on first use).
std::optional<std::string> lookup_in_catalogue(std::string_view locale, std::string_view key);
/// The lookup with its fallback chain: the locale, its shorter prefixes, then "en".
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);
/// Fills "%{name}" spans whose name is among the first `values.size()` names.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& names,
                              const std::vector<std::string>& values);
/// The text for `key` in the current language (the key itself when no locale has it), with
/// the placeholders named in `arguments` filled when any are given.
std::string translate(std::string_view key, const std::vector<std::pair<std::string, std::string>>& arguments = {});
/// The catalogue's locale codes, sorted by byte value.
std::vector<std::string> available_languages();
/// The operating system's locale identifier with "_" turned into "-", when there is one.
std::optional<std::string> os_locale();

}  // namespace i18n
