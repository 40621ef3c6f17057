#include "net/maven.hpp"

namespace net::maven {
namespace {
[[noreturn]] void todo() { throw errors::InstallerError("not implemented"); }
}  // namespace
MavenVersion get_latest_version(const std::string&) { todo(); }
Bytes get_latest_release_file(const std::string&) { todo(); }
void download_latest_release(const std::string&, const std::filesystem::path&) { todo(); }
}  // namespace net::maven
