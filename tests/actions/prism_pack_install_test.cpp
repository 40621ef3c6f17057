// The instance install end to end against the stand-in over loopback HTTP.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <map>

#include "actions/prism_pack.hpp"
#include "assets.hpp"
#include "i18n.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "support/xvfb.hpp"
#include "support/zip_entries.hpp"

namespace {

namespace fs = std::filesystem;
namespace pp = actions::prism_pack;
using actions::ProgressUpdate;
using net::meta::LoaderType;
using test_support::read_file;
using test_support::TempDir;

// Fixture directory of one case; launch.json, loader.json, libraries.json and the expected/ tree
// are all read from under it.
fs::path case_dir(const std::string& name) { return test_support::fixtures_dir() / "prism" / name; }

// One install's inputs and the paths the stand-in serves them at.
struct Case {
    // The same name is also the key under /site/prism/ where SetUp serves the case's launch.json.
    std::string name;  // fixture directory under tests/fixtures/prism
    // Only the id and type are set here; run() fills the url through with_address, so that it
    // points at standin_ before the install starts.
    net::manifest::MinecraftVersion minecraft;
    net::meta::IntermediaryVersion intermediary;
    LoaderType loader_type;
    net::meta::LoaderVersion loader;
    // Left unset in modern_case, so the install has to ask
    // /meta/v3/versions/intermediary_generations for the stable generation, and the modern test
    // checks that this request is made.
    std::optional<std::uint32_t> generation;
    // These are the standin_ paths the install is expected to fetch. The legacy one carries a
    // "gen2" segment because its generation is 2, and the modern one has no generation segment.
    std::string loader_path, libraries_path;
    // This is the folder and archive name the install is expected to produce. The tests build
    // their expected paths from it, for example instance_name + ".zip".
    std::string instance_name;
};

// A 1.5.2 launch description of the old kind (launchwrapper, "minecraftArguments", LWJGL 2
// without a top-level artifact address), Fabric, generation 2 given.
Case legacy_case() {
    Case c;
    c.name = "legacy";
    c.minecraft = {"1.5.2", "release", "", {}, ""};
    // The coordinate ends in ":1.5.2", the game version. The Refusal table shows that a coordinate
    // not ending in its version stops the install.
    c.intermediary = {"1.5.2", true, "net.fabricmc:intermediary:1.5.2"};
    c.loader_type = LoaderType::Fabric;
    c.loader = {"0.16.10", true, "net.fabricmc:fabric-loader:0.16.10", ".", 10};
    // Generation 2 given explicitly matches the "gen2" segment of loader_path and libraries_path
    // below.
    c.generation = 2;
    c.loader_path = "/meta/v3/versions/gen2/fabric-loader/1.5.2/0.16.10/profile/json";
    c.libraries_path = "/meta/v3/versions/gen2/libraries/1.5.2";
    c.instance_name = "Valdrun Gen2 Fabric 1.5.2";
    return c;
}

// A 1.20.4 launch description of the new kind ("arguments"."game", LWJGL 3 on the vendor's
// library host), Quilt, no generation given (the stable one is 2).
Case modern_case() {
    Case c;
    c.name = "modern";
    c.minecraft = {"1.20.4", "release", "", {}, ""};
    // A Quilt coordinate, which still ends in the game version "1.20.4" as the coordinate check
    // requires.
    c.intermediary = {"1.20.4", true, "org.quiltmc:hashed:1.20.4"};
    c.loader_type = LoaderType::Quilt;
    c.loader = {"0.26.4", true, "org.quiltmc:quilt-loader:0.26.4", ".", 4};
    // There is no generation segment because generation stays unset; the stable generation then
    // comes from the intermediary_generations response that SetUp serves.
    c.loader_path = "/meta/v3/versions/quilt-loader/1.20.4/0.26.4/profile/json";
    c.libraries_path = "/meta/v3/versions/libraries/1.20.4";
    // "Gen2" appears although no generation was given: SetUp serves 2 as the stable generation,
    // against 3 as the latest.
    c.instance_name = "Valdrun Gen2 Quilt 1.20.4";
    return c;
}

// What one run() yields: every progress update in the order it was sent, plus the InstallerError
// message if install threw one.
struct Outcome {
    std::vector<ProgressUpdate> progress;
    std::optional<std::string> error;
};

// The files of a tree as (relative name -> content); directories as "name/" -> "".
std::map<std::string, std::string> read_tree(const fs::path& root) {
    // A sorted map, so two trees compare equal no matter in which order the directory iterator
    // visits entries.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        auto rel = fs::relative(entry.path(), root).generic_string();
        // Directories get a trailing slash and empty content. An empty folder still shows up, and
        // it matches a zip's "patches/" entry.
        if (entry.is_directory())
            files[rel + "/"] = "";
        else
            files[rel] = read_file(entry.path());
    }
    return files;
}

using test_support::listing;

// The icon that the expected instance holds as valdrun.png. The golden trees do not contain it, so
// expected_tree adds it from this compiled-in asset.
std::string icon_bytes() { return std::string(assets::as_text(ICON_PNG)); }

class PrismInstall : public ::testing::Test {
protected:
    // Serves each case's three fixtures at the paths the install asks for, then fixed JSON for the
    // intermediary generations and the latest Zelk release (1.4.2). Tests that alter standin_ call
    // clear_behaviour and then SetUp again to get these defaults back.
    void SetUp() override {
        standin_.use_in_process();
        for (const auto& c : {legacy_case(), modern_case()}) {
            serve("/site/prism/" + c.name + "/launch.json", case_dir(c.name) / "launch.json");
            serve(c.loader_path, case_dir(c.name) / "loader.json");
            serve(c.libraries_path, case_dir(c.name) / "libraries.json");
        }
        standin_.put("/meta/v3/versions/intermediary_generations",
                     R"({"latestIntermediaryGeneration": 3, "stableIntermediaryGeneration": 2})");
        standin_.put("/maven/api/maven/latest/version/releases/net/valdrunmc/zelk",
                     R"({"isSnapshot": false, "version": "1.4.2"})");
    }

    void serve(const std::string& path, const fs::path& file) {
        auto body = read_file(file);
        // Stops the test on an empty fixture before anything is served for it.
        ASSERT_FALSE(body.empty()) << file;
        // Fixture bodies go through fill_base with standin_.base_url(), so the addresses inside
        // them point back at standin_.
        standin_.put(path, test_support::fill_base(body, standin_.base_url()));
    }

    Case with_address(Case c) {
        // The description address lives under site_url(), and it matches the
        // /site/prism/<name>/launch.json path that SetUp serves.
        c.minecraft.url = standin_.site_url() + "/prism/" + c.name + "/launch.json";
        return c;
    }

    // Runs pp::install on a spawned task and waits for it. The lambda captures c and location by
    // reference, which holds because task.get() returns before run() does. zip selects archive
    // output, zelk asks for the Zelk patch, and copy asks for the path to go on the clipboard.
    Outcome run(Case c, const fs::path& location, bool zip, bool zelk, bool copy = false) {
        c = with_address(std::move(c));
        // The sender moves into the task. When install is done with it, the channel closes, which
        // the is_closed check below depends on.
        auto [sender, receiver] = actions::progress_channel();
        auto task = platform::spawn([&, sender = std::move(sender)]() mutable {
            pp::install(std::move(sender),
                        {c.minecraft, c.intermediary, c.loader_type, c.loader, c.generation, location, zelk},
                        {.copy_profile_path = copy, .generate_instance_zip = zip});
        });
        Outcome outcome;
        try {
            // get() rethrows what the task threw. Only InstallerError turns into Outcome::error;
            // any other exception escapes and fails the test.
            task.get();
        } catch (const errors::InstallerError& e) {
            outcome.error = e.message();
        }
        while (auto update = receiver.try_recv()) outcome.progress.push_back(*update);
        // If install held on to a copy of the sender, the channel would stay open and this check
        // would fail.
        EXPECT_TRUE(receiver.is_closed()) << "the install kept its progress sender";
        return outcome;
    }

    // The expected instance of a case: the golden files with the stand-in's address filled in,
    // and the icon.
    std::map<std::string, std::string> expected_tree(const std::string& name) {
        auto files = read_tree(case_dir(name) / "expected");
        // The golden files carry the same base placeholder as the served fixtures, so they are
        // filled the same way before comparing.
        for (auto& [rel, content] : files) content = test_support::fill_base(content, standin_.base_url());
        files["valdrun.png"] = icon_bytes();
        return files;
    }

    // Shared by every test of the fixture; tests read request_count on it and change its answers
    // with put and set_status.
    test_support::StandIn standin_;
    // A fresh temporary directory for each test; operator/ builds paths inside it.
    TempDir out_;
};

// When order is given, it receives the entry names in archive order, which the sorted map loses.
std::map<std::string, std::string> zip_files(const fs::path& path, std::vector<std::string>* order = nullptr) {
    std::map<std::string, std::string> files;
    for (const auto& entry : test_support::read_zip(path)) {
        files[entry.name] = entry.data;
        if (order) order->push_back(entry.name);
    }
    return files;
}

// The same case is installed twice into one location, first as a folder and then as an archive.
// The listing check shows that the existing folder does not stop the zip run.
TEST_F(PrismInstall, DirectoryAndZipGiveTheSameGoldenFiles) {
    auto c = legacy_case();
    auto dir_run = run(c, out_.path(), false, true);
    ASSERT_FALSE(dir_run.error) << *dir_run.error;
    auto zip_run = run(c, out_.path(), true, true);
    ASSERT_FALSE(zip_run.error) << *zip_run.error;
    EXPECT_EQ(listing(out_.path()), (std::vector<std::string>{c.instance_name, c.instance_name + ".zip"}));

    auto expected = expected_tree("legacy");
    auto tree = read_tree(out_ / c.instance_name);
    // Each golden file is compared in turn, and the size check then catches files the install
    // wrote beyond the golden set.
    for (const auto& [rel, content] : expected) EXPECT_EQ(tree[rel], content) << rel;
    EXPECT_EQ(tree.size(), expected.size());

    std::vector<std::string> order;
    auto zipped = zip_files(out_ / (c.instance_name + ".zip"), &order);
    // The archive must hold exactly what the folder holds, with directories as "name/" entries.
    EXPECT_EQ(zipped, tree);
    // Entries in the order written: settings, icon, our patches, upgrades, LWJGL, Zelk, list.
    EXPECT_EQ(order,
              (std::vector<std::string>{"instance.cfg", "valdrun.png", "patches/",
                                        "patches/net.fabricmc.intermediary.json", "patches/net.minecraft.json",
                                        "patches/org.ow2.asm.asm.json", "patches/net.example.natives-lib.2.0.json",
                                        "patches/org.lwjgl.json", "patches/net.valdrunmc.zelk.json", "mmc-pack.json"}));

    // Checks the archive with the external unzip tool's integrity test, apart from the test's own
    // zip reader.
    platform::ProcessSpec unzip;
    unzip.argv = {"unzip", "-t", (out_ / (c.instance_name + ".zip")).string()};
    unzip.stdin_mode = platform::Stdio::Null;
    unzip.stdout_mode = platform::Stdio::Pipe;
    unzip.stderr_mode = platform::Stdio::Pipe;
    auto tested = platform::run_process(unzip);
    EXPECT_TRUE(tested.success()) << tested.out << tested.err;
    // A successful exit alone is not taken as enough; the tool's summary line must also be in its
    // output.
    EXPECT_NE(tested.out.find("No errors detected"), std::string::npos) << tested.out;

    // Builds an expected update: the fraction and the message translated with the same arguments
    // the install passes.
    auto step = [](float f, const std::string& key, std::vector<std::pair<std::string, std::string>> args = {}) {
        return ProgressUpdate{f, i18n::translate(key, args)};
    };
    std::vector<ProgressUpdate> want{
        step(0.1F, "mmc.info.starting_installation",
             {{"version", "1.5.2"},
              {"loader", "Fabric"},
              {"loader_version", "0.16.10"},
              {"destination", out_.path().string()}}),
        step(0.2F, "mmc.info.fetching_version_information"),
        step(0.4F, "mmc.info.transforming_templates"),
        step(0.5F, "mmc.info.fetching_library_information"),
        step(0.6F, "mmc.info.found_library_upgrades", {{"num_libraries", "2"}}),
        step(0.65F, "mmc.info.generating_output_files"),
        step(0.75F, "mmc.info.adding_library_components"),
        step(1.0F, "mmc.info.done"),
    };
    // Progress must match exactly, fractions included. The zip run differs only in its 0.65 step,
    // whose message names the archive.
    EXPECT_EQ(dir_run.progress, want);
    want[5] = step(0.65F, "mmc.info.generating_instance_zip");
    EXPECT_EQ(zip_run.progress, want);
}

TEST_F(PrismInstall, ModernDescriptionWithoutGenerationOrZelk) {
    auto c = modern_case();
    auto outcome = run(c, out_.path(), false, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    auto expected = expected_tree("modern");
    auto tree = read_tree(out_ / c.instance_name);
    for (const auto& [rel, content] : expected) EXPECT_EQ(tree[rel], content) << rel;
    EXPECT_EQ(tree.size(), expected.size());
    // LWJGL lives on the vendor's host: no patch of ours. Zelk was not asked for: not looked up.
    EXPECT_EQ(tree.count("patches/org.lwjgl3.json"), 0u);
    // No request at all: with zelk false the lookup is skipped, not merely ignored.
    EXPECT_EQ(standin_.request_count("/maven/api/maven/latest/version/releases/net/valdrunmc/zelk"), 0u);
    // At least one request, because the unset generation makes the install look up the stable one.
    EXPECT_GE(standin_.request_count("/meta/v3/versions/intermediary_generations"), 1u);
    // Index 4 is the 0.6 found_library_upgrades step; the modern libraries fixture yields no
    // upgrades.
    EXPECT_EQ(outcome.progress.at(4).message,
              i18n::translate("mmc.info.found_library_upgrades", {{"num_libraries", "0"}}));
}

TEST_F(PrismInstall, AnExistingInstanceIsRefusedAndKept) {
    auto c = legacy_case();
    // A user's own file inside a folder that has the instance's name.
    test_support::write_file(out_ / c.instance_name / "mine.txt", "keep me");
    auto outcome = run(c, out_.path(), false, false);
    // Comparing the optional with a string passes only when an error is set and has exactly this
    // text.
    EXPECT_EQ(outcome.error, i18n::translate("mmc.error.instance_already_exists"));
    EXPECT_EQ(read_tree(out_ / c.instance_name), (std::map<std::string, std::string>{{"mine.txt", "keep me"}}));
    EXPECT_EQ(standin_.request_count(c.libraries_path), 1u);  // only the loader description's own fetch
}

TEST_F(PrismInstall, AnExistingZipIsReplacedWhole) {
    auto c = legacy_case();
    test_support::write_file(out_ / (c.instance_name + ".zip"), "an older archive");
    auto outcome = run(c, out_.path(), true, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    // Only the new archive remains, with no temporary file left beside it.
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{c.instance_name + ".zip"});
    auto files = zip_files(out_ / (c.instance_name + ".zip"));
    // The content is the new archive's: instance.cfg exactly as pp::instance_cfg renders it for
    // this name.
    EXPECT_EQ(files.at("instance.cfg"), pp::instance_cfg(c.instance_name));
    EXPECT_EQ(files.count("patches/net.valdrunmc.zelk.json"), 0u);
}

// What an install killed while writing the archive left beside it goes with the next one.
TEST_F(PrismInstall, TheNextInstallClearsWhatAKilledOneLeftBehind) {
    auto c = legacy_case();
    // A leftover named after the archive, hidden by its leading dot, with a hex suffix and
    // ".part".
    const std::string part = "." + c.instance_name + ".zip.0123456789abcdef.part";
    test_support::write_file(out_ / part, "half an archive");
    // A second leftover with one more suffix after ".part"; the next zip install must remove both.
    test_support::write_file(out_ / (part + ".xY12z9"), "half of libzip's own");
    auto outcome = run(c, out_.path(), true, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{c.instance_name + ".zip"});
}

TEST_F(PrismInstall, AReplacedZipKeepsTheModeOfTheOldOne) {
    auto c = legacy_case();
    const auto archive = out_ / (c.instance_name + ".zip");
    test_support::write_file(archive, "an older archive");
    // 0600 grants the owner read and write only.
    fs::permissions(archive, fs::perms(0600));
    auto outcome = run(c, out_.path(), true, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    // The replacement keeps 0600 instead of the default mode of a freshly created file.
    EXPECT_EQ(fs::status(archive).permissions(), fs::perms(0600));
    EXPECT_EQ(zip_files(archive).at("instance.cfg"), pp::instance_cfg(c.instance_name));
}

// A failure leaves no instance behind: neither before writing nor after a part was written.
TEST_F(PrismInstall, AFailureHalfWayLeavesNothingBehind) {
    const auto c = legacy_case();
    const std::string zelk_path = "/maven/api/maven/latest/version/releases/net/valdrunmc/zelk";
    // A lookup after the existence check fails: the directory is not made yet.
    standin_.set_status(zelk_path, 404, "<html>not here</html>");
    auto outcome = run(c, out_.path(), false, true);
    ASSERT_TRUE(outcome.error);
    // The message must carry the status code.
    EXPECT_NE(outcome.error->find("404"), std::string::npos) << *outcome.error;
    // Empty: neither a folder nor a partial file is left.
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{});

    // A write that fails after others succeeded: a library whose file name is too long.
    standin_.clear_behaviour();
    SetUp();
    // The artifact part has 300 characters, so the patch file named after its uid exceeds the
    // usual 255-byte file name limit.
    const std::string long_name = "net.example:" + std::string(300, 'a') + ":1.0";
    // The asm library comes first and is written without trouble, so the failure happens after
    // some patch files already exist.
    standin_.put(c.libraries_path,
                 R"([{"name": "org.ow2.asm:asm:9.7.1", "url": "https://maven.example/"}, {"name": ")" + long_name +
                     R"(", "url": "https://maven.example/"}])");
    outcome = run(c, out_.path(), false, false);
    ASSERT_TRUE(outcome.error);
    EXPECT_NE(outcome.error->find("File name too long"), std::string::npos) << *outcome.error;
    // 0.75 is the adding_library_components step, so the error came after writing had started.
    EXPECT_EQ(outcome.progress.back().fraction, 0.75F);  // it had started writing
    // Even then the partly written instance folder is removed.
    EXPECT_EQ(listing(out_.path()), std::vector<std::string>{});
}

// A tmpfs of a few pages, mounted for the life of the object (only where mounting is allowed).
class TinyTmpfs {
public:
    // Mounting needs privileges. A failure is recorded instead of thrown, so the test can skip.
    TinyTmpfs(fs::path dir, const char* size) : dir_(std::move(dir)) {
        fs::create_directories(dir_);
        // mount returns 0 on success; the size option caps the filesystem's capacity.
        mounted_ = ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) == 0;
    }
    ~TinyTmpfs() {
        // MNT_DETACH unmounts lazily, so the unmount goes ahead even if something still uses the
        // mount.
        if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
    }
    TinyTmpfs(const TinyTmpfs&) = delete;
    TinyTmpfs& operator=(const TinyTmpfs&) = delete;
    bool mounted() const { return mounted_; }

private:
    fs::path dir_;
    bool mounted_ = false;
};

TEST_F(PrismInstall, AFullDiskNamesTheArchiveAndKeepsTheOldOne) {
    const auto c = legacy_case();
    // "12k" is three 4 KiB pages.
    TinyTmpfs disk(out_ / "disk", "12k");
    if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs is not allowed here";
    // One page taken by an older archive; the new one (the icon alone is larger) cannot fit.
    const fs::path target = out_ / "disk" / (c.instance_name + ".zip");
    // 4096 bytes fill exactly one page.
    test_support::write_file(target, std::string(4096, 'o'));
    auto outcome = run(c, out_ / "disk", true, false);
    ASSERT_TRUE(outcome.error);
    // The error names the archive's canonical path and the system's error text.
    EXPECT_EQ(*outcome.error, "failed to write " + fs::canonical(target).string() + ": No space left on device");
    EXPECT_EQ(listing(out_ / "disk"), std::vector<std::string>{c.instance_name + ".zip"});
    // The older archive keeps its content byte for byte.
    EXPECT_EQ(read_file(target), std::string(4096, 'o'));
}

// Names from the service that cannot become file names, or that would replace one of the
// instance's own patches, stop the install before anything is written.
TEST_F(PrismInstall, UnusableNamesAreRefusedBeforeAnythingIsWritten) {
    struct Refusal {
        std::string what;
        // This describes the served libraries field.
        std::string libraries;  // served profile libraries; empty: the case's own
        // Edits the case before the run; it is left empty where only the served libraries change.
        std::function<void(Case&)> change;
        std::string message;  // the whole error, or empty for a message naming the value
        // Defaults to the version SetUp serves, so only the two Zelk refusals set it.
        std::string zelk_version = "1.4.2";
    };
    // Builds a libraries answer holding one library with the given name.
    auto lib = [](const std::string& name) { return R"([{"name": ")" + name + R"(", "url": "https://m.example/"}])"; };
    for (const auto& r : std::vector<Refusal>{
             {"library climbing out", lib("..:1"), {}, ""},
             {"library with a slash", lib("a/b:c:1"), {}, ""},
             {"library without a colon", lib("plain"), {}, ""},
             {"library replacing the game patch", lib("net:minecraft:1.0"), {}, ""},
             {"two libraries of one uid", R"([{"name": "a:b:1", "url": "u"}, {"name": "a:b:2", "url": "u"}])", {}, ""},
             {"intermediary coordinate not ending in its version", "",
              [](Case& c) { c.intermediary.maven = "net.fabricmc:intermediary:1.5.1"; },
              i18n::translate("mmc.error.failed_to_retrieve_intermediary_coordinates")},
             {"loader version with a line break", "", [](Case& c) { c.loader.version = "0.16.10\nname=x"; }, ""},
             {"loader version with a C1 control", "", [](Case& c) { c.loader.version = "0.16.10\xC2\x85"; }, ""},
             {"game version naming a folder elsewhere", "", [](Case& c) { c.minecraft.id = "../1.5.2"; }, ""},
             {"library version climbing out of the launcher's libraries", lib("a:b:../../../../x"), {}, ""},
             {"library classifier climbing out", lib("a:b:1:../../x"), {}, ""},
             {"library group with an empty part", lib("a..b:c:1"), {}, ""},
             {"Zelk version climbing out of the launcher's libraries",
              "",
              {},
              R"(the Zelk version "../../../../zelkpwn" cannot be a file name: it holds a path separator)",
              "../../../../zelkpwn"},
             {"Zelk version with a backslash", "", {}, "", "1.0\\..\\..\\x"},
         }) {
        // Each refusal starts from the default responses, so one refusal's answers do not leak
        // into the next.
        standin_.clear_behaviour();
        SetUp();
        auto c = legacy_case();
        if (r.change) r.change(c);
        if (!r.libraries.empty()) standin_.put(c.libraries_path, r.libraries);
        // Served per refusal; every run below asks for Zelk, so this version is always looked up.
        standin_.put("/maven/api/maven/latest/version/releases/net/valdrunmc/zelk",
                     net::Json{{"isSnapshot", false}, {"version", r.zelk_version}}.dump());
        for (bool zip : {false, true}) {
            TempDir location;
            // In the zip run an older archive must come through the refusal unchanged.
            if (zip) test_support::write_file(location / (c.instance_name + ".zip"), "an older archive");
            auto outcome = run(c, location.path(), zip, true);
            ASSERT_TRUE(outcome.error) << r.what;
            if (!r.message.empty()) {
                EXPECT_EQ(*outcome.error, r.message) << r.what;
            }
            // No message may contain a line break, not even when the refused value holds one.
            EXPECT_EQ(outcome.error->find('\n'), std::string::npos) << *outcome.error;
            if (zip) {
                EXPECT_EQ(listing(location.path()), std::vector<std::string>{c.instance_name + ".zip"}) << r.what;
                EXPECT_EQ(read_file(location / (c.instance_name + ".zip")), "an older archive") << r.what;
            } else {
                EXPECT_EQ(listing(location.path()), std::vector<std::string>{}) << r.what;
            }
        }
    }
}

// The clipboard carries text: a location that is not UTF-8 could only be copied changed.
TEST_F(PrismInstall, ALocationThatIsNotUtf8IsRefusedBeforeWritingWhenThePathIsCopied) {
    const auto c = legacy_case();
    // The literal is split because a hex escape would otherwise swallow the following "d" as
    // another hex digit.
    const fs::path bad = out_ /
                         "bad\xff"
                         "dir";
    fs::create_directories(bad);
    for (bool zip : {false, true}) {
        SCOPED_TRACE(zip ? "zip" : "directory");
        auto outcome = run(c, bad, zip, false, true);
        ASSERT_TRUE(outcome.error);
        // The message quotes the whole instance path built on the canonical out_. The literal is
        // split again so "dir" stays out of the hex escape.
        EXPECT_NE(outcome.error->find("the instance location \"" + fs::canonical(out_.path()).string() +
                                      "/bad\xef\xbf\xbd"
                                      "dir/" +
                                      c.instance_name),
                  std::string::npos)
            << *outcome.error;
        EXPECT_NE(outcome.error->find("is not valid UTF-8: invalid UTF-8 byte at index"), std::string::npos);
        // Nothing is written before the refusal.
        EXPECT_EQ(listing(bad), std::vector<std::string>{});
    }
    // Not copied, the path is only a file name, and any bytes do.
    EXPECT_FALSE(run(c, bad, true, false, false).error);
    EXPECT_EQ(listing(bad), std::vector<std::string>{c.instance_name + ".zip"});
}

TEST_F(PrismInstall, AMissingLocationIsCreatedAndUsedInItsCanonicalForm) {
    auto c = legacy_case();
    fs::create_directory(out_ / "real");
    // A symlinked parent, so that canonicalization can be seen in where the instance lands.
    fs::create_directory_symlink(out_ / "real", out_ / "link");
    const auto location = out_ / "link" / "new" / "deeper";
    auto outcome = run(c, location, false, false);
    ASSERT_FALSE(outcome.error) << *outcome.error;
    // The instance lands under real/: the link was resolved, and the missing new/deeper
    // directories were created.
    EXPECT_TRUE(fs::is_regular_file(out_ / "real" / "new" / "deeper" / c.instance_name / "mmc-pack.json"));
    // The first progress message still shows the location as given, not in its canonical form.
    EXPECT_EQ(outcome.progress.front().message,
              i18n::translate("mmc.info.starting_installation", {{"version", "1.5.2"},
                                                                 {"loader", "Fabric"},
                                                                 {"loader_version", "0.16.10"},
                                                                 {"destination", location.string()}}));
}

// ---------------------------------------------------------------------------------------------
// The clipboard, in copies of this program with and without an X display

class PrismInstallUnderX : public PrismInstall {};
// Both subclasses exist so that their tests can be selected by name in the child runs below.
class PrismInstallWithoutDisplay : public PrismInstall {};

TEST_F(PrismInstallUnderX, ThePathGoesOnTheClipboard) {
    // Skipped in a normal run; PrismInstallClipboard runs it again in a child process under xvfb.
    if (!test_support::under_xvfb()) GTEST_SKIP() << "run by PrismInstallClipboard.CopiesThePathToTheClipboard";
    auto c = legacy_case();
    for (bool zip : {false, true}) {
        auto outcome = run(c, out_.path(), zip, false, true);
        ASSERT_FALSE(outcome.error) << *outcome.error;
        // The clipboard must hold the canonical path of the folder or of the archive, whichever
        // was made.
        auto path = fs::canonical(out_.path()) / (zip ? c.instance_name + ".zip" : c.instance_name);
        EXPECT_EQ(test_support::clipboard_once_it_holds(path.string()), path.string());
        // The last update is still "done" after copying.
        EXPECT_EQ(outcome.progress.back(), (ProgressUpdate{1.0F, i18n::translate("mmc.info.done")}));
    }
}

TEST_F(PrismInstallWithoutDisplay, AClipboardFailureLeavesNothingBehind) {
    if (!test_support::under_xvfb())
        GTEST_SKIP() << "run by PrismInstallClipboard.AClipboardFailureLeavesNothingBehind";
    auto c = legacy_case();
    const std::string zip_name = c.instance_name + ".zip";
    test_support::write_file(out_ / zip_name, "an older archive");
    for (bool zip : {false, true}) {
        // Without a display the copy fails. Neither a folder nor a new archive may remain, and the
        // old archive stays untouched.
        auto outcome = run(c, out_.path(), zip, true, true);
        EXPECT_EQ(outcome.error, i18n::translate("mmc.error.failed_to_copy_path"));
        EXPECT_EQ(listing(out_.path()), std::vector<std::string>{zip_name});
        EXPECT_EQ(read_file(out_ / zip_name), "an older archive");
    }
}

TEST(PrismInstallClipboard, CopiesThePathToTheClipboard) {
    auto r = test_support::run_tests_under_xvfb("PrismInstallUnderX.*");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    // The child run must report exactly one passed test, so a child in which the test skipped does
    // not pass here.
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

TEST(PrismInstallClipboard, AClipboardFailureLeavesNothingBehind) {
    auto r = test_support::run_tests_without_display("PrismInstallWithoutDisplay.*");
    EXPECT_TRUE(r.success()) << r.out << r.err;
    EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out << r.err;
}

}  // namespace
