/*
 * Appends the artifact unchanged to `settings().maven_url` and one of two fixed paths: the version
 * lookup is decoded as a `MavenVersion`, while the file address from `latest_release_address` is
 * either read whole through the shared client or written to a file by `download_file`.
 */
#include "net/maven.hpp"

namespace net::maven {

MavenVersion get_latest_version(const std::string& artifact) {
    return get_json<MavenVersion>(settings().maven_url + std::string(LATEST_VERSION_PATH) + artifact);
}

std::string latest_release_address(std::string_view artifact) {
    return settings().maven_url + std::string(LATEST_FILE_PATH) + std::string(artifact);
}

Bytes get_latest_release_file(const std::string& artifact) {
    return get_bytes_client(CLIENT.get(), latest_release_address(artifact));
}

void download_latest_release(const std::string& artifact, const std::filesystem::path& destination) {
    download_file(latest_release_address(artifact), destination);
}

}  // namespace net::maven

namespace net {

maven::MavenVersion JsonDecoder<maven::MavenVersion>::decode(const Json& value, const std::string& path) {
    // Each `required` index names the field at that position here: 0 is "isSnapshot", 1 is
    // "version".
    RecordReader r(value, path, "struct MavenVersion", {"isSnapshot", "version"});
    return {r.required<bool>(0), r.required<std::string>(1)};
}

}  // namespace net
