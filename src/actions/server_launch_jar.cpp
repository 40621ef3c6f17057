// The launch archive of a dedicated server, and reading one manifest attribute back.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <nlohmann/json.hpp>
#include <optional>
#include <system_error>

#include "actions/server.hpp"
#include "actions/zip_archive.hpp"
#include "assets.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "net/encoding.hpp"
#include "text.hpp"

namespace actions::server {
namespace {

constexpr std::string_view MANIFEST_ENTRY = "META-INF/MANIFEST.MF";
constexpr std::size_t MANIFEST_LINE_BYTES = 72;
// An entry is read into memory only up to this size: an archive may say that its manifest
// inflates to gigabytes.
constexpr std::size_t MAX_ENTRY_BYTES = std::size_t{1} << 20;

/// An entry opened for reading.
class EntryReader {
public:
    EntryReader(const ZipArchive& archive, zip_uint64_t index) : file_(zip_fopen_index(archive.get(), index, 0)) {
        if (!file_) throw archive.failure();
    }
    EntryReader(const EntryReader&) = delete;
    EntryReader& operator=(const EntryReader&) = delete;
    ~EntryReader() { zip_fclose(file_); }

    /// The whole entry; throws when it is larger than `MAX_ENTRY_BYTES`, naming `archive_name`
    /// and `entry_name`.
    std::string read_all(std::string_view archive_name, std::string_view entry_name) {
        std::string out;
        char buffer[8192];
        for (;;) {
            zip_int64_t n = zip_fread(file_, buffer, sizeof buffer);
            if (n < 0) throw errors::InstallerError(zip_file_strerror(file_));
            if (n == 0) return out;
            if (out.size() + static_cast<std::size_t>(n) > MAX_ENTRY_BYTES)
                throw errors::InstallerError(fmt::format("{}: the entry {} is larger than {} bytes", archive_name,
                                                         text::quoted(entry_name), MAX_ENTRY_BYTES));
            out.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    zip_file_t* file_;
};

ZipArchive open_embedded_launcher() {
    zip_error_t error;
    zip_error_init(&error);
    zip_source_t* source = zip_source_buffer_create(SERVER_LAUNCHER_JAR.data(), SERVER_LAUNCHER_JAR.size(), 0, &error);
    zip_t* archive = source ? zip_open_from_source(source, ZIP_RDONLY, &error) : nullptr;
    if (!archive) {
        if (source) zip_source_free(source);
        std::string text = zip_error_strerror(&error);
        zip_error_fini(&error);
        throw errors::InstallerError::from(errors::ZipError{std::move(text)});
    }
    zip_error_fini(&error);
    return ZipArchive(archive);
}

std::string read_utf8_entry(const ZipArchive& archive, zip_uint64_t index, std::string_view archive_name) {
    const char* name = zip_get_name(archive.get(), index, ZIP_FL_ENC_RAW);
    std::string text = EntryReader(archive, index).read_all(archive_name, name ? name : "");
    if (!text::is_valid_utf8(text)) throw errors::InstallerError("stream did not contain valid UTF-8");
    return text;
}

/// Bytes of the UTF-8 character that starts with `lead` (1 for a stray byte).
std::size_t utf8_length(unsigned char lead) {
    if ((lead & 0xE0) == 0xC0) return 2;
    if ((lead & 0xF0) == 0xE0) return 3;
    if ((lead & 0xF8) == 0xF0) return 4;
    return 1;
}

errors::InstallerError refused(std::string_view what, std::string_view value, std::string_view reason) {
    return errors::InstallerError(
        fmt::format("Cannot write the server launch archive: the {} {} {}", what, text::quoted(value), reason));
}

void check_line_value(std::string_view what, std::string_view value) {
    // A control character (CR and LF among them) would end or corrupt a manifest or properties line.
    if (text::has_control(value)) throw refused(what, value, "holds a line break or control character");
}

/// `path` relative to `base`, "/" between components, when it lies inside `base` (judged by
/// its components, as the paths are already canonical).
std::optional<std::string> relative_inside(const std::filesystem::path& path, const std::filesystem::path& base) {
    auto p = path.begin();
    for (const auto& component : base) {
        if (component.empty()) continue;  // a trailing separator
        while (p != path.end() && p->empty()) ++p;
        if (p == path.end() || *p != component) return std::nullopt;
        ++p;
    }
    std::string out;
    for (; p != path.end(); ++p) {
        if (p->empty() || *p == ".") continue;
        if (*p == "..") return std::nullopt;  // climbs back out
        if (!out.empty()) out += '/';
        out += p->string();
    }
    if (out.empty()) return std::nullopt;
    for (auto& ch : out)
        if (ch == '\\') ch = '/';
    return out;
}

/// `path` relative to the server directory, "/" between components, on one line.
std::string relative_path(const std::filesystem::path& path, const std::filesystem::path& server_dir) {
    auto relative = relative_inside(path, server_dir);
    if (!relative) throw refused("path", path.string(), "is not inside the server directory");
    check_line_value("path", *relative);
    return *relative;
}

/// The class path entry of `path`: relative to the server directory, one manifest word.
std::string class_path_entry(const std::filesystem::path& path, const std::filesystem::path& server_dir) {
    // Class-Path entries are relative URLs separated by spaces: a space (or "%") inside a
    // folder name is percent-encoded, and a ":" in the first segment would read as a scheme.
    std::string entry = net::encode_path(relative_path(path, server_dir));
    if (entry.substr(0, entry.find('/')).find(':') != std::string::npos) entry.insert(0, "./");
    return entry;
}

/// The process's local time for 1980-01-01 00:00:00: libzip stores modification times as DOS
/// date and time in local time, so this is what makes the stored fields read 1980-01-01 00:00.
std::time_t dos_epoch() {
    std::tm tm{};
    tm.tm_year = 80;
    tm.tm_mon = 0;
    tm.tm_mday = 1;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

/// Adds a new entry from `content` (which must outlive the archive's close): deflated at
/// level 6, dated 1980-01-01 00:00:00, a regular file with permissions 0644.
void add_new_entry(ZipArchive& archive, const char* name, const std::string& content) {
    zip_source_t* source = zip_source_buffer(archive.get(), content.data(), content.size(), 0);
    if (!source) throw archive.failure();
    zip_int64_t index = zip_file_add(archive.get(), name, source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
        zip_source_free(source);
        throw archive.failure();
    }
    auto i = static_cast<zip_uint64_t>(index);
    if (zip_set_file_compression(archive.get(), i, ZIP_CM_DEFLATE, 6) != 0 ||
        zip_file_set_mtime(archive.get(), i, dos_epoch(), 0) != 0 ||
        zip_file_set_external_attributes(archive.get(), i, 0, ZIP_OPSYS_UNIX, (S_IFREG | 0644u) << 16) != 0)
        throw archive.failure();
}

/// Copies entry `index` of `from` into `to` as it is stored: compressed bytes, CRC, sizes,
/// time and attributes are taken over, nothing is recompressed.
void copy_entry(ZipArchive& to, const ZipArchive& from, zip_uint64_t index, const char* name) {
    zip_stat_t st;
    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_stat_index(from.get(), index, 0, &st) != 0 ||
        zip_file_get_external_attributes(from.get(), index, 0, &opsys, &attributes) != 0)
        throw from.failure();
    zip_source_t* source = zip_source_zip(to.get(), from.get(), index, ZIP_FL_COMPRESSED, 0, -1);
    if (!source) throw to.failure();
    zip_int64_t added = zip_file_add(to.get(), name, source, ZIP_FL_ENC_GUESS);
    if (added < 0) {
        zip_source_free(source);
        throw to.failure();
    }
    auto i = static_cast<zip_uint64_t>(added);
    // libzip takes an empty entry (a directory) as new data: without these it would get the
    // current time and no attributes. A stored entry would also be deflated on the way out.
    if (zip_file_set_mtime(to.get(), i, st.mtime, 0) != 0 ||
        zip_file_set_external_attributes(to.get(), i, 0, opsys, attributes) != 0)
        throw to.failure();
    if ((st.valid & ZIP_STAT_COMP_METHOD) && st.comp_method == ZIP_CM_STORE &&
        zip_set_file_compression(to.get(), i, ZIP_CM_STORE, 0) != 0)
        throw to.failure();
}

/// The "Minecraft-Version" line with its line ends. The line ends in CR and is closed by an
/// empty line (CR CR LF). When the CR lands as the line's 72nd byte, wrapping would put a
/// continuation break after it, which a manifest reader takes for a stray line after the
/// main section; the CR is a line end, not content, so no break follows it there.
std::string version_line(std::string_view id) {
    std::string text = fmt::format("Minecraft-Version: {}\r", id);
    std::string wrapped = wrap_manifest_line(text);
    constexpr std::string_view trailing_break = "\r\r\n ";
    if (wrapped.size() >= trailing_break.size() &&
        std::string_view(wrapped).substr(wrapped.size() - trailing_break.size()) == trailing_break)
        wrapped.resize(wrapped.size() - 3);
    return wrapped + "\r\n";
}

}  // namespace

std::string wrap_manifest_line(std::string_view line) {
    std::string out;
    out.reserve(line.size() + line.size() / 35 + 4);
    std::size_t on_line = 0;
    auto line_break = [&] {
        bool after_space = !out.empty() && out.back() == ' ';
        out += "\r\n ";
        on_line = 1;
        if (after_space) {
            out += ' ';
            on_line = 2;
        }
    };
    for (std::size_t i = 0; i < line.size();) {
        std::size_t length = std::min(utf8_length(static_cast<unsigned char>(line[i])), line.size() - i);
        if (on_line + length > MANIFEST_LINE_BYTES) line_break();
        out.append(line.substr(i, length));
        on_line += length;
        i += length;
        if (on_line == MANIFEST_LINE_BYTES) line_break();
    }
    return out;
}

namespace {

// Copies every entry of the launcher but its manifest, whose index it returns.
std::optional<zip_uint64_t> copy_launcher_entries(ZipArchive& archive, const ZipArchive& launcher) {
    zip_int64_t count = zip_get_num_entries(launcher.get(), 0);
    if (count < 0) throw launcher.failure();
    std::optional<zip_uint64_t> manifest_index;
    for (zip_uint64_t i = 0; i < static_cast<zip_uint64_t>(count); ++i) {
        const char* name = zip_get_name(launcher.get(), i, ZIP_FL_ENC_RAW);
        if (!name) throw launcher.failure();
        if (std::filesystem::path(name) == std::filesystem::path(MANIFEST_ENTRY)) {
            manifest_index = i;
            continue;
        }
        copy_entry(archive, launcher, i, name);
    }
    return manifest_index;
}

// The manifest's first lines: with Zelk the launcher's own manifest without its closing
// empty line (its lines stay as they are), else a new one naming `launcher_main_class`.
std::string manifest_head(const ZipArchive& launcher, std::optional<zip_uint64_t> manifest_index, bool with_zelk,
                          std::string_view launcher_main_class) {
    if (!with_zelk)
        return fmt::format("Manifest-Version: 1.0\r\n{}\r\n",
                           wrap_manifest_line(fmt::format("Main-Class: {}", launcher_main_class)));
    if (!manifest_index) throw zip_failure_from_code(ZIP_ER_NOENT);
    std::string head = read_utf8_entry(launcher, *manifest_index, "the server launcher");
    std::string manifest;
    manifest.reserve(head.size());
    for (std::size_t i = 0; i < head.size();) {
        if (head.compare(i, 3, "\n\r\n") == 0) {
            manifest += '\n';
            i += 3;
        } else {
            manifest += head[i++];
        }
    }
    return manifest;
}

// "Class-Path: " and the entries, one space between them.
std::string class_path_line(const std::vector<std::string>& class_path) {
    // "Class-Path:" alone is a header without its ": " separator, which Java refuses to read.
    if (class_path.empty()) return "Class-Path: ";
    std::string line = "Class-Path: ";
    for (const auto& entry : class_path) line += entry + " ";
    return std::string(text::trim_end(line));
}

// "valdrun-args.json": where the Zelk archive is, the class the launcher starts and the JVM
// arguments.
std::string launch_arguments_json(const std::string& zelk_jar, std::string_view launcher_main_class,
                                  std::vector<std::string> jvm_args) {
    nlohmann::ordered_json json;
    json["zelk_jar"] = zelk_jar;
    json["main_class"] = std::string(launcher_main_class);
    json["jvm_args"] = std::move(jvm_args);
    try {
        return json.dump();
    } catch (const nlohmann::json::exception& e) {
        throw errors::InstallerError::from(e);
    }
}

// What goes into a launch archive, every value checked.
struct LaunchArchive {
    std::string_view game_version;
    std::optional<std::string_view> loader_main_class{};  ///< Fabric only: the properties entry
    std::string_view launcher_main_class;
    std::vector<std::string> class_path{};  ///< encoded entries
    std::optional<std::string> zelk_jar{};  ///< relative to the server directory
    std::vector<std::string> jvm_args;
};

// The archive made of `contents`, completed in memory.
std::string archive_bytes(LaunchArchive contents) {
    ZipArchive launcher = open_embedded_launcher();
    ZipMemory memory;
    ZipArchive archive(memory.open_archive());
    const std::optional<zip_uint64_t> manifest_index = copy_launcher_entries(archive, launcher);

    // The new entries' bytes must stay alive until the archive is closed.
    std::string manifest =
        manifest_head(launcher, manifest_index, contents.zelk_jar.has_value(), contents.launcher_main_class);
    std::string args_json;
    std::string properties;

    if (contents.zelk_jar) {
        args_json =
            launch_arguments_json(*contents.zelk_jar, contents.launcher_main_class, std::move(contents.jvm_args));
        add_new_entry(archive, "valdrun-args.json", args_json);
    }

    manifest += wrap_manifest_line(class_path_line(contents.class_path)) + "\r\n";
    manifest += version_line(contents.game_version);
    add_new_entry(archive, "META-INF/MANIFEST.MF", manifest);

    if (contents.loader_main_class) {
        // Written as given, without properties escaping.
        properties = fmt::format("launch.mainClass={}\n", *contents.loader_main_class);
        add_new_entry(archive, "fabric-server-launch.properties", properties);
    }

    archive.close();
    return memory.bytes();
}

}  // namespace

void create_launch_jar(const net::manifest::MinecraftVersion& minecraft_version,
                       const std::filesystem::path& server_dir, net::meta::LoaderType loader_type,
                       std::string_view loader_main_class, std::string_view launcher_main_class,
                       const std::vector<std::filesystem::path>& downloaded_paths,
                       const std::optional<std::filesystem::path>& zelk_destination,
                       std::vector<std::string> jvm_args) {
    const bool fabric = loader_type == net::meta::LoaderType::Fabric;

    // Everything that becomes a manifest or properties line is checked before the old archive
    // is touched.
    check_line_value("game version id", minecraft_version.id);
    check_line_value("launcher main class", launcher_main_class);
    if (fabric) check_line_value("loader main class", loader_main_class);
    LaunchArchive contents{.game_version = minecraft_version.id,
                           .launcher_main_class = launcher_main_class,
                           .jvm_args = std::move(jvm_args)};
    if (fabric) contents.loader_main_class = loader_main_class;
    for (const auto& path : downloaded_paths) contents.class_path.push_back(class_path_entry(path, server_dir));
    // The launcher opens this one as a file: it stays a plain path.
    if (zelk_destination) contents.zelk_jar = relative_path(*zelk_destination, server_dir);

    // The archive is written whole beside its place and then renamed over it: a failure or a
    // killed process leaves the old archive as it was.
    const std::filesystem::path path = launch_jar_path(server_dir, loader_type);
    const std::string bytes = archive_bytes(std::move(contents));
    files::Temporary temporary = files::create_temporary_beside(path);
    try {
        files::write_all(temporary.file, bytes, path);
    } catch (...) {
        ::unlink(temporary.path.c_str());
        throw;
    }
    files::replace_with(std::move(temporary), path);
}

std::string read_jar_manifest_attribute(const std::filesystem::path& jar, std::string_view attribute) {
    const std::string prefix = fmt::format("{}: ", attribute);

    // Only a regular file is opened: a FIFO or a device in its place must not block the run.
    int fd = files::open_regular_file(jar).release();
    int open_error = 0;
    zip_t* opened = zip_fdopen(fd, 0, &open_error);
    // libzip's texts ("Not a zip archive") do not say which file they mean.
    const std::string named = jar.string() + ": ";
    if (!opened) {
        ::close(fd);
        throw zip_failure_from_code(open_error, named);
    }
    ZipArchive archive(opened);  // owns the descriptor from here on

    zip_int64_t index = zip_name_locate(archive.get(), std::string(MANIFEST_ENTRY).c_str(), 0);
    if (index < 0) throw archive.failure(named);
    std::string text = read_utf8_entry(archive, static_cast<zip_uint64_t>(index), text::path_text(jar));

    std::string_view rest = text;
    for (;;) {
        auto end = rest.find('\n');
        std::string_view piece = rest.substr(0, end);
        if (piece.substr(0, prefix.size()) == prefix) return std::string(text::trim(piece.substr(prefix.size())));
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 1);
    }
    throw errors::InstallerError(
        i18n::translate("server.error.failed_to_find_manifest_attribute", {{"attribute", std::string(attribute)}}));
}

}  // namespace actions::server
