// The catalogue data itself: which locales exist, which keys each one holds, and that every
// translation can be filled with exactly the placeholder names its callers pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "assets.hpp"
#include "i18n.hpp"

namespace {

// One entry of KEYS: a message key and the names filled into its English text.
struct KeySpec {
    std::string key;
    std::vector<std::string> placeholders;  // in the order of the English text
};

// Every key callers may use, with the placeholder names they pass.
const std::vector<KeySpec> KEYS = {
    {"client.error.cannot_update_profile", {"name"}},
    {"client.error.could_not_find_launcher_profiles_json", {}},
    {"client.error.directory_does_not_exist", {"dir"}},
    {"client.error.failed_to_parse_launcher_profiles_json", {}},
    {"client.error.failed_to_read_launcher_profiles_json", {}},
    {"client.error.invalid_launcher_profiles_json", {}},
    {"client.error.profiles_not_an_object", {}},
    {"client.info.creating_files", {}},
    {"client.info.done", {}},
    {"client.info.fetching_launch_jsons", {}},
    {"client.info.installation_start", {"version", "loader", "loader_version", "destination"}},
    {"client.info.installation_start_web", {"version", "loader", "loader_version"}},
    {"client.info.setting_up_destination", {}},
    {"server.error.could_not_find_main_class_entry", {}},
    {"server.error.failed_to_find_manifest_attribute", {"attribute"}},
    {"server.error.libraries_failed", {"error"}},
    {"server.error.library_failed", {"error"}},
    {"server.error.no_libraries", {}},
    {"server.error.no_library_name", {}},
    {"server.error.no_library_url", {}},
    {"server.error.wrong_type_from_endpoint", {}},
    {"server.info.downloaded_libraries", {"lib_count"}},
    {"server.info.downloaded_library", {"name", "num", "lib_count"}},
    {"server.info.downloading_server_jar", {}},
    {"server.info.installed", {"version", "loader", "loader_version", "destination"}},
    {"server.info.installed_web", {"version", "loader", "loader_version"}},
    {"server.info.installing_libraries", {}},
    {"server.info.launching", {}},
    {"server.info.starting_installation", {"version", "loader", "loader_version", "destination"}},
    {"server.info.starting_installation_web", {"version", "loader", "loader_version"}},
    {"mmc.error.failed_to_copy_path", {}},
    {"mmc.error.failed_to_retrieve_intermediary_coordinates", {}},
    {"mmc.error.instance_already_exists", {}},
    {"mmc.info.adding_library_components", {}},
    {"mmc.info.done", {}},
    {"mmc.info.fetching_library_information", {}},
    {"mmc.info.fetching_version_information", {}},
    {"mmc.info.found_library_upgrades", {"num_libraries"}},
    {"mmc.info.generating_instance_zip", {}},
    {"mmc.info.generating_output_files", {}},
    {"mmc.info.starting_installation", {"version", "loader", "loader_version", "destination"}},
    {"mmc.info.starting_installation_web", {"version", "loader", "loader_version"}},
    {"mmc.info.transforming_templates", {}},
    {"manifest.error.failed_to_deserialize", {"error"}},
    {"manifest.error.fetching_launch_json", {}},
    {"manifest.error.no_download_for_version", {"side"}},
    {"manifest.error.no_lwjgl", {"mc_version"}},
    {"meta.error.launch_json_no_id", {}},
    {"gui.button.back", {}},
    {"gui.button.cancel", {}},
    {"gui.button.install", {}},
    {"gui.button.install_web", {}},
    {"gui.button.no", {}},
    {"gui.button.ok", {}},
    {"gui.button.yes", {}},
    {"gui.checkbox.copy_profile_path", {}},
    {"gui.checkbox.download_minecraft_server", {}},
    {"gui.checkbox.generate_instance_zip", {}},
    {"gui.checkbox.generate_profile", {}},
    {"gui.checkbox.include_zelk", {}},
    {"gui.dialog.installation_successful", {}},
    {"gui.dialog.installation_successful.message", {}},
    {"gui.dialog.installation_successful.server.message", {}},
    {"gui.error.failed_to_install", {"error"}},
    {"gui.error.failed_to_open_modrinth", {}},
    {"gui.error.failed_to_open_modrinth.message", {"vsl_url"}},
    {"gui.error.generic", {}},
    {"gui.error.installation_failed", {}},
    {"gui.error.loading", {}},
    {"gui.error.loading.intermediary_versions", {}},
    {"gui.error.loading.loader_versions", {}},
    {"gui.error.loading.minecraft_versions", {}},
    {"gui.error.no_available_minecraft_versions", {}},
    {"gui.error.no_matching_intermediary_version", {"version"}},
    {"gui.error.no_supported_minecraft_version_selected", {}},
    {"gui.message.excluding_zelk", {}},
    {"gui.message.not_creating_profile", {}},
    {"gui.mode.client", {}},
    {"gui.mode.prism", {}},
    {"gui.mode.server", {}},
    {"gui.zelk.description", {}},
    {"gui.ui.button.pick_location", {}},
    {"gui.ui.checkbox.historical", {}},
    {"gui.ui.checkbox.snapshots", {}},
    {"gui.ui.environment", {}},
    {"gui.ui.install_location", {}},
    {"gui.ui.language", {}},
    {"gui.ui.loader", {}},
    {"gui.ui.loader_version", {}},
    {"gui.ui.minecraft_version", {}},
    {"gui.ui.output", {}},
    {"gui.ui.output_location", {}},
    {"gui.ui.search_available_versions", {}},
    {"gui.ui.selection.loader.name", {"name"}},
    {"gui.ui.show_loader_betas", {}},
    {"gui.ui.title", {}},
    {"language_name", {}},
};

// The keys that German, Italian and Japanese leave to English.
const std::set<std::string> ENGLISH_ONLY_IN_SOME = {
    "gui.dialog.installation_successful.server.message",
    "gui.error.loading",
    "gui.error.loading.intermediary_versions",
    "gui.error.loading.loader_versions",
    "gui.error.loading.minecraft_versions",
};

struct LocaleSpec {
    std::string code;
    std::string language_name;
    std::size_t entries;
};

// The counts follow from KEYS: 97 keys plus "_version" give 98, and the three locales without the
// five English-only keys hold 98 - 5 = 93.
const std::vector<LocaleSpec> LOCALES = {
    {"cs", "Čeština", 98},    {"de", "Deutsch", 93},     {"en", "English", 98},
    {"fr", "Français", 98},   {"it", "Italiano", 93},    {"ja", "日本語", 93},
    {"ua", "Українська", 98}, {"zh-CN", "简体中文", 98}, {"zh-TW", "繁體中文", 98},
};

// These are the three locales whose catalogues omit every key in ENGLISH_ONLY_IN_SOME.
bool lacks_english_only_keys(const std::string& code) { return code == "de" || code == "it" || code == "ja"; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto b = static_cast<unsigned char>(s[i]);
        std::size_t len;
        std::uint32_t cp;
        // A byte below 0x80 is a complete character on its own.
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            // A lead byte of the form 110xxxxx, 1110xxxx or 11110xxx sets the sequence length and
            // supplies its payload bits. A stray continuation byte or 11111xxx falls through to
            // rejection.
            len = 2, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            len = 3, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            len = 4, cp = b & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input is refused before any bytes past the end are
        // read.
        if (i + len > s.size()) return false;
        for (std::size_t k = 1; k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            // Each following byte must be of the form 10xxxxxx, and adds its low six bits to the
            // code point.
            if ((c & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (c & 0x3F);
        }
        // This holds the smallest code point each length may encode; indexes 0 and 1 are never
        // used. C0 80 decodes to 0, below 0x80, so it is refused as overlong. F4 90 80 80 decodes
        // to 0x110000, which is too large.
        const std::uint32_t min[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < min[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

struct ParsedFile {
    std::map<std::string, std::string> entries;
    // Duplicate keys are counted here because the map below would keep only one entry for each.
    std::size_t keys_seen = 0;  // counts duplicates, which the map would hide
};

ParsedFile parse_catalogue(const assets::EmbeddedFile& file) {
    ParsedFile parsed;
    // Depth 1 is the level of the top object's own keys, so nested keys are not counted. Returning
    // true keeps every parsed value in the document.
    auto count_keys = [&](int depth, nlohmann::json::parse_event_t event, nlohmann::json&) {
        if (depth == 1 && event == nlohmann::json::parse_event_t::key) ++parsed.keys_seen;
        return true;
    };
    // Malformed text makes this throw, which the first test turns into a failure through
    // ASSERT_NO_THROW.
    auto doc = nlohmann::json::parse(file.text(), count_keys);
    EXPECT_TRUE(doc.is_object()) << file.name;
    for (auto& [key, value] : doc.items()) {
        EXPECT_TRUE(value.is_string()) << file.name << ": " << key;
        // A non-string value is reported and left out of the entries, so later lookups never see
        // it.
        if (value.is_string()) parsed.entries.emplace(key, value.get<std::string>());
    }
    return parsed;
}

std::map<std::string, ParsedFile> parse_all() {
    std::map<std::string, ParsedFile> all;
    for (const auto& file : assets::MESSAGES) {
        // The locale code is the file name before ".json", so "zh-CN.json" becomes "zh-CN".
        std::string code(file.name.substr(0, file.name.rfind(".json")));
        all.emplace(code, parse_catalogue(file));
    }
    return all;
}

std::vector<std::string> placeholder_names(const std::string& text) {
    // Only lowercase letters and underscores count as a name. Names are returned in order of
    // appearance with repeats kept, so "%{name} %{num}" yields {"name","num"}.
    static const std::regex placeholder(R"(%\{([a-z_]+)\})");
    std::vector<std::string> names;
    for (std::sregex_iterator it(text.begin(), text.end(), placeholder), end; it != end; ++it)
        names.push_back((*it)[1]);
    return names;
}

TEST(MessageFiles, AreNineValidUtf8JsonObjectsWithoutDuplicateKeys) {
    std::vector<std::string> names;
    for (const auto& file : assets::MESSAGES) {
        names.emplace_back(file.name);
        EXPECT_TRUE(valid_utf8(file.text())) << file.name;
        ParsedFile parsed;
        ASSERT_NO_THROW(parsed = parse_catalogue(file)) << file.name;
        // A repeated key makes keys_seen larger than the number of map entries.
        EXPECT_EQ(parsed.keys_seen, parsed.entries.size()) << file.name << " repeats a key";
    }
    // The names are compared as an ordered list, so the set of embedded files and their order are
    // both fixed.
    EXPECT_EQ(names, (std::vector<std::string>{"cs.json", "de.json", "en.json", "fr.json", "it.json", "ja.json",
                                               "ua.json", "zh-CN.json", "zh-TW.json"}));
}

TEST(MessageFiles, EnglishHoldsExactlyTheKnownKeysWithTheirPlaceholders) {
    auto all = parse_all();
    const auto& en = all.at("en").entries;
    // "_version" is present in the file but is not a key callers use, so it is added separately.
    std::set<std::string> expected{"_version"};
    for (const auto& spec : KEYS) {
        expected.insert(spec.key);
        ASSERT_TRUE(en.count(spec.key)) << spec.key;
        // The vectors are compared element by element, so the English placeholders must also
        // appear in KEYS order.
        EXPECT_EQ(placeholder_names(en.at(spec.key)), spec.placeholders) << spec.key;
    }
    // 97 keys plus "_version" make the 98 English entries listed in LOCALES.
    EXPECT_EQ(KEYS.size(), 97u);
    std::set<std::string> actual;
    for (const auto& [key, text] : en) actual.insert(key);
    EXPECT_EQ(actual, expected);
}

TEST(MessageFiles, EachLocaleHasItsKeySetCountAndOwnName) {
    auto all = parse_all();
    ASSERT_EQ(all.size(), LOCALES.size());
    std::set<std::string> english_keys;
    for (const auto& [key, text] : all.at("en").entries) english_keys.insert(key);

    for (const auto& locale : LOCALES) {
        SCOPED_TRACE(locale.code);
        ASSERT_TRUE(all.count(locale.code));
        const auto& entries = all.at(locale.code).entries;
        EXPECT_EQ(entries.size(), locale.entries);

        std::set<std::string> expected = english_keys;
        // For de, it and ja, the five English-only keys are removed from the expected set.
        if (lacks_english_only_keys(locale.code))
            for (const auto& key : ENGLISH_ONLY_IN_SOME) expected.erase(key);
        std::set<std::string> actual;
        for (const auto& [key, text] : entries) actual.insert(key);
        EXPECT_EQ(actual, expected);

        EXPECT_EQ(entries.at("language_name"), locale.language_name);
        EXPECT_EQ(entries.at("_version"), "1");
    }
}

TEST(MessageFiles, TranslationsUseExactlyTheEnglishPlaceholderNames) {
    auto all = parse_all();
    const auto& en = all.at("en").entries;
    for (const auto& [code, parsed] : all) {
        for (const auto& [key, text] : parsed.entries) {
            SCOPED_TRACE(code + ": " + key);
            ASSERT_TRUE(en.count(key));
            auto names = placeholder_names(text);
            auto english = placeholder_names(en.at(key));
            // The names are compared as sets, so a translation may reorder or repeat placeholders
            // but may neither drop nor invent a name.
            EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
                      std::set<std::string>(english.begin(), english.end()));

            // Filled the way callers fill it, nothing placeholder-like may remain.
            std::vector<std::string> values;
            // Each value is its name wrapped in angle brackets, so every filled-in value is
            // distinct and can be found afterwards. The values are passed in English order, just
            // as callers pass them.
            for (const auto& name : english) values.push_back("<" + name + ">");
            auto filled = i18n::fill_placeholders(text, english, values);
            // No "%{" may remain, which also catches placeholder spellings the name pattern would
            // not match.
            EXPECT_EQ(filled.find("%{"), std::string::npos) << filled;
            for (const auto& value : values) EXPECT_NE(filled.find(value), std::string::npos) << value;
        }
    }
}

TEST(MessageCatalogue, EveryKnownKeyResolvesInEveryLocale) {
    auto all = parse_all();
    const auto& en = all.at("en").entries;
    for (const auto& locale : LOCALES) {
        for (const auto& spec : KEYS) {
            SCOPED_TRACE(locale.code + ": " + spec.key);
            // lookup_in_catalogue reads only the locale's own file, while try_translate must
            // resolve every key, if necessary from English.
            auto own = i18n::lookup_in_catalogue(locale.code, spec.key);
            auto resolved = i18n::try_translate(locale.code, spec.key);
            ASSERT_TRUE(resolved.has_value());
            if (lacks_english_only_keys(locale.code) && ENGLISH_ONLY_IN_SOME.count(spec.key)) {
                EXPECT_FALSE(own.has_value());
                // A key left to English is missing from the locale's own catalogue and resolves to
                // the English text.
                EXPECT_EQ(*resolved, en.at(spec.key));
            } else {
                ASSERT_TRUE(own.has_value());
                // Otherwise the resolved text, the locale's own lookup and the parsed file must
                // all agree.
                EXPECT_EQ(*resolved, *own);
                EXPECT_EQ(*own, all.at(locale.code).entries.at(spec.key));
            }
        }
        EXPECT_EQ(i18n::lookup_in_catalogue(locale.code, "language_name"), locale.language_name);
        EXPECT_EQ(i18n::lookup_in_catalogue(locale.code, "_version"), "1");
    }
}

TEST(MessageCatalogue, EnglishTextsWithLineBreaksAndQuotesAreExact) {
    struct Case {
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"client.error.profiles_not_an_object", "\"profiles\" field must be an object"},
        {"gui.dialog.installation_successful.server.message",
         "Valdrun has been successfully installed.\nMost mods require that you also download the Valdrun Standard "
         "Libraries mod and place it in your mods folder.\nWould you like to open VSL's modrinth page now?\n\nNote: "
         "You need to fully extract the zip bundle before running your server."},
        {"gui.error.failed_to_open_modrinth.message",
         "Failed to open modrinth page for Valdrun Standard Libraries.\nYou can find it at %{vsl_url}"},
        {"gui.ui.language", "Language: "},
        {"gui.ui.loader_version", "Version: "},
        {"server.error.failed_to_find_manifest_attribute", "Couldn't find '%{attribute}' attribute in jar manifest!"},
    };
    // These cases check that escaped line breaks and quotes in the JSON come back decoded and that
    // trailing spaces survive.
    for (const auto& c : cases) EXPECT_EQ(i18n::lookup_in_catalogue("en", c.key), c.text) << c.key;
}

TEST(MessageCatalogue, SingledOutTranslationsStandAsWritten) {
    struct Case {
        const char* locale;
        const char* key;
        const char* text;
    };
    const Case cases[] = {
        {"ua", "gui.ui.selection.loader.name", "%{name}"},
        {"ua", "gui.ui.output_location", "Вихід"},
        {"ua", "gui.ui.output", "Вихід"},
        {"ja", "gui.message.excluding_zelk", "ZELKをインストールしていません。"},
        {"zh-CN", "gui.error.failed_to_open_modrinth.message",
         "打开VSL的modrinth网站.\n你可以在这里找到它： %{vsl_url}"},
        {"zh-TW", "gui.error.failed_to_open_modrinth.message",
         "打開VSL的modrinth網站。\n你可以在這裡找到它： %{vsl_url}"},
        {"it", "gui.error.no_supported_minecraft_version_selected",
         "La versione di Minecraft selezionata non e' supportata"},
        {"ja", "gui.error.no_supported_minecraft_version_selected",
         "サポートされていないMinecraftのバージョンが選択されています。"},
        {"de", "gui.ui.environment", "Installationsziel"},
    };
    // Each locale's lookup must return the listed text exactly, including a translation that is
    // nothing but its placeholder.
    for (const auto& c : cases)
        EXPECT_EQ(i18n::lookup_in_catalogue(c.locale, c.key), c.text) << c.locale << ": " << c.key;
}

}  // namespace
