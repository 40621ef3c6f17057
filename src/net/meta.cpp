/*
 * Builds addresses on the metadata service from `settings().meta_url`, the `versions_path` prefix
 * and a list name or encoded versions, fetches them through `get_json`, and decodes them with the
 * record decoders at the end. `fetch_launch_json` chains the rest. It fetches the loader
 * description and insists on a text "id". It then points "inheritsFrom" at the vanilla profile
 * name, which may itself fetch the generations. Finally it fetches the profile libraries and hands
 * them, with the Maven releases address, to `rewrite_libraries`. The family helpers map every
 * value other than Fabric to the Quilt words.
 */
#include "net/meta.hpp"

#include <fmt/format.h>

#include "i18n.hpp"
#include "net/encoding.hpp"
#include "net/manifest.hpp"
#include "text.hpp"

namespace net::meta {

namespace {
// Library names starting with either of the first two are renamed by swapping that prefix for the
// third, e.g. "net.fabricmc:intermediary:1.20.1" becomes
// "net.valdrunmc:torvane-intermediary:1.20.1".
constexpr std::string_view FABRIC_INTERMEDIARY = "net.fabricmc:intermediary";
constexpr std::string_view QUILT_HASHED = "org.quiltmc:hashed";
constexpr std::string_view TORVANE_INTERMEDIARY = "net.valdrunmc:torvane-intermediary";

// Replaces every occurrence, not only the first; the search resumes after the inserted text, so a
// `to` that contains `from` is never replaced again.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
    std::size_t pos = 0;
    while ((pos = text.find(from, pos)) != std::string::npos) {
        text.replace(pos, from.size(), to);
        pos += to.size();
    }
    return text;
}

}  // namespace

// Only Fabric is tested: any other value takes the Quilt text in all three helpers.
std::string_view display_text(LoaderType type) { return type == LoaderType::Fabric ? "Fabric" : "Quilt"; }
std::string_view loader_word(LoaderType type) { return type == LoaderType::Fabric ? "fabric" : "quilt"; }
std::string_view list_word(LoaderType type) { return type == LoaderType::Fabric ? "fabric-loader" : "quilt-loader"; }

// The word is lowered once and compared with each family's loader word in `LOADER_TYPES` order:
// "FaBrIc" gives Fabric, "forge" gives none.
std::optional<LoaderType> loader_type_from_word(std::string_view word) {
    const std::string lowered = text::ascii_lower(word);
    for (LoaderType type : LOADER_TYPES)
        if (loader_word(type) == lowered) return type;
    return std::nullopt;
}

// Reads only the version text, never `stable`: "0.15.0-beta.1" is unstable, while
// "0.14.21+build.1" counts as stable.
bool LoaderVersion::is_stable() const { return version.find('-') == std::string::npos; }

// Only the generation's presence matters: 0 still gives "/v3/versions/gen0/", and 3 gives
// "/v3/versions/gen3/".
std::string versions_path(const std::optional<std::uint32_t>& intermediary_generation) {
    if (intermediary_generation) return fmt::format("/v3/versions/gen{}/", *intermediary_generation);
    return "/v3/versions/";
}

std::map<LoaderType, std::vector<LoaderVersion>> fetch_loader_versions(
    const std::optional<std::uint32_t>& intermediary_generation) {
    std::map<LoaderType, std::vector<LoaderVersion>> lists;
    // `lists` is returned only when both fetches succeed; an exception from the Quilt fetch drops
    // the Fabric list already fetched.
    for (LoaderType type : LOADER_TYPES) lists[type] = fetch_loader_versions_type(intermediary_generation, type);
    return lists;
}

std::vector<LoaderVersion> fetch_loader_versions_type(const std::optional<std::uint32_t>& intermediary_generation,
                                                      LoaderType loader_type) {
    // The list word is appended as it stands, e.g. "<meta_url>/v3/versions/gen2/quilt-loader".
    std::string url =
        settings().meta_url + versions_path(intermediary_generation) + std::string(list_word(loader_type));
    return get_json<std::vector<LoaderVersion>>(url);
}

std::unordered_map<std::string, IntermediaryVersion> fetch_intermediary_versions(
    const std::optional<std::uint32_t>& intermediary_generation) {
    std::string url = settings().meta_url + versions_path(intermediary_generation) + "intermediary";
    auto list = get_json<std::vector<IntermediaryVersion>>(url);
    std::unordered_map<std::string, IntermediaryVersion> map;
    map.reserve(list.size());
    for (auto& version : list) {
        // The key is copied out before `version` itself is moved into the map.
        std::string key = version.version;
        map.insert_or_assign(std::move(key), std::move(version));
    }
    return map;
}

IntermediaryGenerations fetch_intermediary_generations() {
    return get_json<IntermediaryGenerations>(settings().meta_url + "/v3/versions/intermediary_generations");
}

std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::optional<std::uint32_t>& intermediary_generation,
                                                        const std::string& game_version) {
    // Encoding the game version as one segment keeps a "/" or a space in it from changing the
    // path.
    std::string url =
        settings().meta_url + versions_path(intermediary_generation) + "libraries/" + encode_path_segment(game_version);
    return get_json<std::vector<ProfileJsonLibrary>>(url);
}

std::string launch_json_url(const IntermediaryVersion& intermediary_version, LoaderType loader_type,
                            const LoaderVersion& loader_version,
                            const std::optional<std::uint32_t>& intermediary_generation, bool for_server) {
    // For example Fabric, intermediary "1.20.1", loader "0.15.0", no generation and `for_server`
    // give "<meta_url>/v3/versions/fabric-loader/1.20.1/0.15.0/server/json".
    return fmt::format("{}{}{}-loader/{}/{}/{}/json", settings().meta_url, versions_path(intermediary_generation),
                       loader_word(loader_type), encode_path_segment(intermediary_version.version),
                       encode_path_segment(loader_version.version), for_server ? "server" : "profile");
}

std::optional<std::vector<std::string>> jvm_arguments(const Json& launch_json) {
    // A "jvm" array with no text elements gives an empty list, not none.
    if (!launch_json.is_object()) return std::nullopt;
    auto arguments = launch_json.find("arguments");
    if (arguments == launch_json.end() || !arguments->is_object()) return std::nullopt;
    auto jvm = arguments->find("jvm");
    if (jvm == arguments->end() || !jvm->is_array()) return std::nullopt;
    // Launchers read each JVM argument as a text and refuse anything else.
    std::vector<std::string> texts;
    for (const auto& argument : *jvm)
        if (argument.is_string()) texts.push_back(argument.get<std::string>());
    return texts;
}

void rewrite_libraries(Json& launch_json, const std::vector<ProfileJsonLibrary>& profile_libraries,
                       const std::string& releases_url) {
    if (!launch_json.is_object()) return;
    Json& libraries = launch_json["libraries"];  // added as null at the end when missing
    // A "libraries" value that exists but is not an array also ends here, so the profile libraries
    // are not appended either.
    if (!libraries.is_array()) return;
    for (Json& entry : libraries) {
        // Entries that are not objects, or have no text name, are outside what the service
        // sends; they pass through untouched.
        if (!entry.is_object()) continue;
        auto name = entry.find("name");
        if (name == entry.end() || !name->is_string()) continue;
        const std::string old_name = name->get<std::string>();
        std::string_view prefix;
        // rfind at position 0 is a starts-with test; the Fabric prefix is tried first, and
        // `replace_all` swaps every occurrence of the matched prefix in the name.
        if (old_name.rfind(FABRIC_INTERMEDIARY, 0) == 0)
            prefix = FABRIC_INTERMEDIARY;
        else if (old_name.rfind(QUILT_HASHED, 0) == 0)
            prefix = QUILT_HASHED;
        else
            continue;
        entry["name"] = replace_all(old_name, prefix, TORVANE_INTERMEDIARY);
        // Any existing "url" is overwritten; the entry's other members stay.
        entry["url"] = releases_url;
    }
    // Appended after the renaming loop, so the added entries are never renamed even when their
    // names start with a matched prefix.
    for (const ProfileJsonLibrary& library : profile_libraries) {
        Json added = Json::object();
        added["name"] = library.name;
        added["url"] = library.url;
        libraries.push_back(std::move(added));
    }
}

std::pair<std::string, Json> fetch_launch_json(const IntermediaryVersion& intermediary_version, LoaderType loader_type,
                                               const LoaderVersion& loader_version,
                                               const std::optional<std::uint32_t>& intermediary_generation,
                                               bool for_server) {
    std::string url =
        launch_json_url(intermediary_version, loader_type, loader_version, intermediary_generation, for_server);
    Json launch_json = get_json<Json>(url);
    auto id = launch_json.is_object() ? launch_json.find("id") : launch_json.end();
    if (!launch_json.is_object() || id == launch_json.end() || !id->is_string())
        throw errors::InstallerError::from(i18n::translate("meta.error.launch_json_no_id"));
    std::string profile_id = id->get<std::string>();

    // Sets or replaces "inheritsFrom". Without a generation, `vanilla_profile_name` fetches the
    // generations first, so a failure there ends the call before the libraries are fetched.
    launch_json["inheritsFrom"] = manifest::vanilla_profile_name(intermediary_version.version, intermediary_generation);
    auto profile_libraries = fetch_profile_libraries(intermediary_generation, intermediary_version.version);
    rewrite_libraries(launch_json, profile_libraries, settings().maven_releases_url());
    return {std::move(profile_id), std::move(launch_json)};
}

}  // namespace net::meta

namespace net {

// Each `required` index names the field at that position in the list, and the results are given in
// the struct's member order.
meta::LoaderVersion JsonDecoder<meta::LoaderVersion>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct LoaderVersion", {"version", "stable", "maven", "separator", "build"});
    return {r.required<std::string>(0), r.required<bool>(1), r.required<std::string>(2), r.required<std::string>(3),
            r.required<std::int32_t>(4)};
}

meta::IntermediaryVersion JsonDecoder<meta::IntermediaryVersion>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct IntermediaryVersion", {"version", "stable", "maven"});
    return {r.required<std::string>(0), r.required<bool>(1), r.required<std::string>(2)};
}

meta::IntermediaryGenerations JsonDecoder<meta::IntermediaryGenerations>::decode(const Json& value,
                                                                                 const std::string& path) {
    RecordReader r(value, path, "struct IntermediaryGenerations",
                   {"latestIntermediaryGeneration", "stableIntermediaryGeneration"});
    return {r.required<std::uint32_t>(0), r.required<std::uint32_t>(1)};
}

meta::ProfileJsonLibrary JsonDecoder<meta::ProfileJsonLibrary>::decode(const Json& value, const std::string& path) {
    RecordReader r(value, path, "struct ProfileJsonLibrary", {"name", "url"});
    return {r.required<std::string>(0), r.required<std::string>(1)};
}

}  // namespace net
