#include <langinfo.h>
#include <locale.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "platform/locale.hpp"

namespace platform {
namespace {

// The value of `name` in the environment a child with `changes` gets: the last change that
// names it ("NAME=value" sets, "NAME" removes), else this process's own.
std::optional<std::string> child_variable(const std::vector<std::string>& changes, std::string_view name) {
    for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
        if (*it == name) return std::nullopt;
        if (it->size() > name.size() && it->starts_with(name) && (*it)[name.size()] == '=')
            return it->substr(name.size() + 1);
    }
    const char* own = std::getenv(std::string(name).c_str());
    if (own == nullptr) return std::nullopt;
    return std::string(own);
}

struct Category {
    int mask;
    const char* variable;
};

constexpr Category CATEGORIES[] = {
    {LC_CTYPE_MASK, "LC_CTYPE"},
    {LC_NUMERIC_MASK, "LC_NUMERIC"},
    {LC_TIME_MASK, "LC_TIME"},
    {LC_COLLATE_MASK, "LC_COLLATE"},
    {LC_MONETARY_MASK, "LC_MONETARY"},
    {LC_MESSAGES_MASK, "LC_MESSAGES"},
    {LC_PAPER_MASK, "LC_PAPER"},
    {LC_NAME_MASK, "LC_NAME"},
    {LC_ADDRESS_MASK, "LC_ADDRESS"},
    {LC_TELEPHONE_MASK, "LC_TELEPHONE"},
    {LC_MEASUREMENT_MASK, "LC_MEASUREMENT"},
    {LC_IDENTIFICATION_MASK, "LC_IDENTIFICATION"},
};

// Whether a child with `changes` that takes its locale from the environment ends up with a
// UTF-8 character set. An empty variable counts as unset, as in the C library.
bool child_locale_is_utf8(const std::vector<std::string>& changes) {
    for (const Category& category : CATEGORIES) {
        std::string name = "C";
        for (std::string_view variable :
             {std::string_view("LC_ALL"), std::string_view(category.variable), std::string_view("LANG")}) {
            auto value = child_variable(changes, variable);
            if (value && !value->empty()) {
                name = *value;
                break;
            }
        }
        locale_t locale = ::newlocale(category.mask, name.c_str(), static_cast<locale_t>(nullptr));
        if (locale == static_cast<locale_t>(nullptr)) return false;
        const bool utf8 = category.mask != LC_CTYPE_MASK || std::strcmp(::nl_langinfo_l(CODESET, locale), "UTF-8") == 0;
        ::freelocale(locale);
        if (!utf8) return false;
    }
    return true;
}

}  // namespace

std::vector<std::string> with_utf8_locale(std::vector<std::string> changes) {
    if (!child_locale_is_utf8(changes)) changes.emplace_back("LC_ALL=C.UTF-8");
    return changes;
}

}  // namespace platform
