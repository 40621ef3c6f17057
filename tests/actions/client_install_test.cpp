// The official launcher install end to end: real HTTP over loopback against the stand-in of
// the maker's services, into a temporary game directory.
#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "actions/client.hpp"
#include "files.hpp"
#include "i18n.hpp"
#include "net/maven.hpp"
#include "platform/platform.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"

namespace {

using actions::ProgressUpdate;
using net::Json;
using net::meta::LoaderType;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;

// The counts of these request paths show whether the stable-generation lookup and the agent
// download happened.
const std::string GENERATIONS_PATH = "/meta/v3/versions/intermediary_generations";
const std::string ZELK_PATH = "/maven/api/maven/latest/file/releases/net/valdrunmc/zelk";

// What one install run produced: the error message if it threw, every progress pair in order, and
// whether the queue was closed afterwards.
struct Outcome {
    std::optional<std::string> error;
    std::vector<ProgressUpdate> progress;
    bool queue_closed = false;
};

class ClientInstall : public ::testing::Test {
protected:
    // Sets up the served responses before each test. The tests then edit, count and clear them
    // through stand_in_.
    void SetUp() override { stand_in_.use_in_process(); }

    // Fetches the version list for the given generation, or the default when none is given, and
    // returns the entry with that id. A missing id throws and fails the test.
    net::manifest::MinecraftVersion game(const std::string& id, std::optional<std::uint32_t> generation = {}) {
        for (const auto& v : net::manifest::fetch_versions(generation).versions)
            if (v.id == id) return v;
        throw std::runtime_error("no game version " + id);
    }
    // A stable intermediary whose coordinate is built from the game version id, for example
    // "net.fabricmc:intermediary:1.8.9".
    static net::meta::IntermediaryVersion intermediary(const std::string& id) {
        return {id, true, "net.fabricmc:intermediary:" + id};
    }
    // Builds a stable loader entry with the coordinate prefix of its family. For example, Fabric
    // with "0.31.4" gives "net.fabricmc:fabric-loader:0.31.4".
    static net::meta::LoaderVersion loader(LoaderType type, const std::string& version) {
        net::meta::LoaderVersion v;
        v.version = version;
        v.stable = true;
        v.maven =
            std::string(type == LoaderType::Fabric ? "net.fabricmc:fabric-loader:" : "org.quiltmc:quilt-loader:") +
            version;
        v.separator = ".";
        return v;
    }

    // Runs the install as the front ends do, as a task with its own progress queue, and takes
    // every progress pair once it has ended.
    Outcome run(const net::manifest::MinecraftVersion& mv, LoaderType type, const std::string& loader_version,
                std::optional<std::uint32_t> generation, const std::filesystem::path& location, bool profile,
                bool zelk) {
        // The sender moves into the task while the receiver stays here, so the queue closes when
        // the install drops its sender.
        auto [sender, receiver] = actions::progress_channel();
        auto task = platform::spawn(
            [sender = std::move(sender), mv, type, loader_version, generation, location, profile, zelk]() mutable {
                // The install request holds, in order: the game version, its intermediary, the
                // loader family and entry, the generation, the location and whether to add the
                // agent.
                actions::client::install(
                    std::move(sender),
                    {mv, intermediary(mv.id), type, loader(type, loader_version), generation, location, zelk},
                    {.generate_profile = profile});
            });
        Outcome outcome;
        try {
            // get waits for the task and rethrows what the install threw. Only InstallerError
            // becomes an outcome; any other exception fails the test.
            task.get();
        } catch (const errors::InstallerError& e) {
            outcome.error = e.message();
        }
        // The install drops its sender when it ends, so the queue is closed by now.
        while (auto update = receiver.try_recv()) outcome.progress.push_back(*update);
        outcome.queue_closed = receiver.is_closed();
        return outcome;
    }

    // The five pairs a successful install sends, at 0.2 through 1.0. Only the first pair carries
    // arguments: version, loader, loader version and destination.
    static std::vector<ProgressUpdate> steps(const std::string& version, const std::string& loader_name,
                                             const std::string& loader_version, const std::filesystem::path& dir) {
        return {
            {0.2F, i18n::translate("client.info.installation_start", {{"version", version},
                                                                      {"loader", loader_name},
                                                                      {"loader_version", loader_version},
                                                                      {"destination", dir.string()}})},
            {0.4F, i18n::translate("client.info.fetching_launch_jsons")},
            {0.6F, i18n::translate("client.info.setting_up_destination")},
            {0.8F, i18n::translate("client.info.creating_files")},
            {1.0F, i18n::translate("client.info.done")},
        };
    }

    test_support::StandIn stand_in_;
};

// Keys in the object's iteration order, used to compare member order between served and written
// JSON.
std::vector<std::string> member_names(const Json& object) {
    std::vector<std::string> names;
    for (const auto& [key, value] : object.items()) names.push_back(key);
    return names;
}

TEST_F(ClientInstall, WithZelkAndTheStableGeneration) {
    TempDir dir;
    // The existing profile and the settings member must survive, in their order, around the
    // appended profile.
    write_file(dir / "launcher_profiles.json", R"({"profiles":{"other":{"name":"x"}},"settings":{"a":1}})");
    const auto mv = game("1.8.9");
    const std::string loader_version = "0.31.4";

    // No generation is given, so the install must look up the stable one. The request count on
    // GENERATIONS_PATH below shows that it did.
    auto outcome = run(mv, LoaderType::Fabric, loader_version, std::nullopt, dir.path(), true, true);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.progress, steps("1.8.9", "Fabric", loader_version, dir.path()));
    EXPECT_TRUE(outcome.queue_closed);

    // The vanilla description under "<game>-gen<stable>", exactly as the client received it.
    const std::string vanilla = "1.8.9-gen1";
    // Fetching the same description here gives the exact name and text the install should have
    // saved.
    const auto [expected_name, expected_vanilla] = net::manifest::fetch_launch_json(mv, std::nullopt);
    ASSERT_EQ(expected_name, vanilla);
    EXPECT_EQ(read_file(dir / "versions" / vanilla / (vanilla + ".json")), expected_vanilla);

    // The loader's description: compact, in the served member order, the agent first.
    const std::string loader_id = "fabric-loader-0.31.4-1.8.9";
    const std::string text = read_file(dir / "versions" / loader_id / (loader_id + ".json"));
    Json doc = Json::parse(text);
    // Dumping the parsed text reproduces it only if the file was written compact.
    EXPECT_EQ(text, doc.dump());
    Json served = Json::parse(*stand_in_.served_body("/meta/v3/versions/fabric-loader/1.8.9/0.31.4/profile/json"));
    EXPECT_EQ(member_names(doc), member_names(served));
    EXPECT_EQ(doc["id"], loader_id);
    EXPECT_EQ(doc["inheritsFrom"], vanilla);
    // The expected argument holds the canonical path of the agent jar inside the loader's version
    // folder.
    const auto agent =
        "-javaagent:" + (std::filesystem::canonical(dir.path()) / "versions" / loader_id / "zelk.jar").string();
    // The agent argument comes first, followed by the side property.
    EXPECT_EQ(doc["arguments"]["jvm"], Json::array({agent, "-Dvaldrun.side=client"}));
    EXPECT_EQ(read_file(dir / "versions" / loader_id / "zelk.jar"), *stand_in_.served_body(ZELK_PATH));

    // The profile, named by the stable generation, appended after the others.
    Json profiles = Json::parse(read_file(dir / "launcher_profiles.json"));
    EXPECT_EQ(member_names(profiles), (std::vector<std::string>{"profiles", "settings"}));
    EXPECT_EQ(member_names(profiles["profiles"]), (std::vector<std::string>{"other", "Valdrun Gen1 Fabric 1.8.9"}));
    EXPECT_EQ(profiles["profiles"]["Valdrun Gen1 Fabric 1.8.9"]["lastVersionId"], loader_id);
    EXPECT_GE(stand_in_.request_count(GENERATIONS_PATH), 1U);
    // The agent is downloaded exactly once.
    EXPECT_EQ(stand_in_.request_count(ZELK_PATH), 1U);
}

TEST_F(ClientInstall, WithAGivenGenerationAndWithoutZelk) {
    TempDir dir;
    // The Store launcher's file is preferred; the other is not touched.
    const std::string plain = R"({"profiles":{}})";
    write_file(dir / "launcher_profiles.json", plain);
    write_file(dir / "launcher_profiles_microsoft_store.json", R"({"profiles":{}})");
    // The version is listed under generation 2, and the install below is given the same
    // generation.
    const auto mv = game("1.8.9", 2);
    // Clears the requests made by the listing above, so the counts at the end cover only the
    // install.
    stand_in_.clear_log();

    auto outcome = run(mv, LoaderType::Quilt, "0.26.0", 2, dir.path(), true, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(outcome.progress, steps("1.8.9", "Quilt", "0.26.0", dir.path()));

    const std::string vanilla = "1.8.9-gen2";
    const std::string loader_id = "quilt-loader-0.26.0-1.8.9";
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "versions" / vanilla / (vanilla + ".json")));
    const std::string text = read_file(dir / "versions" / loader_id / (loader_id + ".json"));
    // Without Zelk the description is written as fetched, only compacted.
    const auto [id, expected] = net::meta::fetch_launch_json(intermediary("1.8.9"), LoaderType::Quilt,
                                                             loader(LoaderType::Quilt, "0.26.0"), 2, false);
    EXPECT_EQ(text, expected.dump());
    EXPECT_FALSE(Json::parse(text)["arguments"].contains("jvm"));
    EXPECT_FALSE(std::filesystem::exists(dir / "versions" / loader_id / "zelk.jar"));

    Json store = Json::parse(read_file(dir / "launcher_profiles_microsoft_store.json"));
    EXPECT_EQ(store["profiles"]["Valdrun Gen2 Quilt 1.8.9"]["lastVersionId"], loader_id);
    // Only the Store launcher's file gained the profile; the plain file still holds its original
    // text.
    EXPECT_EQ(read_file(dir / "launcher_profiles.json"), plain);

    // A given generation needs no lookup, and no Zelk means no download.
    EXPECT_EQ(stand_in_.request_count(GENERATIONS_PATH), 0U);
    EXPECT_EQ(stand_in_.request_count(ZELK_PATH), 0U);
}

TEST_F(ClientInstall, WithoutAProfileTheProfilesFileIsNotRead) {
    TempDir dir;
    // Content that cannot be parsed would fail the install if it were read. Its survival shows
    // that no profile means no read.
    write_file(dir / "launcher_profiles.json", "not json at all");
    const auto mv = game("1.8.9");
    stand_in_.clear_log();
    // Generation 2 is given and no profile is asked for, so no lookup and no profile write may
    // happen.
    auto outcome = run(mv, LoaderType::Fabric, "0.31.4", 2, dir.path(), false, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(read_file(dir / "launcher_profiles.json"), "not json at all");
    EXPECT_TRUE(std::filesystem::exists(dir / "versions/fabric-loader-0.31.4-1.8.9/fabric-loader-0.31.4-1.8.9.json"));
    EXPECT_EQ(stand_in_.request_count(GENERATIONS_PATH), 0U);
}

TEST_F(ClientInstall, ARerunReplacesTheFoldersAndKeepsTheProfile) {
    TempDir dir;
    write_file(dir / "launcher_profiles.json", R"({"profiles":{}})");
    const auto mv = game("1.8.9");
    const std::string name = "Valdrun Gen1 Fabric 1.8.9";
    ASSERT_FALSE(run(mv, LoaderType::Fabric, "0.31.4", std::nullopt, dir.path(), true, true).error);
    // Kept so the last run can be checked to leave the profile's created and lastUsed values
    // unchanged.
    const Json first = Json::parse(read_file(dir / "launcher_profiles.json"))["profiles"][name];

    // Stray files in both folders must be gone after the rerun, showing the folders are replaced,
    // not merged into.
    write_file(dir / "versions/1.8.9-gen1/stale.txt", "old");
    write_file(dir / "versions/fabric-loader-0.31.4-1.8.9/mods/stale.jar", "old");
    write_file(dir / "versions/fabric-loader-0.31.4-1.8.9/zelk.jar", "old agent");
    ASSERT_FALSE(run(mv, LoaderType::Fabric, "0.31.4", std::nullopt, dir.path(), true, true).error);
    EXPECT_FALSE(std::filesystem::exists(dir / "versions/1.8.9-gen1/stale.txt"));
    EXPECT_FALSE(std::filesystem::exists(dir / "versions/fabric-loader-0.31.4-1.8.9/mods"));
    EXPECT_EQ(read_file(dir / "versions/fabric-loader-0.31.4-1.8.9/zelk.jar"), *stand_in_.served_body(ZELK_PATH));
    // The agent argument is there once, not once per run.
    Json loader = Json::parse(read_file(dir / "versions/fabric-loader-0.31.4-1.8.9/fabric-loader-0.31.4-1.8.9.json"));
    EXPECT_EQ(loader["arguments"]["jvm"].size(), 2U);

    // Another loader version of the same family and game updates the same profile.
    ASSERT_FALSE(run(mv, LoaderType::Fabric, "0.31.3", std::nullopt, dir.path(), true, false).error);
    Json profiles = Json::parse(read_file(dir / "launcher_profiles.json"))["profiles"];
    ASSERT_EQ(profiles.size(), 1U);
    EXPECT_EQ(profiles[name]["created"], first["created"]);
    EXPECT_EQ(profiles[name]["lastUsed"], first["lastUsed"]);
    EXPECT_EQ(profiles[name]["lastVersionId"], "fabric-loader-0.31.3-1.8.9");
}

TEST_F(ClientInstall, AMissingGameDirectoryFailsBeforeAnyProgress) {
    TempDir dir;
    const auto missing = dir / "nowhere";
    const auto mv = game("1.8.9");
    stand_in_.clear_log();
    // The missing directory must be caught before any request, progress pair or folder creation.
    auto outcome = run(mv, LoaderType::Fabric, "0.31.4", std::nullopt, missing, true, true);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, i18n::translate("client.error.directory_does_not_exist", {{"dir", missing.string()}}));
    EXPECT_TRUE(outcome.progress.empty());
    EXPECT_TRUE(outcome.queue_closed);
    EXPECT_TRUE(stand_in_.request_log().empty());
    // The install must not create the directory it was pointed at.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(ClientInstall, AFailedZelkDownloadLeavesTheOldFolders) {
    TempDir dir;
    const auto mv = game("1.8.9");
    write_file(dir / "versions/1.8.9-gen1/keep.txt", "mine");
    write_file(dir / "versions/fabric-loader-0.31.4-1.8.9/keep.txt", "mine");
    // The agent download answers 503, and the error text must carry that status.
    stand_in_.set_status(ZELK_PATH, 503, "busy");
    auto outcome = run(mv, LoaderType::Fabric, "0.31.4", std::nullopt, dir.path(), false, true);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("503"), std::string::npos) << *outcome.error;
    EXPECT_EQ(read_file(dir / "versions/1.8.9-gen1/keep.txt"), "mine");
    EXPECT_EQ(read_file(dir / "versions/fabric-loader-0.31.4-1.8.9/keep.txt"), "mine");
    // The pairs sent before the failure, then the queue closes.
    auto expected = steps("1.8.9", "Fabric", "0.31.4", dir.path());
    // Only the pairs up to the destination step were sent before the download failed.
    expected.resize(3);
    EXPECT_EQ(outcome.progress, expected);
    EXPECT_TRUE(outcome.queue_closed);
}

TEST_F(ClientInstall, FolderNamesFromTheNetworkAreCheckedBeforeAnythingIsRemoved) {
    const std::string profile_path = "/meta/v3/versions/fabric-loader/1.8.9/0.31.4/profile/json";
    // Used as a folder name, each id would climb out of versions, nest, hold a newline or be
    // empty.
    for (const std::string bad_id : {"..", "../escape", "a/b", "x\ny", ""}) {
        TempDir dir;
        write_file(dir / "versions/keep.txt", "mine");
        write_file(dir / "launcher_profiles.json", R"({"profiles":{}})");
        Json served = Json::parse(*stand_in_.served_body(profile_path));
        served["id"] = bad_id;
        // The served loader description now carries the bad id.
        stand_in_.put(profile_path, served.dump());
        auto outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", std::nullopt, dir.path(), true, true);
        ASSERT_TRUE(outcome.error) << bad_id;
        EXPECT_EQ(read_file(dir / "versions/keep.txt"), "mine");
        // versions still holds only keep.txt, so nothing was created or removed.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir / "versions"), {}), 1) << bad_id;
        EXPECT_EQ(read_file(dir / "launcher_profiles.json"), R"({"profiles":{}})");
        // The id check comes before the agent download.
        EXPECT_EQ(stand_in_.request_count(ZELK_PATH), 0U);
    }

    // The vanilla folder is named from the game version id.
    TempDir dir;
    auto mv = game("1.8.9");
    // A path-like game id must be refused as well, before versions is even created.
    mv.id = "../1.8.9";
    // Drops the edited responses, so only the game id is bad in this run.
    stand_in_.clear_behaviour();
    auto outcome = run(mv, LoaderType::Fabric, "0.31.4", std::nullopt, dir.path(), false, false);
    ASSERT_TRUE(outcome.error);
    EXPECT_FALSE(std::filesystem::exists(dir / "versions"));
}

TEST_F(ClientInstall, TheAgentPathIsAbsoluteForARelativeLocation) {
    TempDir dir;
    // A path relative to the working directory, which the install must still turn into an absolute
    // agent path.
    const auto relative = std::filesystem::relative(dir.path());
    ASSERT_TRUE(relative.is_relative());
    auto outcome = run(game("1.8.9"), LoaderType::Quilt, "0.26.0", std::nullopt, relative, false, true);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    const std::string loader_id = "quilt-loader-0.26.0-1.8.9";
    Json doc = Json::parse(read_file(dir / "versions" / loader_id / (loader_id + ".json")));
    // Quilt's description has "arguments" without "jvm": the array is added after "game".
    EXPECT_EQ(member_names(doc["arguments"]), (std::vector<std::string>{"game", "jvm"}));
    const std::string agent =
        "-javaagent:" + (std::filesystem::canonical(dir.path()) / "versions" / loader_id / "zelk.jar").string();
    // Here the array holds the agent argument alone.
    EXPECT_EQ(doc["arguments"]["jvm"], Json::array({agent}));
}

// The agent path goes into JSON text, which holds only UTF-8.
TEST_F(ClientInstall, ALocationThatIsNotUtf8IsRefusedBeforeAnythingChanges) {
    TempDir dir;
    // A directory name containing the byte 0xFF, which valid UTF-8 never contains.
    const std::filesystem::path bad = dir /
                                      "bad\xff"
                                      "dir";
    std::filesystem::create_directories(bad);
    // A link with a clean name that leads to the bad directory shows that the resolved path, not
    // the given one, is checked.
    std::filesystem::create_directory_symlink(bad, dir / "link");
    for (const auto& location : {bad, dir / "link"}) {
        SCOPED_TRACE(location.string());
        write_file(bad / "versions/1.8.9-gen1/keep.txt", "mine");
        auto outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", std::nullopt, location, false, true);
        ASSERT_TRUE(outcome.error);
        // Where the link leads is what the agent path would hold, so that is what is named.
        const std::string shown = std::filesystem::canonical(dir.path()).string() +
                                  "/bad\xef\xbf\xbd"
                                  "dir";
        // The shown path ends with six bytes: three for the substituted byte and three for "dir".
        // So the bad byte's index is shown.size() - 6.
        EXPECT_EQ(*outcome.error, "the location \"" + shown + "\" is not valid UTF-8: invalid UTF-8 byte at index " +
                                      std::to_string(shown.size() - 6) + ": 0xFF");
        EXPECT_EQ(read_file(bad / "versions/1.8.9-gen1/keep.txt"), "mine");
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bad / "versions"), {}), 1);
    }
    // Without the agent nothing holds the location, and the install goes ahead.
    EXPECT_FALSE(run(game("1.8.9"), LoaderType::Fabric, "0.31.4", std::nullopt, bad, false, false).error);
}

TEST_F(ClientInstall, ABadProfilesFileFailsTheInstallAndStaysAsItWas) {
    TempDir dir;
    // Valid JSON whose profiles member is an array instead of an object.
    const std::string content = R"({"profiles":[]})";
    write_file(dir / "launcher_profiles.json", content);
    auto outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", 1, dir.path(), true, false);
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(*outcome.error, i18n::translate("client.error.profiles_not_an_object"));
    EXPECT_EQ(read_file(dir / "launcher_profiles.json"), content);
    // The file is checked before the version folders are made: the steps before them were
    // reported, nothing was written.
    EXPECT_EQ(outcome.progress.size(), 3U);
    EXPECT_FALSE(std::filesystem::exists(dir / "versions"));
}

// A second install into one game folder waits for the first one's locks (the versions folder
// always, the profiles file's folder for a profile), says so once, then fails naming the folder
// and changes nothing.
TEST_F(ClientInstall, ASecondInstallWaitsForTheLocksThenFailsNamingTheFolder) {
    // Shortens the lock wait to 0.1 seconds. Restore's destructor sets the 10-second wait back
    // even when an assertion ends the test early.
    actions::set_lock_wait_for_tests(std::chrono::milliseconds(100));
    struct Restore {
        ~Restore() { actions::set_lock_wait_for_tests(std::chrono::seconds(10)); }
    } restore;
    struct Case {
        std::string what;
        std::string held;  // below the game folder
        bool profile;
    };
    for (const auto& c : std::vector<Case>{{"the versions folder, no profile", "versions", false},
                                           {"the versions folder", "versions", true},
                                           {"the profiles file's folder", ".", true}}) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        write_file(dir / "launcher_profiles.json", R"({"profiles":{}})");
        write_file(dir / "versions/1.8.9-gen1/1.8.9-gen1.json", "old");
        const auto held_dir = std::filesystem::canonical(dir / c.held);
        // Takes, with no wait, the lock that this case's install will need.
        const files::Descriptor held = files::lock_directory(held_dir, std::chrono::milliseconds(0));
        ASSERT_TRUE(held);
        // The message names the versions folder as joined under the game folder, but the profiles
        // file's folder by its canonical path.
        const auto shown = c.held == "versions" ? dir / "versions" : held_dir;

        auto outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", 1, dir.path(), c.profile, false);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(*outcome.error,
                  fmt::format("could not lock {}: another installation has held it for more than 0.1 seconds",
                              shown.string()));
        // The waiting notice is sent at the 0.6 step, flagged by the third member.
        const ProgressUpdate waiting{
            0.6F, fmt::format("Waiting for another installation into {} to finish...", shown.string()), true};
        // Exactly one notice, however long the wait lasts.
        EXPECT_EQ(std::count(outcome.progress.begin(), outcome.progress.end(), waiting), 1);
        EXPECT_EQ(read_file(dir / "versions/1.8.9-gen1/1.8.9-gen1.json"), "old");
        EXPECT_EQ(read_file(dir / "launcher_profiles.json"), R"({"profiles":{}})");
        // No new folder and no temporary folder was left in versions.
        EXPECT_EQ(test_support::listing(dir / "versions"), (std::vector<std::string>{"1.8.9-gen1"}));
    }
}

// A write that fails (a full disk) leaves the old version folders as they were, with no empty
// file and no temporary folder; the next install with room replaces them. Root mounts a small
// file system for it.
TEST_F(ClientInstall, AFullDiskKeepsTheOldFolders) {
    // Without root the mount below is impossible, so the test is skipped rather than failed.
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    TempDir dir;
    const auto game_dir = dir / "game";
    std::filesystem::create_directories(game_dir);
    // A 256 KB tmpfs over the game folder, so it can be filled quickly.
    if (::mount("valdrun-test", game_dir.c_str(), "tmpfs", 0, "size=256k") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    struct Unmount {
        std::filesystem::path at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{game_dir};
    write_file(game_dir / "launcher_profiles.json", R"({"profiles":{}})");
    write_file(game_dir / "versions/1.8.9-gen1/1.8.9-gen1.json", "old vanilla");
    write_file(game_dir / "versions/1.8.9-gen1/1.8.9-gen1.jar", "the launcher's game archive");
    write_file(game_dir / "versions/fabric-loader-0.31.4-1.8.9/fabric-loader-0.31.4-1.8.9.json", "old loader");
    const auto before = test_support::listing(game_dir / "versions");
    {
        // Every block taken: new files can be made, but nothing can be written into them.
        const files::Descriptor filler(::open((game_dir / "filler").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(filler);
        const std::string block(4096, 'x');
        // Writes until the device refuses, leaving no free block.
        while (::write(filler.get(), block.data(), block.size()) > 0) {
        }
    }
    // The agent is on, so the install must write the downloaded jar as well as the descriptions.
    auto outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", 1, game_dir, true, true);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("No space left on device"), std::string::npos) << *outcome.error;
    // An equal listing shows that no empty or temporary folder was left behind.
    EXPECT_EQ(test_support::listing(game_dir / "versions"), before);
    EXPECT_EQ(read_file(game_dir / "versions/1.8.9-gen1/1.8.9-gen1.json"), "old vanilla");
    EXPECT_EQ(read_file(game_dir / "versions/1.8.9-gen1/1.8.9-gen1.jar"), "the launcher's game archive");
    EXPECT_EQ(read_file(game_dir / "versions/fabric-loader-0.31.4-1.8.9/fabric-loader-0.31.4-1.8.9.json"),
              "old loader");
    EXPECT_EQ(read_file(game_dir / "launcher_profiles.json"), R"({"profiles":{}})");

    // Freeing the filler gives the next install room.
    std::filesystem::remove(game_dir / "filler");
    outcome = run(game("1.8.9"), LoaderType::Fabric, "0.31.4", 1, game_dir, true, true);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    // The same listing, but the old jar is gone, so the folders were replaced, not merged into.
    EXPECT_EQ(test_support::listing(game_dir / "versions"), before);
    EXPECT_FALSE(std::filesystem::exists(game_dir / "versions/1.8.9-gen1/1.8.9-gen1.jar"));
}

}  // namespace
