/*
 * Resolves the three service base addresses: a mutex-guarded in-process override wins, else each
 * comes from its environment variable or compiled-in default. Both paths strip trailing slashes,
 * `override_settings` before storing.
 */
#include "net/settings.hpp"

#include <cstdlib>
#include <mutex>

namespace net {

namespace {

std::mutex settings_mutex;
std::optional<Settings> settings_override;

std::string base_from_env(const char* variable, std::string_view fallback) {
    const char* value = std::getenv(variable);
    std::string url = (value != nullptr && *value != '\0') ? std::string(value) : std::string(fallback);
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

}  // namespace

Settings settings() {
    {
        std::lock_guard lock(settings_mutex);
        if (settings_override) return *settings_override;
    }
    return Settings{base_from_env("VALDRUN_META_URL", DEFAULT_META_URL),
                    base_from_env("VALDRUN_SITE_URL", DEFAULT_SITE_URL),
                    base_from_env("VALDRUN_MAVEN_URL", DEFAULT_MAVEN_URL)};
}

void override_settings(std::optional<Settings> urls) {
    if (urls) {
        for (std::string* url : {&urls->meta_url, &urls->site_url, &urls->maven_url})
            while (!url->empty() && url->back() == '/') url->pop_back();
    }
    std::lock_guard lock(settings_mutex);
    settings_override = std::move(urls);
}

}  // namespace net
