#include "net/meta.hpp"

namespace net::meta {
namespace {
[[noreturn]] void todo() { throw errors::InstallerError("not implemented"); }
}  // namespace
std::string_view display_text(LoaderType) { todo(); }
std::string_view loader_word(LoaderType) { todo(); }
std::string_view list_word(LoaderType) { todo(); }
std::optional<LoaderType> loader_type_from_word(std::string_view) { todo(); }
bool LoaderVersion::is_stable() const { todo(); }
std::string versions_path(const std::optional<std::uint32_t>&) { todo(); }
std::map<LoaderType, std::vector<LoaderVersion>> fetch_loader_versions(const std::optional<std::uint32_t>&) { todo(); }
std::vector<LoaderVersion> fetch_loader_versions_type(const std::optional<std::uint32_t>&, const LoaderType&) { todo(); }
std::unordered_map<std::string, IntermediaryVersion> fetch_intermediary_versions(const std::optional<std::uint32_t>&) {
    todo();
}
IntermediaryGenerations fetch_intermediary_generations() { todo(); }
std::vector<ProfileJsonLibrary> fetch_profile_libraries(const std::optional<std::uint32_t>&, const std::string&) {
    todo();
}
std::string launch_json_url(const IntermediaryVersion&, LoaderType, const LoaderVersion&,
                            const std::optional<std::uint32_t>&, bool) {
    todo();
}
void rewrite_libraries(Json&, const std::vector<ProfileJsonLibrary>&, const std::string&) { todo(); }
std::pair<std::string, Json> fetch_launch_json(const IntermediaryVersion&, const LoaderType&, const LoaderVersion&,
                                               const std::optional<std::uint32_t>&, bool) {
    todo();
}
}  // namespace net::meta
