// The dedicated server install: Maven paths, the reading of the server launch description, and
// whole installs against the stand-in of the maker's services.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "actions/actions.hpp"
#include "actions/server.hpp"
#include "errors.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "platform/platform.hpp"
#include "support/binary.hpp"
#include "support/fake_server.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

using test_support::lines_of;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using actions::ProgressUpdate;
using actions::server::read_server_launch_description;
using actions::server::split_artifact;
using net::Json;
using net::meta::LoaderType;
using test_support::StandIn;
using test_support::TempDir;

/// The error text of `f`, or none when it does not throw.
template <class F>
std::optional<std::string> error_of(F f) {
    // Only errors::InstallerError is caught. Any other exception escapes and fails the calling
    // test as an unexpected throw. A call that returns normally yields nullopt, which the tests
    // read as "accepted".
    try {
        f();
    } catch (const errors::InstallerError& e) {
        return e.message();
    }
    return std::nullopt;
}

// A coordinate group:artifact:version[:classifier] becomes the group with its dots turned into
// directories, then the artifact, then the version, then the file
// artifact-version[-classifier].jar. For example, "a.b:c:1" gives "a/b/c/1/c-1.jar". The last case
// shows that ".." inside a longer version such as "1..2" is kept; only a whole part that is ".."
// is refused.
TEST(SplitArtifact, MavenLayout) {
    struct Case {
        std::string name, path;
    };
    const std::vector<Case> cases = {
        {"net.fabricmc:fabric-loader:0.16.10", "net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"},
        {"a.b:c:1", "a/b/c/1/c-1.jar"},
        {"org:asm:9.7", "org/asm/9.7/asm-9.7.jar"},
        {"org.lwjgl:lwjgl:3.3.3:natives-linux", "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar"},
        {"a.b:c:1..2", "a/b/c/1..2/c-1..2.jar"},
    };
    for (const auto& c : cases) EXPECT_EQ(split_artifact(c.name), c.path) << c.name;
}

TEST(SplitArtifact, RefusesNamesThatAreNoPathInsideTheRepository) {
    const std::vector<std::string> refused = {
        "",
        "a.b:c",               // too few parts
        "a:b:c:d:e",           // too many
        "a.b:c:",              // empty version
        "a..b:c:1",            // empty group part
        ".a:c:1",              //
        "a.b::1",              // empty artifact
        "a.b:..:1",            // climbs out
        "a.b:c:..",            //
        "a/../../..:c:1",      // a group part holding "/" (and "..")
        "a.b:c/../../x:1",     // "/" in the artifact
        "a.b:c:1/../../../x",  //
        "a.b:c:1\\..\\x",      // "\"
        std::string("a.b:c:1\0x", 9),
        "a.b:c:1\nx",       // control characters
        "a.b:c:1\x7f",      //
        "a.b:c:1\xC2\x85",  // C1 control (NEL)
        "a.b:c:1:..",       // classifier
    };
    // Every refused name must throw a message containing "library name" and no newline. A name
    // carrying "\n" therefore cannot split the error text over several lines.
    for (const auto& name : refused) {
        auto error = error_of([&] { split_artifact(name); });
        ASSERT_TRUE(error) << name;
        EXPECT_NE(error->find("library name"), std::string::npos) << *error;
        EXPECT_EQ(error->find('\n'), std::string::npos) << "the message stays on one line: " << *error;
    }
}

// Two rules are checked here. First, a trailing slash on the repository is not doubled, so the
// first two cases give the same address. Second, each path segment is percent-encoded: a space
// becomes %20, and '%', '?' and '#' become %25, %3F and %23. '+' and '@' stay as they are. Bytes
// outside ASCII are encoded one by one in upper-case hex.
TEST(LibraryAddress, OneSlashBetweenRepositoryAndPathAndEachSegmentEncoded) {
    struct Case {
        std::string repository, name, address;
    } cases[] = {
        {"https://maven.example/releases", "a.b:c:1", "https://maven.example/releases/a/b/c/1/c-1.jar"},
        {"https://maven.example/releases/", "a.b:c:1", "https://maven.example/releases/a/b/c/1/c-1.jar"},
        {"https://maven.example/r", "net.valdrunmc:torvane:1.14 Pre-Release 1",
         "https://maven.example/r/net/valdrunmc/torvane/1.14%20Pre-Release%201/torvane-1.14%20Pre-Release%201.jar"},
        {"https://maven.example/r", "g:a:1.0+build.2:natives@x86",
         "https://maven.example/r/g/a/1.0+build.2/a-1.0+build.2-natives@x86.jar"},
        {"https://maven.example/r", "g:a:100%?#", "https://maven.example/r/g/a/100%25%3F%23/a-100%25%3F%23.jar"},
        {"https://maven.example/r", "g:a:\xc3\xa9", "https://maven.example/r/g/a/%C3%A9/a-%C3%A9.jar"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(actions::server::library_address(c.repository, split_artifact(c.name)), c.address) << c.name;
}

// For Fabric, mainClass becomes the loader's main class and launcherMainClass is ignored; the
// fixed FABRIC_SERVER_LAUNCHER takes its place. Only text items of the jvm list are kept, so the
// rules object and the number 7 drop out. The "game" list is not read into jvm_args.
TEST(ReadServerLaunchDescription, MainClassesArgumentsAndLibraries) {
    const Json fabric = Json::parse(R"({
        "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotServer",
        "launcherMainClass": "ignored.for.Fabric",
        "arguments": {"jvm": ["-Da=1", {"rules": []}, 7, "-Db=2"], "game": ["x"]},
        "libraries": [
            {"name": "net.fabricmc:fabric-loader:0.16.9", "url": "https://a/"},
            {"name": "org.ow2.asm:asm:9.7", "url": "https://b", "sha1": "x"},
            {"name": "net.fabricmc:fabric-loader:0.16.10", "url": "https://a/", "sha1": 5, "size": 3120},
            {"name": "net.fabricmc:fabric-loader-junit:1.0", "url": "https://a/", "size": -1}
        ]})");
    auto plan = read_server_launch_description(fabric, LoaderType::Fabric);
    EXPECT_EQ(plan.loader_main_class, "net.fabricmc.loader.impl.launch.knot.KnotServer");
    EXPECT_EQ(plan.launcher_main_class, actions::server::FABRIC_SERVER_LAUNCHER);
    EXPECT_EQ(plan.jvm_args, (std::vector<std::string>{"-Da=1", "-Db=2"}));
    // All four entries survive, including the older fabric-loader 0.16.9, so reading does not
    // remove repeated artifacts. The empty-looking fields of entry 1 show that a missing size
    // stays none.
    ASSERT_EQ(plan.libraries.size(), 4u);
    // What an entry says of its archive is kept where it is usable: a text SHA-1, a size from 0.
    EXPECT_EQ(plan.libraries[1], (actions::server::ServerLibrary{"org.ow2.asm:asm:9.7", "https://b", "x", {}}));
    // A SHA-1 given as a number is dropped rather than refusing the whole entry. Likewise, the
    // size -1 of entry 3 becomes none below.
    EXPECT_EQ(plan.libraries[2].sha1, std::nullopt);
    EXPECT_EQ(plan.libraries[2].size, 3120u);
    EXPECT_EQ(plan.libraries[3].size, std::nullopt);
    // The later loader entry wins; "fabric-loader-junit" is not the loader.
    EXPECT_EQ(plan.loader_library, "net.fabricmc:fabric-loader:0.16.10");

    // For Quilt the launcher comes from launcherMainClass and the loader main class stays empty. A
    // jvm value that is not an array gives no arguments instead of an error. The quilt-loader
    // entry is not taken as loader_library.
    const Json quilt = Json::parse(R"({
        "launcherMainClass": "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher",
        "arguments": {"jvm": "not an array"},
        "libraries": [{"name": "org.quiltmc:quilt-loader:0.28.0", "url": "https://q/"}]})");
    plan = read_server_launch_description(quilt, LoaderType::Quilt);
    EXPECT_EQ(plan.launcher_main_class, "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher");
    EXPECT_EQ(plan.loader_main_class, "");
    EXPECT_TRUE(plan.jvm_args.empty());
    EXPECT_FALSE(plan.loader_library);

    // An empty libraries array is accepted. Only a missing or non-array value is an error, as the
    // next test shows.
    plan = read_server_launch_description(Json::parse(R"({"mainClass": "M", "libraries": []})"), LoaderType::Fabric);
    EXPECT_TRUE(plan.libraries.empty());
}

// The checks run top down: the root must be an object, then the loader's main-class key, then
// libraries, then each entry in list order. The Quilt case proves the order, since its libraries
// value 1 is also wrong yet the missing launcherMainClass is reported. The last case proves that
// entries are checked one by one: the first entry's bad name wins over the second entry's missing
// name, and split_artifact's text is wrapped in server.error.library_failed.
TEST(ReadServerLaunchDescription, FailuresInTheOrderTheyAreFound) {
    auto text = [](const char* key) { return i18n::translate(key); };
    struct Case {
        std::string name;
        std::string json;
        LoaderType loader;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"not an object", R"([1, 2])", LoaderType::Fabric, text("server.error.wrong_type_from_endpoint")},
        {"Quilt without launcherMainClass", R"({"mainClass": "M", "libraries": 1})", LoaderType::Quilt,
         text("server.error.could_not_find_main_class_entry")},
        {"Fabric mainClass not text", R"({"mainClass": 1, "libraries": []})", LoaderType::Fabric,
         text("server.error.could_not_find_main_class_entry")},
        {"no libraries", R"({"mainClass": "M"})", LoaderType::Fabric, text("server.error.no_libraries")},
        {"libraries not an array", R"({"mainClass": "M", "libraries": {}})", LoaderType::Fabric,
         text("server.error.no_libraries")},
        {"entry is a text", R"({"mainClass": "M", "libraries": ["a:b:c"]})", LoaderType::Fabric,
         text("server.error.no_library_name")},
        {"entry without url", R"({"mainClass": "M", "libraries": [{"name": "a:b:c"}]})", LoaderType::Fabric,
         text("server.error.no_library_url")},
        {"url not text", R"({"mainClass": "M", "libraries": [{"name": "a:b:c", "url": 5}]})", LoaderType::Fabric,
         text("server.error.no_library_url")},
        {"a name that climbs out, before a later entry's fault",
         R"({"mainClass": "M", "libraries": [{"name": "a:..:c", "url": "u"}, {"url": "u"}]})", LoaderType::Fabric,
         i18n::translate("server.error.library_failed",
                         {{"error",
                           "library name \"a:..:c\": the part \"..\" cannot be a file name: it names a "
                           "directory itself"}})},
    };
    for (const auto& c : cases) {
        auto error = error_of([&] { read_server_launch_description(Json::parse(c.json), c.loader); });
        // The whole optional is compared, so a description that unexpectedly passed would show as
        // nullopt against the expected text.
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// ---------------------------------------------------------------------------------------------
// Whole installs against the stand-in

constexpr std::string_view GAME = "1.21.4";
// The newest version the Zelk lookup answers with. It decides the archive name in ZELK_RELATIVE.
constexpr std::string_view ZELK_VERSION = "2.0.1";
constexpr std::string_view KNOT = "net.fabricmc.loader.impl.launch.knot.KnotServer";
constexpr std::string_view QUILT_LAUNCHER = "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher";
constexpr std::string_view OWN_LAUNCHER = "org.example.loader.OwnServerLauncher";
// ZELK_VERSION_PATH is the lookup of the newest release and ZELK_FILE_PATH is the archive itself.
// Tests hold, fail or count requests on each of them separately.
const std::string ZELK_VERSION_PATH = "/maven/api/maven/latest/version/releases/net/valdrunmc/zelk";
const std::string ZELK_FILE_PATH = "/maven/api/maven/latest/file/releases/net/valdrunmc/zelk";
const std::string SERVER_JAR_PATH = "/vendor/1.21.4/server.jar";
// Unlike split_artifact's layout, the Zelk archive sits with no version directory between "zelk"
// and the file. Tests compare it against files and Class-Path entries literally.
const std::string ZELK_RELATIVE = "libraries/net/valdrunmc/zelk/zelk-2.0.1.jar";

/// A jar in memory holding one text entry, after `manifest` when one is given.
std::string jar_bytes(const std::string& text, const std::string& manifest = "") {
    // The archive is written in a temporary directory and read back whole, so callers get bytes
    // they can serve or compare. The manifest, when given, is the first entry. "content.txt" holds
    // the text, so archives made from different texts differ byte for byte.
    TempDir dir;
    std::vector<std::pair<std::string, std::string>> entries;
    if (!manifest.empty()) entries.emplace_back("META-INF/MANIFEST.MF", manifest);
    entries.emplace_back("content.txt", text);
    test_support::write_zip(dir / "x.jar", entries);
    return test_support::read_file(dir / "x.jar");
}

/// One library of a served description: its Maven name, the repository address below the
/// stand-in's base, and where it lands.
struct Library {
    // The Maven coordinate, as written into a served description and passed to split_artifact.
    std::string name;
    std::string repository;  ///< e.g. "/maven/releases/"
    std::string path;        ///< the request path on the stand-in
    std::string relative;    ///< below the server directory
    // The served archive. Its content entry is the name, so each library's bytes differ and a file
    // written at the wrong path would not match.
    std::string bytes;
};

// The request path joins the repository and the Maven path with exactly one slash, whether or not
// the repository ends in one. For example, "/maven/releases" and "a.b:c:1" give
// "/maven/releases/a/b/c/1/c-1.jar", and the file is expected at "libraries/a/b/c/1/c-1.jar". A
// name that split_artifact refuses throws here.
Library library(std::string name, std::string repository, const std::string& manifest = "") {
    const std::string path = split_artifact(name);
    std::string request = repository + (repository.back() == '/' ? "" : "/") + path;
    std::string bytes = jar_bytes(name, manifest);
    return {std::move(name), std::move(repository), std::move(request), "libraries/" + path, std::move(bytes)};
}

// The shared libraries cover both repository spellings, a second repository "/other", and a
// classifier in NATIVES. Only FABRIC_LOADER carries a manifest, whose Main-Class is OWN_LAUNCHER.
// The install tests expect a Fabric launch archive to start that class, read from the loader's own
// archive rather than from the description.
const Library ASM = library("org.ow2.asm:asm:9.7", "/maven/releases/");
const Library FABRIC_LOADER = library("net.fabricmc:fabric-loader:0.16.10", "/maven/releases",
                                      fmt::format("Manifest-Version: 1.0\r\nMain-Class: {}\r\n\r\n", OWN_LAUNCHER));
const Library NATIVES = library("org.example:natives:1.0:linux", "/other");
const Library QUILT_LOADER = library("org.quiltmc:quilt-loader:0.28.0", "/maven/releases/");

/// Every file below `root`, relative, "/" between components.
std::set<std::string> files_below(const fs::path& root) {
    std::set<std::string> files;
    // The error_code form makes a missing root, or any failing step, end the walk quietly. A
    // folder the install never created therefore yields an empty set instead of an exception.
    // Directories are not inserted, so empty folders count as nothing.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (!it->is_directory()) files.insert(fs::relative(it->path(), root).generic_string());
    return files;
}

/// The text of entry `name` of the archive; none when it has no such entry.
std::optional<std::string> entry_of(const fs::path& jar, const std::string& name) {
    // The first entry with the name wins. An archive without it gives nullopt, which tests use to
    // assert that an entry is absent.
    for (const auto& e : test_support::read_zip(jar))
        if (e.name == name) return e.data;
    return std::nullopt;
}

/// The main attributes of the archive's manifest, continuation lines joined.
std::map<std::string, std::string> manifest_of(const fs::path& jar) {
    // A missing manifest reads as empty text and gives no attributes. Continuations ("\r\n"
    // followed by one space) are joined first by erasing those three characters. The search
    // restarts at the same position, because the joined text may carry another continuation right
    // there.
    std::string text = entry_of(jar, "META-INF/MANIFEST.MF").value_or("");
    for (auto at = text.find("\r\n "); at != std::string::npos; at = text.find("\r\n ", at)) text.erase(at, 3);
    std::map<std::string, std::string> attributes;
    std::size_t start = 0;
    // Each line ends at '\n' with trailing '\r' removed. The first empty line ends the main
    // section, so per-entry sections after it are never read. Only "name: value" lines count, and
    // a repeated name keeps its last value.
    while (start < text.size()) {
        auto end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        while (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) break;
        auto colon = line.find(": ");
        if (colon != std::string::npos) attributes[line.substr(0, colon)] = line.substr(colon + 2);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return attributes;
}

/// The entries of a Class-Path value, in order.
std::vector<std::string> class_path_of(const std::string& value) {
    // Entries are split on single spaces, and the empty piece between two adjacent spaces is
    // skipped. So "a  b" gives {"a", "b"}, and an empty value, for example from a missing
    // attribute, gives no entries.
    std::vector<std::string> entries;
    std::size_t start = 0;
    while (start < value.size()) {
        auto end = value.find(' ', start);
        if (end != start) entries.push_back(value.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return entries;
}

/// The stand-in playing every service a server install asks, and a server directory.
class ServerInstall : public ::testing::Test {
protected:
    // serve_services runs before every test. Tests that clear standin_'s behaviour call it again
    // before serving their own description.
    void SetUp() override {
        standin_.use_in_process();
        serve_services();
    }

    /// An install left running by a failed assertion must not outlive the stand-in.
    void TearDown() override {
        // Behaviour is cleared before waiting, and each task gets at most 60 seconds. An install
        // blocked on a held request therefore cannot keep teardown waiting without end.
        standin_.clear_behaviour();
        for (auto& task : tasks_) task.wait_for(60s);
    }

    /// The answers every install needs besides the loader's description and libraries.
    void serve_services() {
        // The version details name the server archive only through placeholders for its SHA-1,
        // size and base address, so the served server.jar and its description stay consistent. The
        // game's own library list is empty, so only the loader description's libraries and Zelk
        // are downloaded.
        standin_.put("/meta/v3/versions/intermediary_generations",
                     R"({"latestIntermediaryGeneration": 2, "stableIntermediaryGeneration": 1})");
        standin_.put(fmt::format("/meta/v3/versions/libraries/{}", GAME), "[]");
        standin_.put(ZELK_VERSION_PATH, fmt::format(R"({{"isSnapshot": false, "version": "{}"}})", ZELK_VERSION));
        standin_.put(ZELK_FILE_PATH, zelk_bytes_, "application/java-archive");
        standin_.put("/site/versions/1.21.4/details.json",
                     R"({"normalizedVersion": "1.21.4", "downloads": {"server": {
                         "sha1": "${sha1:/vendor/1.21.4/server.jar}", "size": ${size:/vendor/1.21.4/server.jar},
                         "url": "${BASE}/vendor/1.21.4/server.jar"}}})");
        standin_.put(SERVER_JAR_PATH, server_bytes_, "application/java-archive");
    }

    // For Fabric this gives "/meta/v3/versions/fabric-loader/1.21.4/0.16.10/server/json". The
    // loader version comes from loader_version, so the two must stay in step.
    static std::string description_path(LoaderType loader) {
        return fmt::format("/meta/v3/versions/{}-loader/{}/{}/server/json",
                           loader == LoaderType::Fabric ? "fabric" : "quilt", GAME, loader_version(loader).version);
    }

    /// Serves the server launch description of `loader` naming `libraries`, and their jars.
    void serve(LoaderType loader, const std::vector<Library>& libraries) {
        // Fabric descriptions get mainClass and Quilt ones launcherMainClass, matching the key
        // read_server_launch_description requires for each loader. The jvm list puts an object
        // between two texts. Reading drops it, so the expected arguments are
        // "-Dvaldrun.side=server" and "-Dtwo=2". Each library url is the absolute repository
        // address, and its archive is served at its request path. A later call for the same loader
        // serves a new description at the same path.
        Json description = {{"id", "server-profile"}};
        if (loader == LoaderType::Fabric)
            description["mainClass"] = KNOT;
        else
            description["launcherMainClass"] = QUILT_LAUNCHER;
        description["arguments"] = {{"jvm", Json::array({"-Dvaldrun.side=server", {{"rules", 1}}, "-Dtwo=2"})}};
        description["libraries"] = Json::array();
        for (const auto& l : libraries) {
            description["libraries"].push_back({{"name", l.name}, {"url", standin_.base_url() + l.repository}});
            standin_.put(l.path, l.bytes, "application/java-archive");
        }
        standin_.put(description_path(loader), description.dump());
    }

    // details keeps the "${BASE}" placeholder. start fills it with standin_'s base URL before the
    // install sees it.
    static net::manifest::MinecraftVersion version() {
        net::manifest::MinecraftVersion v;
        v.id = GAME;
        v.type = "release";
        v.details = "${BASE}/site/versions/1.21.4/details.json";
        return v;
    }
    // These versions match the FABRIC_LOADER and QUILT_LOADER coordinates and the description path
    // built from them.
    static net::meta::LoaderVersion loader_version(LoaderType loader) {
        net::meta::LoaderVersion v;
        v.version = loader == LoaderType::Fabric ? "0.16.10" : "0.28.0";
        return v;
    }

    /// Starts `install` as the front ends do; its progress goes to `rx_`.
    platform::Task<void> start(LoaderType loader, const fs::path& location, bool server_jar, bool zelk) {
        // Each call makes a fresh channel and replaces rx_, so drain and next only ever read the
        // newest install's updates.
        auto [tx, rx] = actions::progress_channel();
        rx_.emplace(std::move(rx));
        auto minecraft_version = version();
        minecraft_version.details = test_support::fill_base(minecraft_version.details, standin_.base_url());
        net::meta::IntermediaryVersion intermediary{std::string(GAME), true, "net.valdrunmc:torvane:1.21.4"};
        // The sender goes to the install, so the queue closes when the install returns.
        tasks_.push_back(platform::spawn([=, tx = std::move(tx)]() mutable {
            actions::server::install(
                std::move(tx),
                {minecraft_version, intermediary, loader, loader_version(loader), std::nullopt, location, zelk},
                {.download_minecraft_server = server_jar});
        }));
        return tasks_.back();
    }

    /// Every update queued so far.
    std::vector<ProgressUpdate> drain() {
        // try_recv does not wait, so only updates already queued are returned. Tests call drain
        // after the install's task has ended.
        std::vector<ProgressUpdate> out;
        while (auto u = rx_->try_recv()) out.push_back(*u);
        return out;
    }

    /// The next update; fails the test after a generous limit.
    ProgressUpdate next() {
        // On timeout the failure is recorded and an update with fraction -1 is returned. It
        // matches no expected update, so the test continues instead of reading an empty optional.
        auto u = rx_->recv_for(60s);
        EXPECT_TRUE(u) << "no progress update arrived";
        return u.value_or(ProgressUpdate{-1.0F, ""});
    }

    // The library stage spans 0.2 to 0.7: the num-th of count finished downloads reports
    // num/count*0.5+0.2. For example, 1 of 4 gives 0.325 and 4 of 4 gives 0.7. The message carries
    // only the file name, the running number and the total.
    static ProgressUpdate downloaded(std::size_t num, std::size_t count, const std::string& relative) {
        const float fraction = static_cast<float>(num) / static_cast<float>(count) * 0.5F + 0.2F;
        return {fraction,
                i18n::translate("server.info.downloaded_library", {{"name", fs::path(relative).filename().string()},
                                                                   {"num", std::to_string(num)},
                                                                   {"lib_count", std::to_string(count)}})};
    }

    // The same four values also fill the final server.info.installed message, so both messages
    // name the same destination text.
    static std::string starting(LoaderType loader, const fs::path& location) {
        return i18n::translate("server.info.starting_installation",
                               {{"version", std::string(GAME)},
                                {"loader", loader == LoaderType::Fabric ? "Fabric" : "Quilt"},
                                {"loader_version", loader_version(loader).version},
                                {"destination", location.string()}});
    }

    StandIn standin_;
    TempDir dir_;
    // Empty until start or a test makes a channel, since each install gets its own.
    std::optional<actions::ProgressReceiver> rx_;
    // Every started install is kept so that TearDown can wait for it even after a failed
    // assertion.
    std::vector<platform::Task<void>> tasks_;
    // The Zelk archive carries a Premain-Class manifest. Its bytes are compared against the
    // installed ZELK_RELATIVE file.
    const std::string zelk_bytes_ = jar_bytes("zelk", "Manifest-Version: 1.0\r\nPremain-Class: z.Agent\r\n\r\n");
    const std::string server_bytes_ = jar_bytes("the game server");
};

TEST_F(ServerInstall, EveryFileAtItsExactPath) {
    struct Case {
        std::string name;
        LoaderType loader;
        bool zelk, server_jar;
        std::vector<Library> libraries;
    };
    const std::vector<Case> cases = {
        {"Fabric with Zelk", LoaderType::Fabric, true, true, {ASM, FABRIC_LOADER, NATIVES}},
        {"Fabric without Zelk", LoaderType::Fabric, false, true, {ASM, FABRIC_LOADER, NATIVES}},
        {"Quilt with Zelk", LoaderType::Quilt, true, true, {QUILT_LOADER, ASM}},
        {"Quilt without Zelk or game archive", LoaderType::Quilt, false, false, {QUILT_LOADER, ASM}},
        {"no libraries", LoaderType::Fabric, false, false, {}},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool fabric = c.loader == LoaderType::Fabric;
        // Each case serves its loader's description anew, so a Fabric case replaces the previous
        // Fabric libraries. Every case installs into its own folder serverN.
        serve(c.loader, c.libraries);
        // Leftovers of an earlier install: the loaders' caches go, an old launch archive is
        // replaced, other files stay.
        const fs::path location = dir_ / fmt::format("server{}", i);
        test_support::write_file(location / ".fabric/remapped/old.jar", "old");
        test_support::write_file(location / ".quilt/old.txt", "old");
        test_support::write_file(location / "fabric-server-launch.jar", "not an archive");
        test_support::write_file(location / "server.properties", "motd=hi");
        // The log is cleared after serving, so request_count below counts only this install. Each
        // library archive must be fetched exactly once.
        standin_.clear_log();

        auto task = start(c.loader, location, c.server_jar, c.zelk);
        ASSERT_TRUE(task.wait_for(60s));
        ASSERT_NO_THROW(task.get());

        // The files.
        const std::string launch = fabric ? "fabric-server-launch.jar" : "quilt-server-launch.jar";
        // The expected set is the complete listing. The caches under .fabric and .quilt are gone,
        // server.properties stays, and for Quilt the old Fabric launch archive stays untouched.
        std::set<std::string> expected = {launch, "server.properties"};
        if (!fabric) expected.insert("fabric-server-launch.jar");  // not ours to remove
        std::set<std::string> class_path;
        for (const auto& l : c.libraries) {
            expected.insert(l.relative);
            class_path.insert(l.relative);
            EXPECT_EQ(test_support::read_file(location / l.relative), l.bytes) << l.relative;
            EXPECT_EQ(standin_.request_count(l.path), 1u) << l.path;
        }
        // The Zelk archive is both written and named in the Class-Path.
        if (c.zelk) {
            expected.insert(ZELK_RELATIVE);
            class_path.insert(ZELK_RELATIVE);
            EXPECT_EQ(test_support::read_file(location / ZELK_RELATIVE), zelk_bytes_);
        }
        // server.jar is written only when requested and is never part of the Class-Path.
        if (c.server_jar) {
            expected.insert("server.jar");
            EXPECT_EQ(test_support::read_file(location / "server.jar"), server_bytes_);
        }
        EXPECT_EQ(files_below(location), expected);

        // The launch archive.
        const fs::path jar = location / launch;
        auto manifest = manifest_of(jar);
        EXPECT_EQ(manifest["Minecraft-Version"], GAME);
        // Comparing both the set and the count proves that the Class-Path names each expected file
        // once and nothing else.
        auto entries = class_path_of(manifest["Class-Path"]);
        EXPECT_EQ(std::set<std::string>(entries.begin(), entries.end()), class_path);
        EXPECT_EQ(entries.size(), class_path.size());
        const std::string launcher(fabric ? OWN_LAUNCHER : QUILT_LAUNCHER);
        // With Zelk, the launch archive starts the server launcher class. Its valdrun-args.json
        // names the Zelk archive, the loader's own launcher and the description's jvm arguments.
        // For Fabric that launcher is OWN_LAUNCHER, from the loader archive's manifest.
        if (c.zelk) {
            EXPECT_EQ(manifest["Main-Class"], "net.valdrunmc.server_launcher.ServerLauncher");
            EXPECT_EQ(
                entry_of(jar, "valdrun-args.json"),
                fmt::format(R"({{"zelk_jar":"{}","main_class":"{}","jvm_args":["-Dvaldrun.side=server","-Dtwo=2"]}})",
                            ZELK_RELATIVE, launcher));
        } else {
            // Without a loader library a Fabric server keeps the loader's classic launcher.
            const bool has_loader = fabric && !c.libraries.empty();
            EXPECT_EQ(manifest["Main-Class"],
                      fabric && !has_loader ? std::string(actions::server::FABRIC_SERVER_LAUNCHER) : launcher);
            EXPECT_FALSE(entry_of(jar, "valdrun-args.json"));
        }
        // Only Fabric gets fabric-server-launch.properties, holding the description's mainClass
        // and nothing else.
        EXPECT_EQ(entry_of(jar, "fabric-server-launch.properties"),
                  fabric ? std::optional<std::string>(fmt::format("launch.mainClass={}\n", KNOT)) : std::nullopt);

        // The progress, with the downloads in whatever order they completed.
        auto updates = drain();
        // Worked numbers: for Fabric with Zelk and the server archive, count = 3 + 1 = 4, giving 2
        // + 4 + 1 + 1 + 1 = 9 updates. These are starting, installing, four downloads, libraries
        // done, server archive, and installed. The "no libraries" case gives 2 + 0 + 1 + 0 + 1 =
        // 4.
        const std::size_t count = c.libraries.size() + (c.zelk ? 1 : 0);
        ASSERT_EQ(updates.size(), 2 + count + 1 + (c.server_jar ? 1 : 0) + 1);
        EXPECT_EQ(updates[0], (ProgressUpdate{0.1F, starting(c.loader, location)}));
        EXPECT_EQ(updates[1], (ProgressUpdate{0.2F, i18n::translate("server.info.installing_libraries")}));
        std::set<std::string> reported;
        // Downloads may finish in any order, so the k-th update only has to match the message and
        // fraction of some expected file. There are count updates for count distinct files, so
        // reported equalling class_path shows each file reported once.
        for (std::size_t k = 0; k < count; ++k) {
            const ProgressUpdate& u = updates[2 + k];
            auto match = std::find_if(class_path.begin(), class_path.end(),
                                      [&](const std::string& r) { return downloaded(k + 1, count, r) == u; });
            ASSERT_NE(match, class_path.end()) << u.fraction << " " << u.message;
            reported.insert(*match);
        }
        EXPECT_EQ(reported, class_path);
        std::size_t at = 2 + count;
        EXPECT_EQ(updates[at++], (ProgressUpdate{0.8F, i18n::translate("server.info.downloaded_libraries",
                                                                       {{"lib_count", std::to_string(count)}})}));
        if (c.server_jar) {
            EXPECT_EQ(updates[at++], (ProgressUpdate{0.9F, i18n::translate("server.info.downloading_server_jar")}));
        }
        EXPECT_EQ(updates[at],
                  (ProgressUpdate{1.0F, i18n::translate("server.info.installed",
                                                        {{"version", std::string(GAME)},
                                                         {"loader", fabric ? "Fabric" : "Quilt"},
                                                         {"loader_version", loader_version(c.loader).version},
                                                         {"destination", location.string()}})}));
    }
}

TEST_F(ServerInstall, ProgressFollowsCompletionOrder) {
    // Every download is held until released, one at a time, in an order unlike the list's.
    serve(LoaderType::Fabric, {ASM, FABRIC_LOADER, NATIVES});
    const std::vector<std::pair<std::string, std::string>> order = {
        {NATIVES.path, NATIVES.relative},
        {ZELK_FILE_PATH, ZELK_RELATIVE},
        {ASM.path, ASM.relative},
        {FABRIC_LOADER.path, FABRIC_LOADER.relative},
    };
    // Every download is held before the install starts, so none can finish before the test
    // releases it.
    for (const auto& [path, relative] : order) standin_.hold(path);
    const fs::path location = dir_ / "server";
    auto task = start(LoaderType::Fabric, location, false, true);
    EXPECT_EQ(next().fraction, 0.1F);
    EXPECT_EQ(next().fraction, 0.2F);
    // All four transfers run at once.
    for (const auto& [path, relative] : order) ASSERT_TRUE(standin_.wait_for_requests(path, 1)) << path;

    // k of 4 finished gives k/4*0.5+0.2: 0.325, 0.45, 0.575 and 0.7. These are checked exactly as
    // well as through downloaded.
    const std::vector<float> fractions = {0.325F, 0.45F, 0.575F, 0.7F};
    std::vector<std::string> class_path;
    // Each release must be followed by the update for that very file. This shows progress is
    // reported as each download finishes, not in the description's order.
    for (std::size_t k = 0; k < order.size(); ++k) {
        standin_.release(order[k].first);
        const ProgressUpdate u = next();
        EXPECT_EQ(u, downloaded(k + 1, 4, order[k].second));
        EXPECT_EQ(u.fraction, fractions[k]);
        class_path.push_back(order[k].second);
    }
    ASSERT_TRUE(task.wait_for(60s));
    ASSERT_NO_THROW(task.get());
    EXPECT_EQ(next(),
              (ProgressUpdate{0.8F, i18n::translate("server.info.downloaded_libraries", {{"lib_count", "4"}})}));
    // The Class-Path is compared as an ordered list. Its entries follow completion order (natives,
    // Zelk, asm, loader), not the description's order.
    EXPECT_EQ(class_path_of(manifest_of(location / "fabric-server-launch.jar")["Class-Path"]), class_path);
}

TEST_F(ServerInstall, ALibraryListedTwiceIsFetchedOnceYetCountedTwice) {
    // Descriptions repeat libraries (the profile's are appended): the one file gets one
    // transfer and one writer, while the counts and the class path keep both entries.
    serve(LoaderType::Fabric, {ASM, FABRIC_LOADER, ASM});
    const fs::path location = dir_ / "server";
    auto task = start(LoaderType::Fabric, location, false, false);
    ASSERT_TRUE(task.wait_for(60s));
    ASSERT_NO_THROW(task.get());
    // The repeated ASM entry causes one request and one file with the right bytes.
    EXPECT_EQ(standin_.request_count(ASM.path), 1u);
    EXPECT_EQ(test_support::read_file(location / ASM.relative), ASM.bytes);

    auto updates = drain();
    // Updates 0 and 1 are starting and installing, 2 to 4 are the three downloads, and 5 is
    // libraries done. Six is the least this needs.
    ASSERT_GE(updates.size(), 6u);
    std::multiset<std::string> reported;
    // Each update is checked against ASM and the loader with a total of 3. The multiset then holds
    // ASM twice if both of its entries were reported.
    for (std::size_t k = 0; k < 3; ++k) {
        const ProgressUpdate& u = updates[2 + k];
        for (const auto* l : {&ASM, &FABRIC_LOADER})
            if (u == downloaded(k + 1, 3, l->relative)) reported.insert(l->relative);
    }
    EXPECT_EQ(reported, (std::multiset<std::string>{ASM.relative, ASM.relative, FABRIC_LOADER.relative}));
    EXPECT_EQ(updates[5],
              (ProgressUpdate{0.8F, i18n::translate("server.info.downloaded_libraries", {{"lib_count", "3"}})}));
    auto entries = class_path_of(manifest_of(location / "fabric-server-launch.jar")["Class-Path"]);
    EXPECT_EQ(std::multiset<std::string>(entries.begin(), entries.end()), reported);
}

TEST_F(ServerInstall, TheFirstFailureEndsTheInstallAndLeavesNothingOfTheOthers) {
    struct Case {
        std::string name;
        std::string failing;  // answered with an error page at once
        int status;
        std::string address;  // as the error names it
        bool zelk;
    };
    const std::vector<Case> cases = {
        {"a library", NATIVES.path, 404, NATIVES.path, false},
        {"the Zelk archive", ZELK_FILE_PATH, 500, ZELK_FILE_PATH, true},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        standin_.clear_behaviour();
        standin_.clear_log();
        serve_services();
        serve(LoaderType::Fabric, {ASM, FABRIC_LOADER, NATIVES});
        // Every other transfer is held so that it is still running when the failure arrives. The
        // failing path is removed from the list because it is held separately below.
        std::vector<std::string> slow = {ASM.path, FABRIC_LOADER.path, NATIVES.path};
        if (c.zelk) slow.push_back(ZELK_FILE_PATH);
        slow.erase(std::remove(slow.begin(), slow.end(), c.failing), slow.end());
        for (const auto& path : slow) standin_.hold(path);
        // The failing path gets an error status but is also held. Its answer therefore comes only
        // after every request is in flight and the test releases it.
        standin_.set_status(c.failing, c.status, "<html><body>Error page</body></html>");
        standin_.hold(c.failing);

        // An older copy of the failing file stays whole.
        const fs::path location = dir_ / fmt::format("server{}", i);
        const std::string failing_relative = c.zelk ? ZELK_RELATIVE : NATIVES.relative;
        test_support::write_file(location / failing_relative, "old");

        // The server archive is requested, yet the expected update count below shows that the
        // install never reaches that stage.
        auto task = start(LoaderType::Fabric, location, true, c.zelk);
        // Every transfer is under way before the failing one is answered.
        for (const auto& path : slow) ASSERT_TRUE(standin_.wait_for_requests(path, 1)) << path;
        ASSERT_TRUE(standin_.wait_for_requests(c.failing, 1)) << ::testing::PrintToString(standin_.request_paths());
        standin_.release(c.failing);
        // The install ends while the slow downloads are still held: it did not wait for them.
        ASSERT_TRUE(task.wait_for(60s));
        const auto error = error_of([&] { task.get(); });
        ASSERT_TRUE(error);
        // The prefix is library_failed with an empty error. Checking that the message starts with
        // it shows that a failed Zelk download is reported as a library failure too.
        const std::string prefix = i18n::translate("server.error.library_failed", {{"error", ""}});
        EXPECT_EQ(error->rfind(prefix, 0), 0u) << *error;
        EXPECT_NE(error->find(std::to_string(c.status)), std::string::npos) << *error;
        EXPECT_NE(error->find(c.address), std::string::npos) << *error;

        // Nothing after the libraries' start, and no file of the cancelled downloads.
        auto updates = drain();
        // Only starting and installing arrive. A closed channel shows the install has returned and
        // given up its sender.
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates.back().fraction, 0.2F);
        EXPECT_TRUE(rx_->is_closed());
        EXPECT_EQ(files_below(location), std::set<std::string>{failing_relative});
        EXPECT_EQ(test_support::read_file(location / failing_relative), "old");
        // Releasing the held downloads after the failure must still write nothing. Cancelled
        // transfers leave no late file behind.
        for (const auto& path : slow) standin_.release(path);
        EXPECT_EQ(files_below(location), std::set<std::string>{failing_relative});
    }
}

// The bodies an install holds in memory share one ceiling. Each library here is described
// below it, so that only their sum passes it: one library that never ends stops at its own
// size, and three whose bodies never complete fail the install at the ceiling, naming the
// address of the one that would have passed it. Those three announce their size and hold back
// their last byte: each is held whole from its headers, so no body can reach its own size first.
TEST_F(ServerInstall, EndlessLibrariesEndAtTheInstallsOneMemoryCeiling) {
    // CEILING is 64 MiB (67,108,864 bytes) and DESCRIBED is 24 MiB. Two libraries hold 48 MiB,
    // under the ceiling, and three hold 72 MiB, over it, so only the third crosses it. Restore
    // sets the ceiling back on every exit, including a failed ASSERT.
    constexpr std::uint64_t CEILING = 64 << 20;
    constexpr std::uint64_t DESCRIBED = 24 << 20;
    actions::set_download_ceiling_for_tests(CEILING);
    struct Restore {
        ~Restore() { actions::set_download_ceiling_for_tests(std::uint64_t{1} << 30); }
    } restore;
    struct Case {
        std::string name;
        std::vector<Library> libraries;
        bool announced;  // the length announced, the last byte held back; else chunks without end
        std::string cause;
    };
    const std::vector<Case> cases = {
        {"one endless library", {ASM}, false, fmt::format("answer too large: more than {} bytes", DESCRIBED)},
        {"three libraries that never complete",
         {ASM, FABRIC_LOADER, NATIVES},
         true,
         fmt::format("answer too large: the downloads of one install hold at most {} bytes in memory", CEILING)},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        standin_.clear_behaviour();
        serve_services();
        // Each entry declares "size": DESCRIBED, which is the per-library limit the single endless
        // library is expected to stop at.
        Json description = {{"id", "server-profile"}, {"mainClass", KNOT}, {"libraries", Json::array()}};
        std::vector<std::string> addresses;
        for (const Library& l : c.libraries) {
            description["libraries"].push_back(
                {{"name", l.name}, {"url", standin_.base_url() + l.repository}, {"size", DESCRIBED}});
            if (c.announced)
                standin_.set_long_body(l.path, DESCRIBED, 1);
            else
                standin_.set_endless_body(l.path);
            // The error must quote one of these addresses as url: "..."; which one depends on
            // which body crossed the limit.
            addresses.push_back(standin_.base_url() + l.path);
        }
        standin_.put(description_path(LoaderType::Fabric), description.dump());

        auto task = start(LoaderType::Fabric, dir_ / fmt::format("server{}", i), false, false);
        ASSERT_TRUE(task.wait_for(60s));
        const auto error = error_of([&] { task.get(); });
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.cause), std::string::npos) << *error;
        EXPECT_TRUE(std::any_of(addresses.begin(), addresses.end(), [&](const std::string& a) {
            return error->find("url: \"" + a + "\"") != std::string::npos;
        })) << *error;
    }
}

TEST_F(ServerInstall, NamesThatWouldLeaveLibrariesAreRefusedBeforeAnyDownload) {
    struct Case {
        std::string name;
        Json extra;  // added after a good library
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"a library name that climbs out", {{"name", "org.example:..:1"}, {"url", "${BASE}/maven/"}}, "\"..\""},
        {"a group part with a slash", {{"name", "org/../../x:y:1"}, {"url", "${BASE}/maven/"}}, "separator"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        // The good ASM entry comes first and the bad entry is appended after it. No request for
        // ASM then shows that every name is checked before any download starts. The "${BASE}" url
        // in the bad entry is never filled, since it is never fetched.
        serve(LoaderType::Quilt, {ASM});
        Json description = Json::parse(*standin_.served_body(description_path(LoaderType::Quilt)));
        description["libraries"].push_back(c.extra);
        standin_.put(description_path(LoaderType::Quilt), description.dump());
        standin_.clear_log();

        const fs::path location = dir_ / fmt::format("server{}", i);
        auto task = start(LoaderType::Quilt, location, true, true);
        ASSERT_TRUE(task.wait_for(60s));
        const auto error = error_of([&] { task.get(); });
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
        EXPECT_EQ(standin_.request_count(ASM.path), 0u);
        // Even the Zelk version lookup is not asked, and no file appears in the folder.
        EXPECT_EQ(standin_.request_count(ZELK_VERSION_PATH), 0u);
        EXPECT_TRUE(files_below(location).empty());
        auto updates = drain();
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates.back().fraction, 0.2F);
    }
}

TEST_F(ServerInstall, TheZelkLookupOverlapsTheLibrariesAndItsFailureWritesNothing) {
    struct Case {
        std::string name;
        std::optional<std::string> version;  // served as the newest Zelk version; none: an error page
        std::string error_part;
    };
    const std::vector<Case> cases = {
        {"a version that climbs out", "../../../evil", "Zelk version"},
        {"an empty version", "", "Zelk version"},
        {"a failed lookup", std::nullopt, "503"},
    };
    // One library more than the connections a round opens to a host: the last one is asked
    // for only once an earlier answer is in, so the round must go on while the lookup is
    // unanswered. The libraries come from a host of their own, so that the lookup's
    // connection does not take their turn.
    StandIn repository;
    Json description = {{"id", "server-profile"}, {"launcherMainClass", QUILT_LAUNCHER}, {"libraries", Json::array()}};
    std::vector<Library> libraries = {QUILT_LOADER};
    // With MAX_HOST_CONNECTIONS equal to N, the loop stops at N+1 libraries: the Quilt loader plus
    // N fillers, all on the separate repository host.
    while (libraries.size() <= net::MAX_HOST_CONNECTIONS)
        libraries.push_back(library(fmt::format("org.example:filler-{}:1.0", libraries.size()), "/maven/releases/"));
    // The description is built once and served again for each case, since clear_behaviour drops it
    // from standin_.
    for (const Library& l : libraries) {
        repository.put(l.path, l.bytes, "application/java-archive");
        description["libraries"].push_back({{"name", l.name}, {"url", repository.base_url() + l.repository}});
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        standin_.clear_behaviour();
        serve_services();
        standin_.put(description_path(LoaderType::Quilt), description.dump());
        if (c.version)
            standin_.put(ZELK_VERSION_PATH, Json{{"isSnapshot", false}, {"version", *c.version}}.dump());
        else
            standin_.set_status(ZELK_VERSION_PATH, 503, "<html>busy</html>");
        // The lookup is held, whatever its answer, so it stays unanswered while the libraries
        // download.
        standin_.hold(ZELK_VERSION_PATH);
        standin_.clear_log();

        const fs::path location = dir_ / fmt::format("server{}", i);
        auto task = start(LoaderType::Quilt, location, true, true);
        // Every library is fetched while the Zelk version is still unanswered.
        ASSERT_TRUE(repository.wait_for_requests(libraries.front().path, i + 1));
        ASSERT_TRUE(repository.wait_for_requests(libraries.back().path, i + 1));
        ASSERT_TRUE(standin_.wait_for_requests(ZELK_VERSION_PATH, 1));
        // The lookup is answered only after both libraries were requested. The install must then
        // fail on the refused version text or on the 503.
        standin_.release(ZELK_VERSION_PATH);
        ASSERT_TRUE(task.wait_for(60s));
        const auto error = error_of([&] { task.get(); });
        ASSERT_TRUE(error);
        EXPECT_NE(error->find(c.error_part), std::string::npos) << *error;
        // The Zelk archive is never asked for once its version is refused.
        EXPECT_EQ(standin_.request_count(ZELK_FILE_PATH), 0u);
        EXPECT_TRUE(files_below(location).empty()) << "a library was written before the Zelk version was checked";
        auto updates = drain();
        ASSERT_EQ(updates.size(), 2u);
        EXPECT_EQ(updates.back().fraction, 0.2F);
    }
}

TEST_F(ServerInstall, AnErrorPageIsNeverInstalledAsTheGameServer) {
    serve(LoaderType::Quilt, {QUILT_LOADER});
    standin_.set_status(SERVER_JAR_PATH, 503, "<html>busy</html>");
    const fs::path location = dir_ / "server";
    test_support::write_file(location / "server.jar", "old server");
    auto task = start(LoaderType::Quilt, location, true, false);
    ASSERT_TRUE(task.wait_for(60s));
    // A 503 page must make the install throw, and the earlier server.jar must keep its old text.
    EXPECT_THROW(task.get(), errors::InstallerError);
    EXPECT_EQ(test_support::read_file(location / "server.jar"), "old server");
    // The launch archive comes last: a failed install leaves none to pass for a finished one.
    EXPECT_EQ(files_below(location), (std::set<std::string>{"server.jar", QUILT_LOADER.relative}));
    auto updates = drain();
    // The last update is the server archive stage at 0.9; no installed update follows.
    EXPECT_EQ(updates.back(), (ProgressUpdate{0.9F, i18n::translate("server.info.downloading_server_jar")}));
}

TEST_F(ServerInstall, DownloadLibraryWritesOnlyWhatTheRepositoryServes) {
    const fs::path libraries = dir_ / "libraries";
    standin_.put(ASM.path, ASM.bytes, "application/java-archive");
    // download_library returns the file's path, built from the libraries folder and
    // split_artifact's path.
    EXPECT_EQ(actions::server::download_library(libraries, ASM.name, standin_.base_url() + ASM.repository),
              libraries / split_artifact(ASM.name));
    EXPECT_EQ(test_support::read_file(libraries / split_artifact(ASM.name)), ASM.bytes);

    standin_.set_status(NATIVES.path, 404, "<html>missing</html>");
    EXPECT_THROW(actions::server::download_library(libraries, NATIVES.name, standin_.base_url() + NATIVES.repository),
                 errors::InstallerError);
    // A refused name throws before any request is made.
    EXPECT_THROW(actions::server::download_library(libraries, "x:..:1", standin_.base_url()), errors::InstallerError);
    // Only the ASM file exists afterwards, so neither the 404 page nor the refused name left a
    // file.
    EXPECT_EQ(files_below(dir_.path()), std::set<std::string>{"libraries/" + split_artifact(ASM.name)});
}

TEST_F(ServerInstall, RunInstallsOnlyWhenTheLaunchArchiveNamesAnotherVersion) {
    serve(LoaderType::Fabric, {ASM, FABRIC_LOADER});
    const fs::path location = dir_ / "server";
    const fs::path fake_java = fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java";
    // Each call makes a new channel, so drain reads only that run's updates.
    auto run = [&] {
        auto [tx, rx] = actions::progress_channel();
        rx_.emplace(std::move(rx));
        auto minecraft_version = version();
        minecraft_version.details = test_support::fill_base(minecraft_version.details, standin_.base_url());
        bool installed = actions::server::install_and_run(
            tx,
            {minecraft_version, net::meta::IntermediaryVersion{std::string(GAME), true, ""}, LoaderType::Fabric,
             loader_version(LoaderType::Fabric), std::nullopt, location, true},
            {fake_java, std::vector<std::string>{"-Xmx1G"}});
        platform::join_detached();
        return installed;
    };
    // This message is expected as literal text, not through i18n::translate.
    const ProgressUpdate checking{0.0F, "Checking for present server installation..."};
    const ProgressUpdate launching{0.95F, i18n::translate("server.info.launching")};
    // The launch archive's path is expected canonical in the recorded arguments. The file holds
    // one bracketed argument per line: -Xmx1G, -jar, the archive and nogui.
    const std::string jar = (fs::canonical(dir_.path()) / "server" / "fabric-server-launch.jar").string();
    const std::string args = "[-Xmx1G]\n[-jar]\n[" + jar + "]\n[nogui]\n";

    // An empty directory: the whole install, with the game's server archive.
    EXPECT_TRUE(run());
    auto updates = drain();
    // The 9 updates are: 1 checking, 2 (starting and installing), 3 downloads (ASM, loader, Zelk),
    // 2 (libraries done and server archive), and 1 launching. Index 7 is the server archive, and
    // no installed update is among them.
    ASSERT_EQ(updates.size(), 1 + 2 + 3 + 2 + 1);
    EXPECT_EQ(updates.front(), checking);
    EXPECT_EQ(updates[1].fraction, 0.1F);
    EXPECT_EQ(updates[7], (ProgressUpdate{0.9F, i18n::translate("server.info.downloading_server_jar")}));
    EXPECT_EQ(updates.back(), launching);
    EXPECT_EQ(test_support::read_file(location / "server.jar"), server_bytes_);
    EXPECT_EQ(test_support::read_file(location / "fake-java-args"), args);

    // Installed for this version (another loader version or Zelk choice does not matter):
    // nothing is asked of the network.
    standin_.clear_log();
    // The arguments file is removed so that its reappearance below proves the program was started
    // again.
    fs::remove(location / "fake-java-args");
    // false means nothing was installed. Only checking and launching are reported, and the request
    // log stays empty.
    EXPECT_FALSE(run());
    EXPECT_EQ(drain(), (std::vector<ProgressUpdate>{checking, launching}));
    EXPECT_TRUE(standin_.request_log().empty());
    EXPECT_EQ(test_support::read_file(location / "fake-java-args"), args);

    // A launch archive of another game version: installed again.
    net::manifest::MinecraftVersion other;
    other.id = "1.20.1";
    // A launch archive written for "1.20.1" replaces the installed one. run must then install
    // again, with the same 9 updates and a manifest naming GAME.
    actions::server::create_launch_jar(other, fs::canonical(location), LoaderType::Fabric, "M", "L", {}, std::nullopt,
                                       {});
    EXPECT_TRUE(run());
    EXPECT_EQ(drain().size(), 9u);
    EXPECT_EQ(manifest_of(location / "fabric-server-launch.jar")["Minecraft-Version"], GAME);
}

TEST_F(ServerInstall, RunStartsNothingWhenTheInstallFails) {
    serve(LoaderType::Quilt, {ASM});
    // The 404 on the only library ends the install in the library stage, which is the last
    // reported fraction 0.2.
    standin_.set_status(ASM.path, 404);
    const fs::path location = dir_ / "server";
    auto [tx, rx] = actions::progress_channel();
    rx_.emplace(std::move(rx));
    EXPECT_THROW(
        actions::server::install_and_run(tx,
                                         {version(),
                                          {std::string(GAME), true, ""},
                                          LoaderType::Quilt,
                                          loader_version(LoaderType::Quilt),
                                          std::nullopt,
                                          location,
                                          false},
                                         {fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java", std::nullopt}),
        errors::InstallerError);
    platform::join_detached();
    // No arguments file means the program was never started after the failed install.
    EXPECT_FALSE(fs::exists(location / "fake-java-args"));
    EXPECT_EQ(drain().back().fraction, 0.2F);
}

// Root installing into a user's server folder leaves everything there the user's: new folders
// and files take the folder's owner, a replaced launch archive keeps its owner, and the replaced
// game archive keeps its own (a third one here, not the folder's).
TEST_F(ServerInstall, ARootInstallLeavesTheUsersFolderTheirs) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root installs give files away";
    // Two ids that are not root: the folder's owner, and another owner for the existing
    // server.jar.
    constexpr uid_t USER = 65534;
    constexpr uid_t THIRD = 1234;
    serve(LoaderType::Fabric, {ASM, FABRIC_LOADER});
    const fs::path location = dir_ / "server";
    test_support::write_file(location / "server.jar", "an old game archive");
    ASSERT_EQ(::chown(location.c_str(), USER, USER), 0);
    ASSERT_EQ(::chown((location / "server.jar").c_str(), THIRD, THIRD), 0);
    // The second round replaces files the first one created, so ownership is also checked for
    // replaced files.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_NO_THROW(start(LoaderType::Fabric, location, true, true).get());
        std::map<std::string, std::string> others;
        for (auto it = fs::recursive_directory_iterator(location); it != fs::recursive_directory_iterator(); ++it) {
            // lstat reads a link's own owner. A failed lstat also lands in others, so unreadable
            // entries cannot pass unnoticed.
            struct stat info {};
            if (::lstat(it->path().c_str(), &info) != 0 || info.st_uid != USER || info.st_gid != USER)
                others[fs::relative(it->path(), location).string()] = fmt::format("{}:{}", info.st_uid, info.st_gid);
        }
        EXPECT_EQ(others, (std::map<std::string, std::string>{{"server.jar", "1234:1234"}}));
        EXPECT_TRUE(fs::exists(location / "fabric-server-launch.jar"));
    }
}

// A second install or run of one server folder waits for the first one's lock, says so once,
// then fails naming the folder, and changes nothing; another folder does not wait.
TEST_F(ServerInstall, ASecondInstallIntoOneFolderWaitsThenFailsNamingIt) {
    serve(LoaderType::Fabric, {ASM, FABRIC_LOADER});
    const fs::path location = dir_ / "server";
    fs::create_directories(location);
    // The lock is taken with no wait and held by this descriptor for the whole test.
    const files::Descriptor held = files::lock_directory(location, 0s);
    ASSERT_TRUE(held);
    // Installs wait only 100 ms for the lock. Restore brings back 10 seconds on every exit.
    actions::set_lock_wait_for_tests(100ms);
    struct Restore {
        ~Restore() { actions::set_lock_wait_for_tests(10s); }
    } restore;
    const std::string error =
        fmt::format("could not lock {}: another installation has held it for more than 0.1 seconds",
                    fs::canonical(location).string());
    // The third field is set on this update, unlike on the others the tests build. It must appear
    // exactly once however long the wait lasts.
    const ProgressUpdate waiting{
        0.1F, fmt::format("Waiting for another installation into {} to finish...", fs::canonical(location).string()),
        true};

    auto task = start(LoaderType::Fabric, location, true, false);
    try {
        task.get();
        ADD_FAILURE() << "the install did not wait for the lock";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), error);
    }
    auto updates = drain();
    EXPECT_EQ(std::count(updates.begin(), updates.end(), waiting), 1) << ::testing::PrintToString(updates);
    // The folder stays empty, so nothing was written before or without the lock.
    EXPECT_TRUE(fs::is_empty(location));

    // `run` decides whether the server is installed under the same lock: it starts nothing.
    auto [tx, rx] = actions::progress_channel();
    rx_.emplace(std::move(rx));
    auto minecraft_version = version();
    minecraft_version.details = test_support::fill_base(minecraft_version.details, standin_.base_url());
    standin_.clear_log();
    try {
        actions::server::install_and_run(tx,
                                         {minecraft_version,
                                          {std::string(GAME), true, ""},
                                          LoaderType::Fabric,
                                          loader_version(LoaderType::Fabric),
                                          std::nullopt,
                                          location,
                                          false},
                                         {fs::path(VALDRUN_FIXTURES_DIR) / "server_run" / "fake-java", std::nullopt});
        ADD_FAILURE() << "the run did not wait for the lock";
    } catch (const errors::InstallerError& e) {
        EXPECT_EQ(e.message(), error);
    }
    platform::join_detached();
    EXPECT_TRUE(fs::is_empty(location));
    // No request reached standin_, so the lock is taken before any network use.
    EXPECT_TRUE(standin_.request_log().empty());

    // Another folder is installed while the lock is held.
    auto other = start(LoaderType::Fabric, dir_ / "other", true, false);
    EXPECT_NO_THROW(other.get());
    EXPECT_TRUE(fs::is_regular_file(dir_ / "other" / "fabric-server-launch.jar"));
}

// ---------------------------------------------------------------------------------------------
// An installed server under a real JVM

/// The stand-in serving the fake loader, library, agent and game server compiled from
/// tests/fixtures/server_launcher.
class ServerInstallJvm : public ServerInstall {
protected:
    void SetUp() override {
        ServerInstall::SetUp();
        // The classes are compiled into dir_ before any archive is packed from them.
        ASSERT_NO_THROW(test_support::compile_fake_server_classes(dir_.path()));
        // The library paths come from library(), and the bytes are then replaced by packed
        // classes. Only the Fabric loader gets a manifest, naming fake.loader.Main as its entry
        // class.
        loader_ = library("net.fabricmc:fabric-loader:0.16.10", "/maven/releases/");
        loader_.bytes = pack("loader", "Manifest-Version: 1.0\r\nMain-Class: fake.loader.Main\r\n\r\n");
        quilt_loader_ = library("org.quiltmc:quilt-loader:0.28.0", "/maven/releases/");
        quilt_loader_.bytes = pack("loader");
        lib_ = library("org.example:lib:1.0", "/libs");
        lib_.bytes = pack("lib");
        // The Zelk archive is replaced by a packed agent with a Premain-Class manifest.
        standin_.put(ZELK_FILE_PATH, pack("agent", "Manifest-Version: 1.0\r\nPremain-Class: fake.agent.Agent\r\n\r\n"),
                     "application/java-archive");
        // The game server archive holds game.txt. The run expects its text in the "game" line when
        // Zelk is used.
        test_support::write_zip(dir_ / "game.jar", {{"game.txt", "the game server"}});
        standin_.put(SERVER_JAR_PATH, test_support::read_file(dir_ / "game.jar"), "application/java-archive");
    }

    std::string pack(const std::string& package, const std::string& manifest = "") {
        return test_support::pack_fake_classes(dir_.path(), package, manifest);
    }

    Library loader_, quilt_loader_, lib_;
};

TEST_F(ServerInstallJvm, TheInstalledServerStartsThroughItsLaunchArchive) {
    struct Case {
        std::string name;
        LoaderType loader;
        bool zelk;
        std::string agent, launch_main_class;
        Library lib;
    };
    // Java's own launcher reads the Class-Path as relative URLs: the folder with spaces is
    // found only when its name is percent-encoded there.
    Library spaced{"org.example:lib:1.0 Pre 1", "/libs", "/libs/org/example/lib/1.0%20Pre%201/lib-1.0%20Pre%201.jar",
                   "libraries/org/example/lib/1.0 Pre 1/lib-1.0 Pre 1.jar", lib_.bytes};
    const std::vector<Case> cases = {
        {"Fabric with Zelk", LoaderType::Fabric, true, "yes", std::string(KNOT), lib_},
        {"Quilt without Zelk", LoaderType::Quilt, false, "null", "null", lib_},
        {"Fabric without Zelk, a library in a folder with spaces", LoaderType::Fabric, false, "null", std::string(KNOT),
         spaced},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const bool fabric = c.loader == LoaderType::Fabric;
        // Each case serves one plain library and its loader's archive. For Quilt the description
        // is then edited so its launcher is the packed loader's class.
        serve(c.loader, {c.lib, fabric ? loader_ : quilt_loader_});
        if (!fabric) {
            // The Quilt description names the loader's entry class itself.
            Json description = Json::parse(*standin_.served_body(description_path(c.loader)));
            description["launcherMainClass"] = "fake.loader.Main";
            standin_.put(description_path(c.loader), description.dump());
        }
        const fs::path location = dir_ / fmt::format("server{}", i);
        auto task = start(c.loader, location, true, c.zelk);
        ASSERT_TRUE(task.wait_for(60s));
        ASSERT_NO_THROW(task.get());

        const std::string jar =
            fs::canonical(location / (fabric ? "fabric-server-launch.jar" : "quilt-server-launch.jar"));
        // The packed classes print "key: value"-style lines read by lines_of, and the test checks
        // them. Java runs with the server folder as working directory.
        auto result = test_support::run_captured({"java", "-jar", jar, "nogui"}, location);
        ASSERT_TRUE(result.success()) << result.out << result.err;
        EXPECT_EQ(test_support::read_file(location / c.lib.relative), c.lib.bytes);
        auto seen = lines_of(result.out);
        EXPECT_EQ(seen["args"], "nogui");
        // "yes" shows the Zelk agent ran, and "null" that it did not.
        EXPECT_EQ(seen["agent"], c.agent);
        EXPECT_EQ(seen["library"], "fake library");
        EXPECT_EQ(seen["launch.mainClass"], c.launch_main_class);
        if (c.zelk) {
            // With Zelk, the description's jvm arguments show up joined with '|' in the "jvm"
            // line, while "fake.jvm" stays unset.
            EXPECT_EQ(seen["fake.jvm"], "null");
            EXPECT_NE(seen["jvm"].find("-Dvaldrun.side=server|-Dtwo=2"), std::string::npos) << seen["jvm"];
            EXPECT_EQ(seen["game"], "the game server");
        }
    }
}

}  // namespace
