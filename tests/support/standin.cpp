#include "support/standin.hpp"

#include <stdexcept>

namespace test_support {
namespace {
[[noreturn]] void todo() { throw std::runtime_error("not implemented"); }
}  // namespace
struct StandIn::Impl {};
StandIn::StandIn(std::filesystem::path, int, std::size_t) { todo(); }
StandIn::~StandIn() = default;
int StandIn::port() const { todo(); }
std::string StandIn::base_url() const { todo(); }
std::string StandIn::meta_url() const { todo(); }
std::string StandIn::site_url() const { todo(); }
std::string StandIn::maven_url() const { todo(); }
net::Settings StandIn::settings() const { todo(); }
std::vector<std::string> StandIn::env() const { todo(); }
void StandIn::use_in_process() { todo(); }
void StandIn::set_delay(const std::string&, std::chrono::milliseconds) { todo(); }
void StandIn::set_status(const std::string&, int, std::string, std::string) { todo(); }
void StandIn::set_response(const std::string&, CannedResponse) { todo(); }
void StandIn::put(const std::string&, std::string, std::string) { todo(); }
void StandIn::set_redirect(const std::string&, const std::string&, int) { todo(); }
void StandIn::set_broken_body(const std::string&) { todo(); }
void StandIn::hold(const std::string&, bool) { todo(); }
void StandIn::release(const std::string&) { todo(); }
bool StandIn::wait_for_requests(const std::string&, std::size_t, std::chrono::milliseconds) const { todo(); }
void StandIn::clear_behaviour() { todo(); }
std::size_t StandIn::request_count(const std::string&) const { todo(); }
std::vector<RecordedRequest> StandIn::request_log() const { todo(); }
std::vector<std::string> StandIn::request_paths() const { todo(); }
void StandIn::clear_log() { todo(); }
std::optional<std::string> StandIn::served_body(const std::string&) const { todo(); }
std::string fill_base(const std::string&, const std::string&) { todo(); }
}  // namespace test_support
