/*
 * Tests the step that builds a server launch archive. wrap_manifest_line splits manifest text into
 * 72-byte lines, and read_jar_manifest_attribute reads one attribute back out of an archive.
 * create_launch_jar copies the embedded launcher's entries, then adds a manifest, an optional
 * argument file and an optional properties file. Each test builds archives in its own TempDir with
 * create_launch_jar or write_zip, then reads them back through read_zip or the attribute reader,
 * so writer and reader are checked against each other. Later tests cover replacing an earlier
 * archive, interrupted writes, refused input and time zones.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "actions/server.hpp"
#include "assets.hpp"
#include "errors.hpp"
#include "i18n.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_entries.hpp"

namespace {

namespace fs = std::filesystem;
using actions::server::create_launch_jar;
using actions::server::read_jar_manifest_attribute;
using actions::server::wrap_manifest_line;
using net::meta::LoaderType;
using test_support::read_zip;
using test_support::TempDir;
using test_support::write_zip;
using test_support::ZipEntry;

// The loader main class reaches only the properties entry written for LoaderType::Fabric; the
// write helper passes an empty string for Quilt.
constexpr std::string_view FABRIC_LAUNCHER_MAIN = "net.fabricmc.loader.launch.server.FabricServerLauncher";
constexpr std::string_view FABRIC_LOADER_MAIN = "net.fabricmc.loader.impl.launch.knot.KnotServer";
// The launcher main class becomes the manifest's Main-Class when no zelk archive is given, and the
// JSON's main_class when one is.
constexpr std::string_view QUILT_LAUNCHER_MAIN = "org.quiltmc.loader.impl.launch.server.QuiltServerLauncher";

// Only id is set; every other field keeps its default, so the archive's contents can depend only
// on the version id.
net::manifest::MinecraftVersion version(std::string id) {
    net::manifest::MinecraftVersion v;
    v.id = std::move(id);
    return v;
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

// Parses SERVER_LAUNCHER_JAR again on each call and returns its entries in stored order, which the
// order checks below depend on.
std::vector<ZipEntry> embedded_launcher() { return read_zip(SERVER_LAUNCHER_JAR); }

// An empty result when no manifest entry exists makes the exact comparison below fail instead of
// crashing.
std::string embedded_manifest() {
    for (const auto& e : embedded_launcher())
        if (e.name == "META-INF/MANIFEST.MF") return e.data;
    return {};
}

// ---------------------------------------------------------------------------------------------
// The embedded launcher

TEST(ServerLauncherJar, ManifestHeadIsExactlyOursAndClassesAreJava8) {
    // The launcher's own manifest has no Class-Path; the launch archive gets a new manifest rather
    // than a copy of this one.
    EXPECT_EQ(embedded_manifest(),
              "Manifest-Version: 1.0\r\nMain-Class: net.valdrunmc.server_launcher.ServerLauncher\r\n\r\n");
    bool found_main = false;
    for (const auto& e : embedded_launcher()) {
        // Only names ending in .class are checked; resources and directory entries are skipped.
        if (e.name.size() < 6 || e.name.substr(e.name.size() - 6) != ".class") continue;
        // Eight bytes cover the four-byte header and the minor and major version words, so byte 7
        // is the low byte of the major version; the message ties 52 to Java 8.
        ASSERT_GE(e.data.size(), 8u) << e.name;
        EXPECT_EQ(e.data.substr(0, 4), "\xCA\xFE\xBA\xBE") << e.name;
        EXPECT_EQ(static_cast<unsigned char>(e.data[7]), 52) << e.name << " is not a Java 8 class file";
        // The test also fails if the Main-Class named in the manifest has no class file in the
        // archive.
        found_main |= e.name == "net/valdrunmc/server_launcher/ServerLauncher.class";
    }
    EXPECT_TRUE(found_main);
}

// ---------------------------------------------------------------------------------------------
// Manifest line wrapping

TEST(WrapManifestLine, Table) {
    // Multi-byte characters must never be split across a break, so these sequences test where a
    // break lands near one.
    const std::string e2 = "\xC3\xA9";          // é, two bytes
    const std::string e4 = "\xF0\x9F\x98\x80";  // four bytes
    struct Case {
        std::string name, in, out;
    };
    // A line holds at most 72 bytes, and each continuation starts with one space, leaving room for
    // 71 more. So 73 a give 72 on the first line and " a" below. Exactly 72 a still end in an
    // empty continuation. 71 a and a two-byte character would end at byte 73, so the whole
    // character moves down and the first line holds 71. A space that ends a full line is repeated
    // after the continuation's own space.
    const std::vector<Case> cases = {
        {"empty", "", ""},
        {"71 bytes stay", repeat('a', 71), repeat('a', 71)},
        {"72 bytes end in a break", repeat('a', 72), repeat('a', 72) + "\r\n "},
        {"73 bytes", repeat('a', 73), repeat('a', 72) + "\r\n a"},
        {"continuation holds 71 after its space", repeat('a', 72 + 71 + 1),
         repeat('a', 72) + "\r\n " + repeat('a', 71) + "\r\n a"},
        {"space as the 72nd byte doubles", repeat('a', 71) + " b", repeat('a', 71) + " \r\n  b"},
        {"space at a continuation's end", repeat('a', 72) + repeat('b', 70) + " c",
         repeat('a', 72) + "\r\n " + repeat('b', 70) + " \r\n  c"},
        {"two-byte character across the break moves down", repeat('a', 71) + e2 + "b",
         repeat('a', 71) + "\r\n " + e2 + "b"},
        {"two-byte character ending at 72", repeat('a', 70) + e2 + "b", repeat('a', 70) + e2 + "\r\n b"},
        {"four-byte character across the break", repeat('a', 70) + e4, repeat('a', 70) + "\r\n " + e4},
        {"CR as the 72nd byte", repeat('a', 71) + "\r", repeat('a', 71) + "\r\r\n "},
    };
    // The case name is attached to each failure so the failing row can be found.
    for (const auto& c : cases) EXPECT_EQ(wrap_manifest_line(c.in), c.out) << c.name;
}

TEST(WrapManifestLine, NoWrappedLineExceeds72Bytes) {
    // Forty entries, each with a two-byte character, make a line of several kilobytes whose breaks
    // land at spaces, inside names and near é.
    std::string text = "Class-Path:";
    for (int i = 0; i < 40; ++i) text += fmt::format(" libraries/g{}/a-{}/1.{}/a-{}-\xC3\xA9.jar", i, i, i, i);
    std::string wrapped = wrap_manifest_line(text);
    std::string joined;
    std::size_t start = 0;
    for (;;) {
        auto end = wrapped.find("\r\n", start);
        // When no CRLF follows, end is npos and substr takes the rest, so the last line is checked
        // too.
        std::string line = wrapped.substr(start, end - start);
        EXPECT_LE(line.size(), 72u) << line;
        // Removing each CRLF and one leading space undoes the wrapping, except that a space ending
        // a full line also begins the next one.
        joined += start == 0 ? line : line.substr(1);  // a reader drops one leading space
        if (end == std::string::npos) break;
        start = end + 2;
    }
    // Only the doubled spaces at breaks differ from the original text.
    std::string squeezed;
    // Runs of spaces are collapsed; the original has only single spaces, so it must come back byte
    // for byte.
    for (char c : joined)
        if (!(c == ' ' && !squeezed.empty() && squeezed.back() == ' ')) squeezed += c;
    EXPECT_EQ(squeezed, text);
}

// ---------------------------------------------------------------------------------------------
// Reading one manifest attribute

TEST(ReadJarManifestAttribute, Table) {
    TempDir dir;
    const fs::path jar = dir / "a.jar";
    // The lines test name case, trailing blanks on a value, a continuation line, a colon with no
    // space after it and a value ending in CR before CRLF.
    write_zip(jar, {{"META-INF/MANIFEST.MF",
                     "Manifest-Version: 1.0\r\n"
                     "main-class: lower.Case\r\n"
                     "Main-Class: net.example.Main  \r\n"
                     "Class-Path: libraries/a.jar\r\n"
                     "  libraries/b.jar\r\n"
                     "NoSpace:value\r\n"
                     "Minecraft-Version: 1.8.9\r\r\n"}});
    struct Case {
        std::string attribute;
        std::optional<std::string> value;  // none: the catalogue's missing-attribute error
    };
    // main-class and Main-Class each find their own value and MAIN-CLASS finds none, so names
    // compare case-sensitively. Trailing spaces are dropped from net.example.Main and the CR from
    // 1.8.9. NoSpace:value is not an attribute because no space follows its colon.
    const std::vector<Case> cases = {
        {"Main-Class", "net.example.Main"}, {"main-class", "lower.Case"},      {"MAIN-CLASS", std::nullopt},
        {"Minecraft-Version", "1.8.9"},     {"Class-Path", "libraries/a.jar"},  // continuation lines are not joined
        {"NoSpace", std::nullopt},          {"Created-By", std::nullopt},
    };
    // A missing attribute must throw InstallerError whose message equals the catalogue text with
    // the attribute filled in, not merely contains it.
    for (const auto& c : cases) {
        if (c.value) {
            EXPECT_EQ(read_jar_manifest_attribute(jar, c.attribute), *c.value) << c.attribute;
        } else {
            try {
                read_jar_manifest_attribute(jar, c.attribute);
                ADD_FAILURE() << c.attribute << " was found";
            } catch (const errors::InstallerError& e) {
                EXPECT_EQ(e.message(), i18n::translate("server.error.failed_to_find_manifest_attribute",
                                                       {{"attribute", c.attribute}}));
            }
        }
    }
}

TEST(ReadJarManifestAttribute, BrokenArchivesFail) {
    TempDir dir;
    write_zip(dir / "no-manifest.jar", {{"a.txt", "x"}});
    write_zip(dir / "not-utf8.jar", {{"META-INF/MANIFEST.MF", "Main-Class: \xFF\r\n"}});
    test_support::write_file(dir / "not-a-zip.jar", "PK but not really");
    // A manifest is read into memory only up to 1 MiB, whatever it inflates to.
    const std::string big_manifest = "Main-Class: a.B\r\n" + std::string((1 << 20) - 16, 'x');
    write_zip(dir / "large-manifest.jar", {{"META-INF/MANIFEST.MF", big_manifest + "\n"}});
    // Cutting to exactly 1048576 bytes gives a manifest at the limit that must still be read, so
    // only entries strictly larger than 1 MiB are refused.
    write_zip(dir / "manifest-at-the-limit.jar", {{"META-INF/MANIFEST.MF", big_manifest.substr(0, 1 << 20)}});
    EXPECT_EQ(read_jar_manifest_attribute(dir / "manifest-at-the-limit.jar", "Main-Class"), "a.B");
    struct Case {
        std::string file, message;
        bool names_file;  // the text says which archive it means
    };
    // Each message need only contain its fragment; names_file marks the cases that must also show
    // the archive's full path, which the UTF-8 failure need not.
    for (const auto& c : std::vector<Case>{
             {"missing.jar", "No such file or directory", true},
             {"no-manifest.jar", "No such file", true},
             {"not-a-zip.jar", "Not a zip archive", true},
             {"not-utf8.jar", "stream did not contain valid UTF-8", false},
             {"large-manifest.jar", "the entry \"META-INF/MANIFEST.MF\" is larger than 1048576 bytes", true},
         }) {
        try {
            read_jar_manifest_attribute(dir / c.file, "Main-Class");
            ADD_FAILURE() << c.file << " was read";
        } catch (const errors::InstallerError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << c.file << ": " << e.message();
            if (c.names_file) {
                EXPECT_NE(e.message().find((dir / c.file).string()), std::string::npos) << e.message();
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The launch archive

struct Form {
    // Shown through SCOPED_TRACE to tell forms apart; loader picks the archive name and main
    // classes, and zelk adds the extra library and its JSON entry.
    std::string name;
    LoaderType loader;
    bool zelk;
};

class LaunchJar : public ::testing::Test {
protected:
    fs::path server() const { return dir_.path(); }
    fs::path lib(const std::string& rel) const { return server() / "libraries" / rel; }

    /// Writes a launch archive for `form` with two libraries (and the Zelk archive).
    fs::path write(const Form& form, const std::string& id = "1.21.4") {
        // The paths are absolute under server(), and the manifest must show them relative to it,
        // starting at libraries/.
        std::vector<fs::path> paths = {lib("net/fabricmc/fabric-loader/0.16.10/fabric-loader-0.16.10.jar"),
                                       lib("org/ow2/asm/asm/9.7/asm-9.7.jar")};
        std::optional<fs::path> zelk;
        if (form.zelk) {
            zelk = lib("net/valdrunmc/zelk/zelk-2.0.1.jar");
            paths.insert(paths.begin() + 1, *zelk);  // completion order, not list order
        }
        bool fabric = form.loader == LoaderType::Fabric;
        // An empty loader main for Quilt mirrors the constants above; the second JVM argument
        // holds quotes so the JSON entry's escaping is checked.
        create_launch_jar(version(id), server(), form.loader, fabric ? FABRIC_LOADER_MAIN : "",
                          fabric ? FABRIC_LAUNCHER_MAIN : QUILT_LAUNCHER_MAIN, paths, zelk,
                          {"-Dlog4j2.formatMsgNoLookups=true", "-Dquote=\"x\""});
        // The archive's name depends only on the loader type.
        return server() / (fabric ? "fabric-server-launch.jar" : "quilt-server-launch.jar");
    }

    TempDir dir_;
};

TEST_F(LaunchJar, EntriesAndBytesForEachForm) {
    const std::vector<Form> forms = {{"Fabric with Zelk", LoaderType::Fabric, true},
                                     {"Fabric without Zelk", LoaderType::Fabric, false},
                                     {"Quilt with Zelk", LoaderType::Quilt, true},
                                     {"Quilt without Zelk", LoaderType::Quilt, false}};
    const auto launcher = embedded_launcher();
    // Wrapped by the 72-byte rule, so breaks fall inside a version number and a folder name, not
    // at spaces. The order follows the paths list: loader, zelk, asm.
    const std::string class_path =
        "Class-Path: libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0\r\n"
        " .16.10.jar libraries/net/valdrunmc/zelk/zelk-2.0.1.jar libraries/org/ow\r\n"
        " 2/asm/asm/9.7/asm-9.7.jar\r\n";
    const std::string class_path_no_zelk =
        "Class-Path: libraries/net/fabricmc/fabric-loader/0.16.10/fabric-loader-0\r\n"
        " .16.10.jar libraries/org/ow2/asm/asm/9.7/asm-9.7.jar\r\n";

    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        const bool fabric = form.loader == LoaderType::Fabric;
        const auto entries = read_zip(write(form));

        // The launcher's entries first, in its order, exactly as stored.
        std::vector<std::string> expected_names;
        // at counts the copied entries, so after the loop it indexes the first entry the writer
        // added.
        std::size_t at = 0;
        for (const auto& original : launcher) {
            // The launcher's manifest is left out of the copies; a new one follows them.
            if (original.name == "META-INF/MANIFEST.MF") continue;
            expected_names.push_back(original.name);
            ASSERT_LT(at, entries.size());
            const auto& copy = entries[at++];
            EXPECT_EQ(copy.name, original.name);
            EXPECT_EQ(copy.method, original.method) << copy.name;
            // Equal raw compressed bytes, CRC and sizes show each entry is copied as stored, not
            // inflated and compressed again.
            EXPECT_EQ(copy.raw, original.raw) << copy.name;
            EXPECT_EQ(copy.crc, original.crc) << copy.name;
            EXPECT_EQ(copy.size, original.size) << copy.name;
            EXPECT_EQ(copy.comp_size, original.comp_size) << copy.name;
            EXPECT_EQ(copy.dos_date, original.dos_date) << copy.name;
            EXPECT_EQ(copy.dos_time, original.dos_time) << copy.name;
            EXPECT_EQ(copy.opsys, original.opsys) << copy.name;
            EXPECT_EQ(copy.attributes, original.attributes) << copy.name;
        }
        // Added entries follow the copies in a fixed order: the argument file when zelk is set,
        // then the manifest, then the properties file for LoaderType::Fabric.
        if (form.zelk) expected_names.push_back("valdrun-args.json");
        expected_names.push_back("META-INF/MANIFEST.MF");
        if (fabric) expected_names.push_back("fabric-server-launch.properties");
        std::vector<std::string> names;
        for (const auto& e : entries) names.push_back(e.name);
        EXPECT_EQ(names, expected_names);

        // The new entries: deflated, 1980-01-01 00:00:00, a regular file with 0644.
        for (std::size_t i = at; i < entries.size(); ++i) {
            const auto& e = entries[i];
            EXPECT_EQ(e.method, ZIP_CM_DEFLATE) << e.name;
            EXPECT_EQ(e.dos_date, test_support::dos_date(1980, 1, 1)) << e.name;
            EXPECT_EQ(e.dos_time, test_support::dos_time(0, 0, 0)) << e.name;
            EXPECT_EQ(e.opsys, ZIP_OPSYS_UNIX) << e.name;
            // The Unix mode sits in the high 16 bits of the external attributes; 0100644 is a
            // regular file with permissions 0644.
            EXPECT_EQ(e.attributes, 0100644u << 16) << e.name;
        }

        std::map<std::string, std::string> data;
        for (const auto& e : entries) data[e.name] = e.data;
        // With zelk the embedded launcher's class is Main-Class and the loader's launcher moves
        // into the JSON; without it the launcher main passed in is Main-Class directly.
        const std::string head =
            form.zelk ? "Manifest-Version: 1.0\r\nMain-Class: net.valdrunmc.server_launcher.ServerLauncher\r\n"
            : fabric
                ? "Manifest-Version: 1.0\r\nMain-Class: net.fabricmc.loader.launch.server.FabricServerLauncher\r\n"
                : "Manifest-Version: 1.0\r\nMain-Class: org.quiltmc.loader.impl.launch.server.QuiltServerLauncher\r"
                  "\n";
        EXPECT_EQ(data["META-INF/MANIFEST.MF"],
                  head + (form.zelk ? class_path : class_path_no_zelk) + "Minecraft-Version: 1.21.4\r\r\n");
        if (form.zelk) {
            // The zelk path is relative to the server directory, and the quote inside the second
            // argument appears escaped with a backslash.
            EXPECT_EQ(data["valdrun-args.json"],
                      fmt::format(R"({{"zelk_jar":"libraries/net/valdrunmc/zelk/zelk-2.0.1.jar","main_class":"{}",)"
                                  R"("jvm_args":["-Dlog4j2.formatMsgNoLookups=true","-Dquote=\"x\""]}})",
                                  fabric ? FABRIC_LAUNCHER_MAIN : QUILT_LAUNCHER_MAIN));
        }
        if (fabric) {
            // The properties entry is one LF-terminated line naming the loader main class.
            EXPECT_EQ(data["fabric-server-launch.properties"],
                      "launch.mainClass=net.fabricmc.loader.impl.launch.knot.KnotServer\n");
        }
    }
}

TEST_F(LaunchJar, ManifestEdgesAndReadBack) {
    struct Case {
        std::string name;
        std::vector<std::string> libraries;  // relative to the server directory
        std::string id;
        std::string expected_tail;  // the manifest after its head
    };
    // "Class-Path: libraries/" is 22 bytes. So 46 y and ".jar" end at byte 72 and leave an empty
    // continuation, while 45 z end at 71, putting the separating space at 72 and repeating it
    // below. "Minecraft-Version: " is 19 bytes. With 52 v the trailing CR is byte 72 and the line
    // simply ends in CR CR LF; with 53 v the CR moves to a continuation of its own.
    const std::vector<Case> cases = {
        {"game version 1.8.9 ends in CR CR LF",
         {"libraries/a.jar"},
         "1.8.9",
         "Class-Path: libraries/a.jar\r\nMinecraft-Version: 1.8.9\r\r\n"},
        {"class path of exactly 72 bytes",
         {"libraries/" + repeat('y', 46) + ".jar"},
         "1.8.9",
         "Class-Path: libraries/" + repeat('y', 46) + ".jar\r\n \r\nMinecraft-Version: 1.8.9\r\r\n"},
        {"entry boundary at the 72nd byte",
         {"libraries/" + repeat('z', 45) + ".jar", "libraries/b.jar"},
         "1",
         "Class-Path: libraries/" + repeat('z', 45) + ".jar \r\n  libraries/b.jar\r\nMinecraft-Version: 1\r\r\n"},
        {"no libraries", {}, "1.20", "Class-Path: \r\nMinecraft-Version: 1.20\r\r\n"},
        {"space, percent sign and non-ASCII in a folder are percent-encoded",
         {"l/1.14 Pre 1/a.jar", "l/100%/\xc3\xa9.jar"},
         "1.14 Pre 1",
         "Class-Path: l/1.14%20Pre%201/a.jar l/100%25/%C3%A9.jar\r\nMinecraft-Version: 1.14 Pre 1\r\r\n"},
        {"a colon in the first folder is no scheme",
         {"c:x/a.jar"},
         "1",
         "Class-Path: ./c:x/a.jar\r\nMinecraft-Version: 1\r\r\n"},
        {"version CR as the 72nd byte",
         {"libraries/a.jar"},
         repeat('v', 52),
         "Class-Path: libraries/a.jar\r\nMinecraft-Version: " + repeat('v', 52) + "\r\r\n"},
        {"version CR as the 73rd byte",
         {"libraries/a.jar"},
         repeat('v', 53),
         "Class-Path: libraries/a.jar\r\nMinecraft-Version: " + repeat('v', 53) + "\r\n \r\r\n"},
    };
    const std::string head = "Manifest-Version: 1.0\r\nMain-Class: a.Main\r\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<fs::path> paths;
        // The paths are made absolute, so the writer must turn them back into relative URLs. Here
        // space, percent and é become %20, %25 and %C3%A9, and c:x gains a leading ./.
        for (const auto& l : c.libraries) paths.push_back(server() / l);
        // Quilt with an empty loader main, no zelk and no JVM arguments leaves only the head and
        // the two lines under test; each case rebuilds the same archive.
        create_launch_jar(version(c.id), server(), LoaderType::Quilt, "", "a.Main", paths, std::nullopt, {});
        const fs::path jar = server() / "quilt-server-launch.jar";
        std::string manifest;
        for (const auto& e : read_zip(jar))
            if (e.name == "META-INF/MANIFEST.MF") manifest = e.data;
        EXPECT_EQ(manifest, head + c.expected_tail);
        // Reading back undoes the wrapping and the trailing CR, so each id must come back
        // unchanged.
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Minecraft-Version"), c.id);
        EXPECT_EQ(read_jar_manifest_attribute(jar, "Main-Class"), "a.Main");
    }
}

TEST_F(LaunchJar, ReplacesAnEarlierArchiveAndFailsOnADirectory) {
    // A plain file at the archive's place must be replaced by the new archive.
    test_support::write_file(server() / "fabric-server-launch.jar", "an older archive");
    write({"Fabric", LoaderType::Fabric, false});
    EXPECT_EQ(read_jar_manifest_attribute(server() / "fabric-server-launch.jar", "Minecraft-Version"), "1.21.4");
    // The new archive must at least be readable by its owner.
    EXPECT_EQ(fs::status(server() / "fabric-server-launch.jar").permissions() & fs::perms::owner_read,
              fs::perms::owner_read);

    // A directory with content at the archive's place makes the write fail; the check after it
    // shows the directory is left in place.
    fs::create_directories(server() / "quilt-server-launch.jar" / "inside");
    EXPECT_THROW(write({"Quilt", LoaderType::Quilt, true}), errors::InstallerError);
    EXPECT_TRUE(fs::is_directory(server() / "quilt-server-launch.jar" / "inside"));
}

// What a write leaves in the server directory besides the archive: nothing, whether an
// earlier write was killed (its temporaries stay behind) or this one fails part way.
TEST_F(LaunchJar, AKilledOrFailedWriteLeavesTheOldArchiveAndNoTemporary) {
    const fs::path jar = server() / "fabric-server-launch.jar";

    // A process killed while writing leaves our temporary, or libzip's own beside it.
    test_support::write_file(jar, "the old archive");
    // These names stand for leftovers of our temporary and of libzip's; the listing below requires
    // a successful write to remove both.
    test_support::write_file(server() / ".fabric-server-launch.jar.0123456789abcdef.part", "half");
    test_support::write_file(server() / ".fabric-server-launch.jar.0123456789abcdef.part.Ab12Cd", "half");
    write({"Fabric", LoaderType::Fabric, true});
    EXPECT_EQ(read_jar_manifest_attribute(jar, "Minecraft-Version"), "1.21.4");
    EXPECT_EQ(test_support::listing(server()), std::vector<std::string>{"fabric-server-launch.jar"});

    // A file-size limit below the archive's size fails the write part way, as a full disk would.
    const std::string old = test_support::read_file(jar);
    std::string message;
    try {
        // The limit lives only inside the try block, so later writes run without it.
        test_support::FileSizeLimit limit(4096);
        write({"Fabric", LoaderType::Fabric, false});
    } catch (const errors::InstallerError& e) {
        message = e.message();
    }
    EXPECT_FALSE(message.empty()) << "the write succeeded";
    // The earlier archive is unchanged byte for byte, so a failed write never touches the
    // archive's own path.
    EXPECT_TRUE(test_support::read_file(jar) == old);
    EXPECT_EQ(test_support::listing(server()), std::vector<std::string>{"fabric-server-launch.jar"});

    // A link at the archive's place is replaced, not written through.
    fs::remove(jar);
    test_support::write_file(server() / "elsewhere.jar", "not ours");
    // The archive's path now names a link to an unrelated file.
    fs::create_symlink(server() / "elsewhere.jar", jar);
    write({"Fabric", LoaderType::Fabric, false});
    // The link itself is replaced by a regular archive, and its target keeps its old contents.
    EXPECT_FALSE(fs::is_symlink(jar));
    EXPECT_EQ(test_support::read_file(server() / "elsewhere.jar"), "not ours");
}

TEST_F(LaunchJar, RefusesValuesThatWouldBreakALineBeforeTouchingTheOldArchive) {
    const fs::path jar = server() / "fabric-server-launch.jar";
    // A valid library path, used in each case that tests some other value.
    const fs::path good = lib("a/b/1/b-1.jar");
    struct Case {
        std::string name, id, loader_main, launcher_main;
        fs::path path;
        std::string message;  // part of the error
    };
    // The game version must appear quoted with its newline escaped. Control characters include C0
    // ones such as \x01 and CR, and the two-byte UTF-8 form of a C1 control. ../../x.jar starts
    // under libraries but resolves to the server directory's parent, so dots must be resolved
    // before the containment check.
    const std::vector<Case> cases = {
        {"line break in the game version", "1.21\nEvil: yes", "a.Loader", "a.Launcher", good, R"("1.21\nEvil: yes")"},
        {"CR in the launcher main class", "1.21", "a.Loader", "a.Launcher\r", good, "line break or control"},
        {"control character in the loader main class", "1.21", "a.Loader\x01", "a.Launcher", good, R"(\x01)"},
        {"C1 control in the loader main class", "1.21", "a.Loader\xC2\x85", "a.Launcher", good, "control"},
        {"line break in a path", "1.21", "a.Loader", "a.Launcher", lib("a/b\n/1.jar"), "path"},
        {"path outside the server directory", "1.21", "a.Loader", "a.Launcher", server().parent_path() / "x.jar",
         "not inside the server directory"},
        {"path climbing out", "1.21", "a.Loader", "a.Launcher", lib("../../x.jar"), "not inside the server directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Rewritten for each case, so each refusal is checked against a known old archive.
        test_support::write_file(jar, "the old archive");
        try {
            create_launch_jar(version(c.id), server(), LoaderType::Fabric, c.loader_main, c.launcher_main, {c.path},
                              std::nullopt, {});
            ADD_FAILURE() << "accepted";
        } catch (const errors::InstallerError& e) {
            EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
            // The message must hold no raw newline, so a bad value is shown escaped, not copied
            // into the text.
            EXPECT_EQ(e.message().find('\n'), std::string::npos) << e.message();
        }
        // Validation must finish before the old archive is touched.
        EXPECT_EQ(test_support::read_file(jar), "the old archive");
    }
}

TEST_F(LaunchJar, DatesHoldInAnyTimeZone) {
    // libzip keeps times as local time; the stored DOS fields must not move with the zone.
    const char* old = std::getenv("TZ");
    // Keeps the earlier TZ, including whether it was set at all, so it can be restored after the
    // loop.
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    const auto launcher = embedded_launcher();
    for (const char* zone : {"America/Los_Angeles", "Asia/Tokyo", "Australia/Sydney", "UTC"}) {
        SCOPED_TRACE(zone);
        ::setenv("TZ", zone, 1);
        ::tzset();
        std::map<std::string, const ZipEntry*> originals;
        // The pointers refer into launcher, which outlives this map.
        for (const auto& e : launcher) originals[e.name] = &e;
        for (const auto& e : read_zip(write({"Fabric", LoaderType::Fabric, true}))) {
            // Copied entries keep the launcher's stored DOS fields; the new manifest and added
            // entries take the fixed 1980-01-01 00:00:00.
            if (originals.count(e.name) && e.name != "META-INF/MANIFEST.MF") {
                EXPECT_EQ(e.dos_date, originals[e.name]->dos_date) << e.name;
                EXPECT_EQ(e.dos_time, originals[e.name]->dos_time) << e.name;
            } else {
                EXPECT_EQ(e.dos_date, test_support::dos_date(1980, 1, 1)) << e.name;
                EXPECT_EQ(e.dos_time, 0) << e.name;
            }
        }
    }
    // EXPECT failures do not end the test early, so TZ is restored here even when a zone failed.
    if (saved)
        ::setenv("TZ", saved->c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}

}  // namespace
