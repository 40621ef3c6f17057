/*
 * Fetches the version manifest, a version's details and its launch JSON from addresses built on
 * `settings().site_url` or taken from manifest entries, and decodes them into the manifest
 * records. Every fetch goes through `get_json` or `get_text_client` on the shared client, so each
 * failure arrives as `errors::InstallerError`. `fetch_version_download` chains a details fetch
 * with a choice of side. `find_lwjgl_url_version` and `fetch_launch_json` read the launch JSON at
 * a version's `url`. `parse_rfc3339` serves the `UtcTime` decoder, and the record decoders at the
 * end list their field names in the order of the records' members, which the array form relies on.
 */
#include "net/manifest.hpp"

#include <fmt/format.h>

#include "i18n.hpp"
#include "json_io.hpp"
#include "net/meta.hpp"
#include "text.hpp"

namespace net::manifest {

namespace {

// Reads exactly `count` ASCII digits at `pos` as a decimal number. It returns false when they
// would run past the end or a non-digit appears, and `out` may already be partly written then.
bool digits(std::string_view text, std::size_t pos, std::size_t count, int& out) {
    if (pos + count > text.size()) return false;
    out = 0;
    for (std::size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        out = out * 10 + (text[i] - '0');
    }
    return true;
}

}  // namespace

// Accepts "YYYY-MM-DD(T|t| )HH:MM:SS[.fraction](Z|z|±HH[:]MM)" and nothing else. For example,
// "2023-06-07T12:00:00+05:30" becomes 06:30:00 UTC. The size check of 19 makes the reads of
// text[10] and text[16] stay in range.
std::optional<UtcTime> parse_rfc3339(std::string_view text) {
    using namespace std::chrono;
    int y, mo, d, h, mi, s;
    if (!digits(text, 0, 4, y) || text.size() < 19 || text[4] != '-' || !digits(text, 5, 2, mo) || text[7] != '-' ||
        !digits(text, 8, 2, d))
        return std::nullopt;
    char sep = text[10];
    if (sep != 'T' && sep != 't' && sep != ' ') return std::nullopt;
    if (!digits(text, 11, 2, h) || text[13] != ':' || !digits(text, 14, 2, mi) || text[16] != ':' ||
        !digits(text, 17, 2, s))
        return std::nullopt;
    std::size_t pos = 19;
    std::uint32_t fraction = 0;
    // Keeps at most nine fraction digits as nanoseconds and drops any further ones, then scales
    // up. ".5" gives 5, times 10 eight times, which is 500000000.
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::size_t used = 0;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            if (used < 9) {
                fraction = fraction * 10 + static_cast<std::uint32_t>(text[pos] - '0');
                ++used;
            }
            ++pos;
        }
        if (pos == start) return std::nullopt;
        for (; used < 9; ++used) fraction *= 10;
    }
    // A zone is required: a time that ends after its seconds or fraction is refused.
    if (pos >= text.size()) return std::nullopt;
    minutes offset{0};
    char zone = text[pos];
    if (zone == 'Z' || zone == 'z') {
        ++pos;
    } else if (zone == '+' || zone == '-') {
        int oh, om;
        // Minutes are required and the colon is optional, so "+0530" and "+05:30" both give 330
        // minutes, while "+05" fails. A negative zone turns the offset negative, and `local -
        // offset` then moves the time forward.
        if (!digits(text, pos + 1, 2, oh)) return std::nullopt;
        std::size_t mpos = pos + 3;
        if (mpos < text.size() && text[mpos] == ':') ++mpos;
        if (!digits(text, mpos, 2, om) || oh > 23 || om > 59) return std::nullopt;
        offset = hours(oh) + minutes(om);
        if (zone == '-') offset = -offset;
        pos = mpos + 2;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    year_month_day date{year(y), month(static_cast<unsigned>(mo)), day(static_cast<unsigned>(d))};
    // A leap second (:60) is accepted and counted as the last second of its minute.
    if (!date.ok() || h > 23 || mi > 59 || s > 60) return std::nullopt;
    // Any given fraction is replaced by the largest one.
    if (s == 60) {
        s = 59;
        fraction = 999'999'999;
    }
    // Whole seconds in 64 bits hold every four-digit year with room to spare.
    sys_seconds local = sys_days(date) + hours(h) + minutes(mi) + seconds(s);
    return UtcTime{local - offset, fraction};
}

// Any type other than these three counts as historical, including one never seen before.
bool MinecraftVersion::is_historical() const { return type != "release" && type != "snapshot" && type != "pending"; }

// With a generation the path gains a segment: generation 2 gives
// "<site>/mc-versions/gen2/version_manifest.json".
std::string manifest_url(const std::optional<std::uint32_t>& intermediary_generation) {
    if (intermediary_generation)
        return fmt::format("{}/mc-versions/gen{}/version_manifest.json", settings().site_url, *intermediary_generation);
    return settings().site_url + "/mc-versions/version_manifest.json";
}

VersionManifest fetch_versions(const std::optional<std::uint32_t>& intermediary_generation) {
    return get_json<VersionManifest>(manifest_url(intermediary_generation));
}

VersionDetails fetch_version_details(const MinecraftVersion& minecraft_version) {
    return get_json<VersionDetails>(minecraft_version.details);
}

// The details are fetched again on each call. A side that the details lack throws a translated
// error naming "server" or "client".
VersionDownload fetch_version_download(const MinecraftVersion& minecraft_version, bool for_server) {
    VersionDetails details = fetch_version_details(minecraft_version);
    const auto& download = for_server ? details.downloads.server : details.downloads.client;
    if (!download) {
        throw errors::InstallerError::from(
            i18n::translate("manifest.error.no_download_for_version", {{"side", for_server ? "server" : "client"}}));
    }
    return *download;
}

// Returns the first library whose colon-separated name has "lwjgl" as its second part, with that
// name's third part as the version. "org.lwjgl:lwjgl:3.3.1" gives "3.3.1". The URL comes from
// `artifact.url` and is "" when that is absent. Malformed entries are skipped, not refused.
std::optional<std::pair<std::string, std::string>> find_lwjgl_in(const Json& launch_json) {
    if (!launch_json.is_object()) return std::nullopt;
    auto libraries = launch_json.find("libraries");
    if (libraries == launch_json.end() || !libraries->is_array()) return std::nullopt;
    for (const Json& entry : *libraries) {
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        auto parts = text::split(name->get_ref<const std::string&>(), ':');
        // A name without a version part cannot tell which LWJGL it is; it is passed over.
        if (parts.size() < 3 || parts[1] != "lwjgl") continue;
        std::string url;
        auto artifact = entry.find("artifact");
        if (artifact != entry.end() && artifact->is_object()) {
            auto artifact_url = artifact->find("url");
            if (artifact_url != artifact->end() && artifact_url->is_string()) url = artifact_url->get<std::string>();
        }
        return std::pair{std::move(url), std::string(parts[2])};
    }
    return std::nullopt;
}

std::pair<std::string, std::string> find_lwjgl_url_version(const MinecraftVersion& minecraft_version) {
    Json launch_json = get_json<Json>(minecraft_version.url);
    if (auto found = find_lwjgl_in(launch_json)) return *found;
    throw errors::InstallerError::from(
        i18n::translate("manifest.error.no_lwjgl", {{"mc_version", text::escaped(minecraft_version.id)}}));
}

// Without a generation, this makes a network call for the stable one. Version "1.20.1" with
// generation 2 gives "1.20.1-gen2".
std::string vanilla_profile_name(const std::string& version,
                                 const std::optional<std::uint32_t>& intermediary_generation) {
    std::uint32_t generation = intermediary_generation
                                   ? *intermediary_generation
                                   : meta::fetch_intermediary_generations().stableIntermediaryGeneration;
    return fmt::format("{}-gen{}", version, generation);
}

// Fetches the launch JSON as charset-decoded text and parses it with `json_io::parse` directly. It
// replaces the document's "id" with the profile name and returns that name with the document
// serialised again. The profile name is built only after the fetch and parse, so it may make its
// own fetch second.
std::pair<std::string, std::string> fetch_launch_json(const MinecraftVersion& minecraft_version,
                                                      const std::optional<std::uint32_t>& intermediary_generation) {
    std::string text = get_text_client(CLIENT.get(), minecraft_version.url);
    Json launch_json;
    try {
        launch_json = json_io::parse(text);
    } catch (const json_io::ParseError& e) {
        // The body goes into a message people read: no control characters from the network.
        throw errors::InstallerError(e.what() + std::string(": ") + text::strip_control_chars(text));
    }
    if (!launch_json.is_object())
        throw errors::InstallerError::from(i18n::translate("manifest.error.fetching_launch_json"));
    std::string name = vanilla_profile_name(minecraft_version.id, intermediary_generation);
    launch_json["id"] = name;
    return {std::move(name), launch_json.dump()};
}

}  // namespace net::manifest

namespace net {

// A non-string fails as a wrong type; a string that `parse_rfc3339` refuses fails as an invalid
// value, quoting the string.
manifest::UtcTime JsonDecoder<manifest::UtcTime>::decode(const Json& value, const std::string& path) {
    if (!value.is_string()) throw_invalid_type(value, "an RFC 3339 date-time", path);
    auto parsed = manifest::parse_rfc3339(value.get_ref<const std::string&>());
    if (!parsed)
        throw DecodeError(
            fmt::format("invalid value: {}, expected an RFC 3339 date-time at {}", describe_json(value), path));
    return *parsed;
}

// All seven names are required. In the array form these are positions 0 to 6 in this order.
manifest::LatestVersions JsonDecoder<manifest::LatestVersions>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct LatestVersions",
                   {"old_alpha", "classic_server", "alpha_server", "old_beta", "snapshot", "release", "pending"});
    return {r.required<std::string>(0), r.required<std::string>(1), r.required<std::string>(2),
            r.required<std::string>(3), r.required<std::string>(4), r.required<std::string>(5),
            r.required<std::string>(6)};
}

manifest::MinecraftVersion JsonDecoder<manifest::MinecraftVersion>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct MinecraftVersion", {"id", "type", "url", "releaseTime", "details"});
    return {r.required<std::string>(0), r.required<std::string>(1), r.required<std::string>(2),
            r.required<manifest::UtcTime>(3), r.required<std::string>(4)};
}

manifest::VersionManifest JsonDecoder<manifest::VersionManifest>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct VersionManifest", {"latest", "versions"});
    return {r.required<manifest::LatestVersions>(0), r.required<std::vector<manifest::MinecraftVersion>>(1)};
}

// The size is read as u32, so a negative size or one past 4294967295 fails the decoding.
manifest::VersionDownload JsonDecoder<manifest::VersionDownload>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct VersionDownload", {"sha1", "size", "url"});
    return {r.required<std::string>(0), r.required<std::uint32_t>(1), r.required<std::string>(2)};
}

// Both sides are optional: missing or null gives none, and `fetch_version_download` refuses the
// side only when it is asked for.
manifest::VersionDownloads JsonDecoder<manifest::VersionDownloads>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct VersionDownloads", {"client", "server"});
    return {r.optional<manifest::VersionDownload>(0), r.optional<manifest::VersionDownload>(1)};
}

// "libraries" is kept as an undecoded `Json` value, and only its presence is optional.
manifest::VersionDetails JsonDecoder<manifest::VersionDetails>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct VersionDetails", {"libraries", "normalizedVersion", "downloads"});
    return {r.optional<Json>(0), r.required<std::string>(1), r.required<manifest::VersionDownloads>(2)};
}

}  // namespace net
