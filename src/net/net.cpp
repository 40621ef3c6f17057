#include "net/net.hpp"

namespace net {
namespace {
[[noreturn]] void todo() { throw errors::InstallerError("not implemented"); }
}  // namespace
SharedClient CLIENT;
Settings settings() { todo(); }
void override_settings(std::optional<Settings>) { todo(); }
struct Client::Impl {};
Client::Client(ClientSettings) {}
Client::~Client() = default;
Response Client::get(std::string_view) { todo(); }
ClientSettings Client::client_settings() const { todo(); }
void Client::set_client_settings(const ClientSettings&) { todo(); }
Client& SharedClient::get() { todo(); }
std::string strip_control_chars(std::string_view) { todo(); }
std::string encode_path_segment(std::string_view) { todo(); }
std::optional<std::string> encoding_for_label(std::string_view) { todo(); }
std::string decode_text(std::string_view, std::string_view) { todo(); }
std::string describe_json(const Json&) { todo(); }
void throw_invalid_type(const Json&, std::string_view, const std::string&) { todo(); }
std::string JsonDecoder<std::string>::decode(const Json&, const std::string&) { todo(); }
bool JsonDecoder<bool>::decode(const Json&, const std::string&) { todo(); }
std::int32_t JsonDecoder<std::int32_t>::decode(const Json&, const std::string&) { todo(); }
std::uint32_t JsonDecoder<std::uint32_t>::decode(const Json&, const std::string&) { todo(); }
RecordReader::RecordReader(const Json& value, std::string, std::string_view, std::initializer_list<std::string_view>)
    : value_(value) {
    todo();
}
const Json* RecordReader::find(std::size_t, bool) const { todo(); }
std::string RecordReader::field_path(std::size_t) const { todo(); }
Json parse_json_body(std::string_view, bool) { todo(); }
std::string get_text_client(Client&, std::string_view) { todo(); }
Bytes get_bytes_client(Client&, std::string_view) { todo(); }
void download_file(std::string_view, const std::filesystem::path&) { todo(); }
void download_files(Client&, const std::vector<DownloadItem>&, const std::function<void(std::size_t)>&,
                    const std::atomic<bool>*) {
    todo();
}
}  // namespace net
