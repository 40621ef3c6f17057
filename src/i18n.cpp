// Interim lookup until the catalogue lands: every key stands for itself.
#include "i18n.hpp"

#include <memory>
#include <mutex>

namespace i18n {
namespace {
std::mutex language_mutex;
std::shared_ptr<const std::string> language = std::make_shared<const std::string>("en");
}  // namespace

void set_language(std::string_view locale) {
    auto next = std::make_shared<const std::string>(locale);
    std::lock_guard lock(language_mutex);
    language = next;
}

std::string current_language() {
    std::lock_guard lock(language_mutex);
    return *language;
}

std::optional<std::string> lookup_in_catalogue(std::string_view, std::string_view) { return std::nullopt; }
std::optional<std::string> try_translate(std::string_view, std::string_view) { return std::nullopt; }

std::string fill_placeholders(std::string_view text, const std::vector<std::string>& names,
                              const std::vector<std::string>& values) {
    std::string out(text);
    for (std::size_t i = 0; i < names.size() && i < values.size(); ++i) {
        std::string span = "%{" + names[i] + "}";
        for (auto pos = out.find(span); pos != std::string::npos; pos = out.find(span, pos + values[i].size()))
            out.replace(pos, span.size(), values[i]);
    }
    return out;
}

std::string translate(std::string_view key, const std::vector<std::pair<std::string, std::string>>& arguments) {
    std::string text(key);
    if (arguments.empty()) return text;
    std::vector<std::string> names, values;
    for (const auto& [n, v] : arguments) names.push_back(n), values.push_back(v);
    return fill_placeholders(text, names, values);
}

std::vector<std::string> available_languages() { return {}; }
std::optional<std::string> os_locale() { return std::nullopt; }

}  // namespace i18n
