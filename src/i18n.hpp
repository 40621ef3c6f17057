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

/// Replaces the current language by a copy of `locale` (any text, the empty one included).
void set_language(std::string_view locale);
/// A snapshot of the current language ("en" until first set); never blocks on a writer.
std::string current_language();
/// One exact, case-sensitive probe of the catalogue; builds the catalogue on the first call.
std::optional<std::string> lookup_in_catalogue(std::string_view locale, std::string_view key);
/// The locale, then its shorter forms (last "-part" cut, trailing "-x" dropped), then "en";
/// nothing when none of them has the key.
std::optional<std::string> try_translate(std::string_view locale, std::string_view key);
/// Fills each "%{name}" whose name is among the first `values.size()` names with the first
/// matching value, in one pass; unknown or malformed placeholders stay as written.
std::string fill_placeholders(std::string_view text, const std::vector<std::string>& names,
                              const std::vector<std::string>& values);
/// The text for `key` in the current language (the key itself when no locale has it), with
/// the placeholders named in `arguments` filled when any are given.
std::string translate(std::string_view key, const std::vector<std::pair<std::string, std::string>>& arguments = {});
/// The catalogue's locale codes, sorted by byte value (builds the catalogue if needed).
std::vector<std::string> available_languages();
/// The user's locale from the first non-empty of LC_ALL, LC_MESSAGES, LANG, without codeset and
/// modifier, "_" turned into "-" (de_DE.UTF-8 -> de-DE); nothing when unset, "C" or "POSIX".
std::optional<std::string> os_locale();

}  // namespace i18n
