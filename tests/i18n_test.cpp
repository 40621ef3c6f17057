/*
 * Tests the translation layer: lookup falls back from a locale tag to shorter tags and then to
 * English, translate uses the process-wide current language, and %{name} placeholders are filled.
 * It also covers the list of languages and the locale taken from LC_ALL, LC_MESSAGES and LANG. Two
 * tests switch languages or load catalogues from several threads at once and expect readers to see
 * only whole values.
 */
#include "i18n.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <latch>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

const std::string EN_BACK = "Back";
const std::string DE_BACK = "Zurück";
const std::string EN_LOADING = "Error while loading Valdrun Installer";

// The current language is process-wide: every test starts and ends with English.
class I18n : public ::testing::Test {
protected:
    void SetUp() override { i18n::set_language("en"); }
    void TearDown() override { i18n::set_language("en"); }
};

TEST_F(I18n, FallbackChainFindsTheNearestLocaleThatHasTheKey) {
    // These texts are read from the catalogues rather than written out; the ASSERT stops here
    // because the cases below would otherwise compare against nullopt.
    const auto zh_tw_back = i18n::lookup_in_catalogue("zh-TW", "gui.button.back");
    const auto fr_back = i18n::lookup_in_catalogue("fr", "gui.button.back");
    ASSERT_TRUE(zh_tw_back && fr_back);
    struct Case {
        std::string locale;
        std::string key;
        std::optional<std::string> expected;
    };
    // A tag loses its last hyphen-separated part until some catalogue has the key, ending in
    // English. Empty or hyphen-only tags also end in English. A key that no catalogue has gives
    // nullopt, not the key.
    const std::vector<Case> cases = {
        {"de", "gui.button.back", DE_BACK},
        {"de", "gui.error.loading", EN_LOADING},       // German lacks it: English
        {"de-DE", "gui.button.back", DE_BACK},         // de-DE, de
        {"de-DE-x-work", "gui.button.back", DE_BACK},  // de-DE-x-work, de-DE, de
        {"zh-TW-x-y", "gui.button.back", zh_tw_back},  // zh-TW-x-y, zh-TW
        {"zh-TW-x-x-x", "gui.button.back", zh_tw_back},
        {"fr-x", "gui.button.back", fr_back},
        {"zh-Hant-TW", "gui.button.back", EN_BACK},  // no zh-Hant, no zh
        {"zh-Hans-CN", "gui.button.back", EN_BACK},
        {"uk-UA", "gui.button.back", EN_BACK},  // the Ukrainian catalogue is "ua"
        {"", "gui.button.back", EN_BACK},
        {"-", "gui.button.back", EN_BACK},
        {"--x-x", "gui.button.back", EN_BACK},
        {"DE", "gui.button.back", EN_BACK},     // codes match case-sensitively
        {"de_DE", "gui.button.back", EN_BACK},  // "_" is not a separator here
        {"zh-tw", "gui.button.back", EN_BACK},
        {"en", "no.such.key", std::nullopt},
        {"de-DE", "no.such.key", std::nullopt},
        {"ja", "_version", "1"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::try_translate(c.locale, c.key), c.expected) << "'" << c.locale << "'";
}

TEST_F(I18n, TranslateUsesTheCurrentLanguage) {
    struct Case {
        std::string language;
        std::string key;
        std::string expected;
    };
    // Unlike try_translate, translate returns the key itself when no catalogue in the chain has
    // it, and it leaves a %{key} inside it alone when no arguments are given.
    const std::vector<Case> cases = {
        {"de", "gui.button.back", DE_BACK},
        {"de", "gui.error.loading", EN_LOADING},
        {"it", "gui.error.loading", EN_LOADING},
        {"ja", "gui.error.loading", EN_LOADING},
        {"de-DE", "gui.button.back", DE_BACK},
        {"", "gui.button.back", EN_BACK},
        {"no-such-language", "gui.button.back", EN_BACK},
        {"de", "no.such.key", "no.such.key"},
        {"de", "no.such.%{key}", "no.such.%{key}"},
        {"ua", "gui.ui.selection.loader.name", "%{name}"},
    };
    // set_language accepts codes with no catalogue, and current_language reports them exactly as
    // they were set.
    for (const auto& c : cases) {
        i18n::set_language(c.language);
        EXPECT_EQ(i18n::current_language(), c.language);
        EXPECT_EQ(i18n::translate(c.key), c.expected) << "'" << c.language << "' " << c.key;
    }
}

TEST_F(I18n, TranslateFillsArgumentsOnlyWhenGiven) {
    const std::vector<std::pair<std::string, std::string>> args = {
        {"destination", "/home/me/.game"}, {"loader", "Fabric"}, {"version", "1.20.1"}, {"loader_version", "0.15.0"}};
    EXPECT_EQ(i18n::translate("client.info.installation_start", args),
              "Installing client for 1.20.1 using Fabric Loader 0.15.0 to /home/me/.game");
    // Without arguments the catalogue text comes back with its placeholders unfilled.
    EXPECT_EQ(i18n::translate("client.info.installation_start"),
              "Installing client for %{version} using %{loader} Loader %{loader_version} to %{destination}");
    // A key that stands in for its text is filled like a text.
    EXPECT_EQ(i18n::translate("no.such.%{key}", {{"key", "k"}}), "no.such.k");

    i18n::set_language("ua");
    // The ua text is only the placeholder, so the result is the argument itself.
    EXPECT_EQ(i18n::translate("gui.ui.selection.loader.name", {{"name", "Quilt"}}), "Quilt");
}

TEST(FillPlaceholders, ScansAndFillsLikeTheCatalogueExpects) {
    struct Case {
        std::string text;
        std::vector<std::string> names;
        std::vector<std::string> values;
        std::string expected;
    };
    // Only "%{" opens a placeholder, so "%", "{a}" and "%x{a}" stay literal. In "%%{a}" the first
    // "%" is copied and "%{a}" is filled, giving "%1".
    const std::vector<Case> cases = {
        {"", {"a"}, {"1"}, ""},
        {"no placeholders", {"a"}, {"1"}, "no placeholders"},
        {"100% sure", {"a"}, {"1"}, "100% sure"},
        {"%", {"a"}, {"1"}, "%"},
        {"%{a}", {"a"}, {"1"}, "1"},
        {"x %{a} y %{b} z", {"a", "b"}, {"1", "2"}, "x 1 y 2 z"},
        {"%{b}%{a}", {"a", "b"}, {"1", "2"}, "21"},
        {"%{a}%{a}", {"a"}, {"1"}, "11"},
        {"%{a", {"a"}, {"1"}, "%{a"},                    // unterminated
        {"%{a} and %{a", {"a"}, {"1"}, "1 and %{a"},     // odd last brace dropped
        {"%{c}", {"a"}, {"1"}, "%{c}"},                  // name not given
        {"%{A}", {"a"}, {"1"}, "%{A}"},                  // names match byte for byte
        {"%{a%{b}", {"a", "b"}, {"1", "2"}, "%{a%{b}"},  // "%" inside: braces pair off out of line
        {"%{a%{b}%{c}", {"a", "b", "c"}, {"1", "2", "3"}, "%{a%{b}%{c}"},
        {"%{a}", {"a", "a"}, {"1", "2"}, "1"},       // first value wins
        {"%{a} %{b}", {"a", "b"}, {"1"}, "1 %{b}"},  // names beyond the values are ignored
        {"%{a}", {}, {"1"}, "%{a}"},
        {"%%{a}", {"a"}, {"1"}, "%1"},
        {"{a} % {a} %x{a}", {"a"}, {"1"}, "{a} % {a} %x{a}"},
        {"%{a}}", {"a"}, {"1"}, "1}"},
        {"}%{a}", {"a"}, {"1"}, "}1"},
        {"%{}", {""}, {"e"}, "e"},
        {"%{a}%{b}", {"a", "b"}, {"%{b}", "2"}, "%{b}2"},  // values are not scanned again
        {"Über %{a} → ok", {"a"}, {"日本"}, "Über 日本 → ok"},
        // An out-of-line pair whose name is given: nothing before the copy point is copied twice.
        {"%{x%{}%{y}", {"%"}, {"V"}, "%{x%{Vy}"},
    };
    for (const auto& c : cases) EXPECT_EQ(i18n::fill_placeholders(c.text, c.names, c.values), c.expected) << c.text;
}

TEST_F(I18n, SetLanguageTakesAnyTextAndSnapshotsStayPut) {
    i18n::set_language("de");
    // held is a copy of the current language, so it keeps "de" after the language changes.
    std::string held = i18n::current_language();
    i18n::set_language("");
    EXPECT_EQ(held, "de");
    EXPECT_EQ(i18n::current_language(), "");
    // Any bytes are stored, even ones that are not valid UTF-8; translation for such a language
    // falls back to English.
    i18n::set_language("not a locale at all \xff");
    EXPECT_EQ(i18n::current_language(), "not a locale at all \xff");
    EXPECT_EQ(i18n::translate("gui.button.back"), EN_BACK);
}

TEST_F(I18n, ReadersSeeWholeLanguagesWhileAnotherThreadSwitches) {
    // One short code and one long enough to live on the heap, so a torn read would show.
    const std::string short_code = "de";
    const std::string long_code = "zh-TW-x-a-private-use-tag-long-enough-to-need-the-heap";
    // The long code begins with zh-TW, so its lookups fall back to this text; any whole read gives
    // one of the two texts.
    const auto zh_tw_back = *i18n::lookup_in_catalogue("zh-TW", "gui.button.back");
    const std::set<std::string> languages = {short_code, long_code};
    const std::set<std::string> texts = {DE_BACK, zh_tw_back};
    i18n::set_language(short_code);

    constexpr int switches = 20000;
    constexpr int min_reads = 2000;
    std::atomic<bool> writer_done{false};
    std::atomic<int> bad{0};
    // The count of three covers both readers and this thread, so all of them start together and
    // the reads overlap the switches.
    std::latch start(3);
    auto reader = [&] {
        start.arrive_and_wait();
        // A reader stops only after the writer is done and it has made at least min_reads reads.
        for (int reads = 0; !writer_done.load() || reads < min_reads; ++reads) {
            if (!languages.count(i18n::current_language())) ++bad;
            if (!texts.count(i18n::translate("gui.button.back"))) ++bad;
        }
    };
    std::thread r1(reader), r2(reader);
    start.arrive_and_wait();
    for (int i = 0; i < switches; ++i) i18n::set_language(i % 2 ? short_code : long_code);
    writer_done = true;
    r1.join();
    r2.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(i18n::current_language(), short_code);
}

TEST_F(I18n, FirstLookupsFromManyThreadsShareOneCatalogueAndKeepTheLanguage) {
    i18n::set_language("fr");
    constexpr int threads = 8;
    std::latch start(threads);
    std::vector<std::optional<std::string>> seen(threads);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            start.arrive_and_wait();
            // Each thread asks for an explicit locale, which must give the German text without
            // changing the current language from fr.
            seen[t] = i18n::lookup_in_catalogue("de", "gui.button.back");
        });
    }
    for (auto& t : pool) t.join();
    for (const auto& s : seen) EXPECT_EQ(s, DE_BACK);
    EXPECT_EQ(i18n::current_language(), "fr");
}

TEST(AvailableLanguages, AreTheNineCodesInByteOrder) {
    // Byte order puts "ua" before "zh-CN", and "zh-CN" before "zh-TW" because 'C' sorts before
    // 'T'.
    EXPECT_EQ(i18n::available_languages(),
              (std::vector<std::string>{"cs", "de", "en", "fr", "it", "ja", "ua", "zh-CN", "zh-TW"}));
}

// Sets the three locale variables for one case and restores what was there before.
class LocaleEnvironment {
public:
    // Records each variable's value, or nullopt when it is unset, so that the destructor can
    // restore it.
    LocaleEnvironment() {
        for (const char* name : NAMES) {
            const char* value = std::getenv(name);
            saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
        }
    }
    ~LocaleEnvironment() {
        for (const auto& [name, value] : saved_) put(name, value);
    }
    LocaleEnvironment(const LocaleEnvironment&) = delete;
    LocaleEnvironment& operator=(const LocaleEnvironment&) = delete;

    void set(const std::optional<std::string>& lc_all, const std::optional<std::string>& lc_messages,
             const std::optional<std::string>& lang) {
        put("LC_ALL", lc_all);
        put("LC_MESSAGES", lc_messages);
        put("LANG", lang);
    }

private:
    static constexpr const char* NAMES[] = {"LC_ALL", "LC_MESSAGES", "LANG"};
    // nullopt unsets the variable; otherwise setenv overwrites any value already there.
    static void put(const std::string& name, const std::optional<std::string>& value) {
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(OsLocale, ComesFromTheFirstSetLocaleVariable) {
    using O = std::optional<std::string>;
    struct Case {
        O lc_all, lc_messages, lang;
        O expected;
    };
    // The first variable that is set and non-empty decides. Its "_" becomes "-", and the parts
    // after "." and "@" are dropped, so "ca_ES.UTF-8@valencia" gives "ca-ES". "C", "POSIX" and a
    // value with no language give nullopt.
    const std::vector<Case> cases = {
        {{}, {}, {}, {}},
        {{}, {}, "de_DE.UTF-8", "de-DE"},
        {{}, {}, "de_DE", "de-DE"},
        {{}, {}, "fr", "fr"},
        {{}, {}, "sr_RS@latin", "sr-RS"},
        {{}, {}, "ca_ES.UTF-8@valencia", "ca-ES"},
        {{}, {}, "zh_Hant_TW", "zh-Hant-TW"},
        {{}, {}, "uk_UA.UTF-8", "uk-UA"},
        {{}, {}, "C", {}},
        {{}, {}, "C.UTF-8", {}},
        {{}, {}, "POSIX", {}},
        {{}, {}, ".UTF-8", {}},
        {{}, {}, "", {}},
        {{}, "ja_JP.eucJP", "de_DE.UTF-8", "ja-JP"},
        {"zh_TW.UTF-8", "ja_JP", "de_DE", "zh-TW"},
        {"", "", "it_IT.UTF-8", "it-IT"},  // empty counts as unset
        {"", "cs_CZ", "", "cs-CZ"},
        {"C", {}, "de_DE.UTF-8", {}},  // the first set variable decides, even when it names no locale
    };
    // One guard serves every case, since each set rewrites all three variables; the originals
    // return when the test ends.
    LocaleEnvironment env;
    for (const auto& c : cases) {
        env.set(c.lc_all, c.lc_messages, c.lang);
        EXPECT_EQ(i18n::os_locale(), c.expected)
            << "LC_ALL=" << c.lc_all.value_or("<unset>") << " LC_MESSAGES=" << c.lc_messages.value_or("<unset>")
            << " LANG=" << c.lang.value_or("<unset>");
    }
}

}  // namespace
