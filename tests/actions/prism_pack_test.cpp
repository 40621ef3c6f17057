// The instance's pure parts: template filling, patches and the rules that choose them.
#include "actions/prism_pack.hpp"

#include <gtest/gtest.h>

#include "assets.hpp"
#include "errors.hpp"

namespace {

namespace pp = actions::prism_pack;
using ojson = nlohmann::ordered_json;

// Values for a 1.8.9 Fabric instance with LWJGL 2, shared by the golden tests; each test copies
// them and changes single fields.
pp::InstanceValues legacy_values() {
    pp::InstanceValues v;
    v.mc_version = "1.8.9";
    v.intermediary_ver = "1.8.9";
    v.intermediary_maven = "net.valdrunmc:torvane-intermediary";
    v.loader_version = "0.16.10";
    v.loader_name = "Fabric Loader";
    v.loader_uid = "net.fabricmc.fabric-loader";
    v.lwjgl_version = "2.9.4-nightly-20150209";
    v.maven_releases_url = "https://maven.example/releases";
    return v;
}

// Returns the InstallerError message, or the marker "<no error>" if f returns normally. Any other
// exception escapes and fails the test.
template <class F>
std::string error_of(F f) {
    try {
        f();
    } catch (const errors::InstallerError& e) {
        return e.message();
    }
    return "<no error>";
}

TEST(PrismTemplates, AreCompiledInSortedByName) {
    std::vector<std::string> names;
    for (const auto& f : assets::TEMPLATES) names.emplace_back(f.name);
    // The compiled-in templates, in sorted name order. template_text throws for a name that is not
    // among them.
    EXPECT_EQ(names, (std::vector<std::string>{"instance.cfg", "mmc-pack.json", "net.fabricmc.intermediary.json"}));
    EXPECT_NE(error_of([] { pp::template_text("nothing.json"); }), "<no error>");
}

TEST(PrismTemplates, InstanceCfgGolden) {
    // Eight lines, no line break after the last one.
    EXPECT_EQ(pp::instance_cfg("Valdrun Gen2 Fabric 1.8.9"),
              "InstanceType=OneSix\n"
              "MCLaunchMethod=LauncherPart\n"
              "iconKey=valdrun\n"
              "name=Valdrun Gen2 Fabric 1.8.9\n"
              "OverrideModDownloadLoaders=true\n"
              R"(ModDownloadLoaders=[\"valdrun\", \"legacy-fabric\", \"babric\"])"
              "\n"
              "OverrideEnv=true\n"
              R"(Env={\"__GL_THREADED_OPTIMIZATIONS\":\"0\"})");
}

TEST(PrismTemplates, InstanceNameThatWouldBreakTheSettingsFileIsRefused) {
    // Each name would break the settings file or the folder: a line break would add a key, and a
    // slash, ".." or an empty name would not give one plain folder name.
    for (std::string name :
         std::vector<std::string>{"Valdrun Gen2 Fabric 1.8.9\nInstanceType=Evil", std::string("a\rb"),
                                  std::string("x/y"), std::string(".."), std::string("")}) {
        EXPECT_NE(error_of([&] { pp::instance_cfg(name); }), "<no error>") << name;
    }
}

TEST(PrismTemplates, IntermediaryPatchGolden) {
    // Four-space indentation and a final line break, as the template has them.
    EXPECT_EQ(pp::intermediary_patch(legacy_values()), R"({
    "formatVersion": 1,
    "libraries": [
        {
            "name": "net.valdrunmc:torvane-intermediary:1.8.9",
            "url": "https://maven.example/releases"
        }
    ],
    "name": "Intermediary Mappings",
    "requires": [
        {
            "equals": "1.8.9",
            "uid": "net.minecraft"
        }
    ],
    "type": "release",
    "uid": "net.fabricmc.intermediary",
    "version": "1.8.9"
}
)");
}

TEST(PrismTemplates, ComponentListKeepsTemplateOrderAndTypes) {
    auto v = legacy_values();
    // An LWJGL 3 version makes the first component read "LWJGL 3" with uid org.lwjgl3.
    v.lwjgl_version = "3.3.3";
    v.loader_name = "Quilt Loader";
    v.loader_uid = "org.quiltmc.quilt-loader";
    v.intermediary_ver = "1.20.4";
    v.mc_version = "1.20.4";
    // The components keep template order: LWJGL, game, intermediary, loader. Each field keeps its
    // JSON type, such as the boolean cachedVolatile.
    EXPECT_EQ(pp::component_list(v).dump(2), R"({
  "components": [
    {
      "cachedName": "LWJGL 3",
      "cachedVersion": "3.3.3",
      "cachedVolatile": true,
      "dependencyOnly": true,
      "uid": "org.lwjgl3",
      "version": "3.3.3"
    },
    {
      "cachedName": "Minecraft",
      "cachedRequires": [
        {
          "suggests": "3.3.3",
          "uid": "org.lwjgl3"
        }
      ],
      "cachedVersion": "1.20.4",
      "important": true,
      "uid": "net.minecraft",
      "version": "1.20.4"
    },
    {
      "cachedName": "Intermediary Mappings",
      "cachedRequires": [
        {
          "equals": "1.20.4",
          "uid": "net.minecraft"
        }
      ],
      "cachedVersion": "1.20.4",
      "dependencyOnly": true,
      "uid": "net.fabricmc.intermediary",
      "version": "1.20.4"
    },
    {
      "cachedName": "Quilt Loader",
      "cachedRequires": [
        {
          "uid": "net.fabricmc.intermediary"
        }
      ],
      "cachedVersion": "0.16.10",
      "uid": "org.quiltmc.quilt-loader",
      "version": "0.16.10"
    }
  ],
  "formatVersion": 1
})");
}

TEST(PrismTemplates, ValuesAreEscapedNotInterpreted) {
    // A quote or backslash from the network stays a value; a placeholder in a value is not
    // filled again.
    auto v = legacy_values();
    // Pasted raw into JSON, this version would close its string and add a member of its own.
    v.loader_version = R"(0.1"},"evil":{"x":"\)";
    v.mc_version = "${loader_version}";
    auto list = pp::component_list(v);
    // components[3] is the loader, and its version comes back as the exact raw string.
    EXPECT_EQ(list["components"][3]["version"], v.loader_version);
    EXPECT_EQ(list["components"][1]["version"], "${loader_version}");
    auto patch = ojson::parse(pp::intermediary_patch(v));
    EXPECT_EQ(patch["requires"][0]["equals"], "${loader_version}");

    // Trace: "${a}" becomes "${b}", which is not filled again, and "${b}" becomes "B". The unknown
    // "${a ${c}" and the lone "$" stay as text.
    EXPECT_EQ(pp::fill_template("${a}${b}${a ${c}$", {{"a", "${b}"}, {"b", "B"}}), "${b}B${a ${c}$");
    // A placeholder without a closing brace is left as it is.
    EXPECT_EQ(pp::fill_template("${a", {{"a", "x"}}), "${a");
}

TEST(PrismPatches, IntermediaryCoordinate) {
    struct Case {
        std::string maven, version;
        std::optional<std::string> want;
    };
    for (const auto& c : std::vector<Case>{
             {"net.fabricmc:intermediary:1.8.9", "1.8.9", "net.fabricmc:intermediary"},
             {"net.fabricmc:intermediary:1.8.9", "1.8", std::nullopt},   // suffix must be the whole version
             {"net.fabricmc:intermediary1.8.9", "1.8.9", std::nullopt},  // no ":"
             {":1.8.9", "1.8.9", ""},
             {"1.8.9", "1.8.9", std::nullopt},
         }) {
        // The coordinate is the maven string without its ":" + version suffix, or nullopt when it
        // does not end so; ":1.8.9" gives an empty coordinate, not nullopt.
        EXPECT_EQ(pp::intermediary_coordinate(c.maven, c.version), c.want) << c.maven << " / " << c.version;
    }
}

TEST(PrismPatches, LwjglRule) {
    struct Case {
        std::string address;
        bool patch;
    };
    for (const auto& c : std::vector<Case>{
             {"", true},  // only under "downloads": unknown host
             {"https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar", false},
             {"https://libraries.minecraft.net", false},  // exactly the 31 characters
             {"https://libraries.minecraft.ne", true},    // 30 characters
             {"http://libraries.minecraft.net/org/lwjgl/lwjgl.jar", true},
             {"https://LIBRARIES.minecraft.net/org/lwjgl/lwjgl.jar", true},
             {"https://maven.example/releases/org/lwjgl/lwjgl.jar", true},
         }) {
        EXPECT_EQ(pp::needs_lwjgl_patch(c.address), c.patch) << c.address;
    }
    // The prefix length of 31 matches the two boundary cases above.
    EXPECT_EQ(pp::VENDOR_LIBRARIES_PREFIX.size(), 31u);

    // A 3.x version gives "LWJGL 3" with uid org.lwjgl3; a 2.x version gives "LWJGL 2" with
    // org.lwjgl.
    EXPECT_EQ(pp::lwjgl_patch("3.3.1"),
              R"({"formatVersion":1,"name":"LWJGL 3","type":"release","uid":"org.lwjgl3","version":"3.3.1"})");
    EXPECT_EQ(
        pp::lwjgl_patch("2.9.4-nightly-20150209"),
        R"({"formatVersion":1,"name":"LWJGL 2","type":"release","uid":"org.lwjgl","version":"2.9.4-nightly-20150209"})");
    // "30.0" maps to org.lwjgl3 but "4.0" to org.lwjgl, so the choice is not a numeric "at least
    // 3" comparison.
    EXPECT_EQ(pp::lwjgl_uid("30.0"), "org.lwjgl3");
    EXPECT_EQ(pp::lwjgl_uid("4.0"), "org.lwjgl");
}

TEST(PrismPatches, LibraryNamesAreCut) {
    struct Case {
        std::string name, uid, artifact, version;
    };
    // Trace "com.example:lib:1.0:natives": the uid joins every part but the last with dots, the
    // version is the last part, and the artifact is what lies between the first and last colon.
    for (const auto& c : std::vector<Case>{
             {"org.ow2.asm:asm:9.7", "org.ow2.asm.asm", "asm", "9.7"},
             {"com.example:lib:1.0:natives", "com.example.lib.1.0", "lib:1.0", "natives"},
             {"com.example:1.0", "com.example", "", "1.0"},
             {"com.example:lib:", "com.example.lib", "lib", ""},
         }) {
        auto u = pp::split_library_name(c.name);
        EXPECT_EQ(u.uid, c.uid) << c.name;
        EXPECT_EQ(u.artifact, c.artifact) << c.name;
        EXPECT_EQ(u.version, c.version) << c.name;
    }
    // The uid names a file: nothing that leaves "patches" or breaks a name gets through.
    for (std::string bad : {"no-colon", "../..:x:1", "a/b:c:1", ":1", "a\nb:c:1", "a\\b:c:1"}) {
        auto message = error_of([&] { pp::split_library_name(bad); });
        EXPECT_NE(message, "<no error>") << bad;
        // The error text stays on one line even when the name holds a line break.
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
    }
}

TEST(PrismPatches, LibraryUpgradePatchGolden) {
    auto u = pp::split_library_name("org.ow2.asm:asm:9.7");
    // The expected text is compact; the name "asm" and the uid come from split_library_name.
    EXPECT_EQ(
        pp::library_patch("org.ow2.asm:asm:9.7", "https://maven.example/", u),
        R"({"formatVersion": 1, "libraries": [{"name": "org.ow2.asm:asm:9.7","url": "https://maven.example/"}], "name": "asm", "type": "release", "uid": "org.ow2.asm.asm", "version": "9.7"})");
    // A quote in a served address stays inside its string.
    auto text = pp::library_patch("a:b:1", "https://x/\"}", pp::split_library_name("a:b:1"));
    // Parsing shows the quote was escaped, so the served address stays one string value.
    EXPECT_EQ(ojson::parse(text)["libraries"][0]["url"], "https://x/\"}");
}

TEST(PrismPatches, ZelkPatch) {
    // The artifact becomes a "+agents" entry, and the releases URL gets a trailing slash.
    EXPECT_EQ(pp::zelk_patch("1.2.3", "https://maven.example/releases"),
              R"({"formatVersion":1,"name":"Zelk","type":"release","uid":"net.valdrunmc.zelk","version":"1.2.3",)"
              R"("+agents":[{"name":"net.valdrunmc:zelk:1.2.3","url":"https://maven.example/releases/"}]})");
}

TEST(PrismChecks, TextValues) {
    // A slash, quotes and non-ASCII letters are accepted; only empty values and controls are
    // refused.
    EXPECT_NO_THROW(pp::check_text_value("version", "1.0/beta \"x\" ünï"));
    // std::string("\0", 1) is needed because the plain literal constructor would stop at the NUL.
    for (std::string bad : std::vector<std::string>{"", "1.0\n", "a\rb", std::string("\0", 1), "\x7f"})
        EXPECT_THROW(pp::check_text_value("version", bad), errors::InstallerError) << bad;
}

// The C1 controls (U+0080..U+009F) count as control characters like C0 and DEL; the letters
// around them in UTF-8 do not.
TEST(PrismChecks, TextValuesWithC1ControlsAreRefused) {
    // The literals are split so the following hex digit is not taken into the escape.
    for (std::string bad : {"0.16.10\xC2\x85",
                            "\xC2\x9B"
                            "31m",
                            "a\xC2\x80"})
        EXPECT_THROW(pp::check_text_value("version", bad), errors::InstallerError) << bad;
    // Lead bytes followed by values outside 0x80..0x9F, and a three-byte sequence, all pass.
    for (std::string good : {"\xC2\xA0nbsp", "\xC3\x85ngstr\xC3\xB6m", "\xE2\x80\x85"})
        EXPECT_NO_THROW(pp::check_text_value("version", good)) << good;
}

// ---------------------------------------------------------------------------------------------
// The game patch

ojson loader_json(const char* text) { return ojson::parse(text); }

TEST(PrismGamePatch, LegacyDescription) {
    auto description = ojson::parse(R"({
      "id": "1.8.9-gen2", "type": "release", "releaseTime": "2015-12-03T09:24:39+00:00",
      "assetIndex": {"id": "1.8", "url": "https://x/1.8.json"},
      "mainClass": "net.minecraft.launchwrapper.Launch",
      "minecraftArguments": "--username ${auth_player_name} --version ${version_name}",
      "downloads": {"client": {"sha1": "abc", "size": 8461484, "url": "https://x/client.jar"}, "server": {}},
      "libraries": [
        {"name": "org.ow2.asm:asm-all:5.0.3"},
        {"name": "com.google.guava:guava:17.0"},
        {"name": "net.example:shaded-org.ow2.asm-fork:1"},
        {"url": "https://x/"},
        {"name": 7}
      ]})");
    auto patch = pp::build_game_patch(description, "1.8.9", "2.9.4-nightly-20150209", loader_json(R"({"id": "x"})"));
    // Names containing "org.ow2.asm" are dropped, while entries with no name or a non-text name
    // are kept. The launchwrapper main class adds "texturepacks", the client download becomes
    // mainJar, and LWJGL is suggested under org.lwjgl.
    EXPECT_EQ(patch, R"({
  "assetIndex": {
    "id": "1.8",
    "url": "https://x/1.8.json"
  },
  "compatibleJavaMajors": [
    25,
    21,
    17,
    8
  ],
  "compatibleJavaName": "java-runtime-epsilon",
  "formatVersion": 1,
  "libraries": [
    {
      "name": "com.google.guava:guava:17.0"
    },
    {
      "url": "https://x/"
    },
    {
      "name": 7
    }
  ],
  "mainClass": "net.minecraft.launchwrapper.Launch",
  "mainJar": {
    "downloads": {
      "artifact": {
        "sha1": "abc",
        "size": 8461484,
        "url": "https://x/client.jar"
      }
    },
    "name": "com.mojang:minecraft:1.8.9:client"
  },
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name}",
  "name": "Minecraft",
  "releaseTime": "2015-12-03T09:24:39+00:00",
  "requires": [
    {
      "suggests": "2.9.4-nightly-20150209",
      "uid": "org.lwjgl"
    }
  ],
  "type": "release",
  "uid": "net.minecraft",
  "version": "1.8.9",
  "+traits": [
    "texturepacks"
  ]
})");
}

TEST(PrismGamePatch, ModernDescription) {
    auto description = ojson::parse(R"({
      "arguments": {"game": ["--username", "${auth_player_name}", {"rules": [], "value": "--demo"}, " --version ", "${version_name}"],
                    "jvm": ["-Xss1M"]},
      "downloads": {"client": {"url": "https://x/c.jar"}},
      "id": "1.20.4-gen2", "libraries": [], "mainClass": "net.minecraft.client.main.Main", "type": "release"})");
    auto loader =
        loader_json(R"({"arguments": {"jvm": ["-DFabricMcEmu= net.minecraft.client.main.Main "], "game": []}})");
    // Text game arguments are joined with single spaces and objects are skipped, so " --version "
    // leaves double spaces. A missing assetIndex and releaseTime become null, and the loader's jvm
    // array becomes "+jvmArgs".
    EXPECT_EQ(pp::build_game_patch(description, "1.20.4", "3.3.3", loader), R"({
  "assetIndex": null,
  "compatibleJavaMajors": [
    25,
    21,
    17,
    8
  ],
  "compatibleJavaName": "java-runtime-epsilon",
  "formatVersion": 1,
  "libraries": [],
  "mainClass": "net.minecraft.client.main.Main",
  "mainJar": {
    "downloads": {
      "artifact": {
        "url": "https://x/c.jar"
      }
    },
    "name": "com.mojang:minecraft:1.20.4:client"
  },
  "minecraftArguments": "--username ${auth_player_name}  --version  ${version_name}",
  "name": "Minecraft",
  "releaseTime": null,
  "requires": [
    {
      "suggests": "3.3.3",
      "uid": "org.lwjgl3"
    }
  ],
  "type": "release",
  "uid": "net.minecraft",
  "version": "1.20.4",
  "+traits": [
    "FirstThreadOnMacOS"
  ],
  "+jvmArgs": [
    "-DFabricMcEmu= net.minecraft.client.main.Main "
  ]
})");
}

TEST(PrismGamePatch, TraitsAndArgumentsTable) {
    struct Case {
        std::string description, loader;
        std::string arguments;
        ojson traits;  // null: no "+traits" member
        bool jvm_args;
    };
    // The downloads and libraries members shared by every description in the table.
    const std::string dl = R"("downloads": {"client": {}}, "libraries": [])";
    for (
        const auto& c : std::vector<Case>{
            // Neither trait: no "+traits" member at all.
            {"{" + dl + R"(, "mainClass": "a.Main", "minecraftArguments": "x"})", "{}", "x", nullptr, false},
            // Both: texturepacks first; the game arguments win over the legacy text.
            {"{" + dl +
                 R"(, "mainClass": "launchwrapper.Launch", "minecraftArguments": "old", "arguments": {"game": ["new"]}})",
             R"({"arguments": {"jvm": "not an array"}})", "new", ojson::array({"texturepacks", "FirstThreadOnMacOS"}),
             false},
            // Only objects: empty text, trait still collected.
            {"{" + dl + R"(, "arguments": {"game": [{"rules": []}]}})", R"({"arguments": {"jvm": []}})", "",
             ojson::array({"FirstThreadOnMacOS"}), true},
            // An empty array counts as no game arguments; a non-text legacy value as absent.
            {"{" + dl + R"(, "minecraftArguments": 5, "arguments": {"game": []}})", R"({"arguments": null})", "",
             nullptr, false},
            // A mainClass that is not a text collects nothing.
            {"{" + dl + R"(, "mainClass": ["launchwrapper"]})", "[]", "", nullptr, false},
        }) {
        auto patch =
            ojson::parse(pp::build_game_patch(ojson::parse(c.description), "1.0", "3.0", ojson::parse(c.loader)));
        EXPECT_EQ(patch["minecraftArguments"], c.arguments) << c.description;
        if (c.traits.is_null())
            EXPECT_FALSE(patch.contains("+traits")) << c.description;
        else
            EXPECT_EQ(patch["+traits"], c.traits) << c.description;
        // "+jvmArgs" appears only where the loader's arguments.jvm is an array, even an empty one.
        EXPECT_EQ(patch.contains("+jvmArgs"), c.jvm_args) << c.loader;
    }
}

}  // namespace
