/*
 * Tests the installer's command-line handling at two levels. parse() feeds argument lists straight
 * to parse_arguments over a command tree built with fixed default folders. Each case then checks
 * either the exit the parser asks for (its status and the text of each stream) or the matches it
 * yields at each subcommand level. The Program tests run the built installer as a process and
 * compare its exit code and both streams exactly. They include the refusals of option-like values
 * that the program adds on top of the parser.
 */
#include "ui/cli/arguments.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <variant>

#include "support/binary.hpp"
#include "support/standin.hpp"
#include "support/temp_dir.hpp"
#include "ui/cli/command.hpp"

namespace {

using ui::cli::Matches;
using ui::cli::ParseExit;
using Args = std::vector<std::string>;

// These are the default folders for the command tree. The cases show the first as client's default
// dir, the second as prism's and the third as server's.
const ui::cli::DefaultDirs DIRS{"/home/player/.minecraft", "/work/here", "/work/here/server"};

ui::cli::ParseOutcome parse(Args args) {
    // parse_arguments expects argv[0] first, as the process would receive it.
    args.insert(args.begin(), "/usr/local/bin/valdrun-installer");
    return ui::cli::parse_arguments(ui::cli::build_command_tree(DIRS), args);
}

std::string describe(const Args& args) {
    std::string out;
    // Brackets keep empty and spaced arguments visible in traces: {"-d", "./=x"} gives "[-d]
    // [./=x] ".
    for (const auto& a : args) out += "[" + a + "] ";
    return out;
}

// Usage errors, help and version output: the status and what each stream must hold.
TEST(CliArguments, ExitsWithStatusAndStreams) {
    // One expected exit. out and err list substrings rather than whole texts, so wording around
    // them may change without breaking a case.
    struct Case {
        Args args;
        int status;
        std::vector<std::string> out;           // fragments of standard output ({} = must be empty)
        std::vector<std::string> err;           // fragments of standard error ({} = must be empty)
        std::vector<std::string> not_err = {};  // fragments standard error must not hold
    };
    // Every help and version case expects status 0 with standard error empty. Every error case
    // expects status 2 with standard output empty.
    const std::vector<Case> cases = {
        {{}, 2, {}, {"Usage: valdrun-installer [OPTIONS] <COMMAND>", "client, --client", "Additional arguments"}},
        {{"--help"}, 0, {"Usage: valdrun-installer [OPTIONS] <COMMAND>", "-V, --version", "Additional arguments"}, {}},
        {{"-h"}, 0, {"game-versions, --list-game-versions", "List supported game versions."}, {}},
        {{"-V"}, 0, {"Valdrun Installer 0.5.1\n"}, {}},
        {{"--version"}, 0, {"Valdrun Installer 0.5.1\n"}, {}},
        // Help of a command: its options, value names, computed defaults, allowed values.
        {{"client", "--help"},
         0,
         {"Usage: valdrun-installer client [OPTIONS] --minecraft-version <VERSION>", "-d, --dir <DIR>",
          "[default: /home/player/.minecraft]", "-p, --generate-profile <VALUE>", "[possible values: true, false]",
          "--loader-type <TYPE>", "[possible values: fabric, quilt]", "--gen <GENERATION>"},
         {}},
        {{"help", "server"},
         0,
         {"Server installation", "[default: /work/here/server]", "[aliases: --download-server, --download]",
          "run   Install and run the server"},
         {}},
        {{"server", "help", "run"}, 0, {"Usage: valdrun-installer server run [OPTIONS]", "--java <PATH>"}, {}},
        {{"server", "help"}, 0, {"Usage: valdrun-installer server [OPTIONS]"}, {}},  // no -m needed
        {{"server", "run", "-h"}, 0, {"Install and run the server", "--args <ARGS>"}, {}},
        {{"prism", "-h"}, 0, {"[default: /work/here]", "-z, --generate-zip <VALUE>", "-c, --copy-profile-path"}, {}},
        {{"help", "nothing"}, 2, {}, {"error: unrecognized subcommand 'nothing'"}},
        // A subcommand named by its long flag or a hidden alias.
        {{"help", "--prism"}, 0, {"Generate an instance for PrismLauncher", "-z, --generate-zip"}, {}},
        {{"help", "--mmc"}, 0, {"Usage: valdrun-installer prism [OPTIONS]"}, {}},
        {{"help", "--list-minecraft-versions"}, 0, {"Usage: valdrun-installer game-versions [OPTIONS]"}, {}},
        {{"help", "--server", "run"}, 0, {"Usage: valdrun-installer server run [OPTIONS]"}, {}},
        {{"help", "--nothing"}, 2, {}, {"error: unrecognized subcommand '--nothing'"}},
        // Usage errors.
        {{"client"},
         2,
         {},
         {"error: --minecraft-version is required by 'client'",
          "Usage: valdrun-installer client [OPTIONS] --minecraft-version <VERSION>\n", "--help"}},
        // The option belongs to `server`, whose usage shows where it goes.
        {{"server", "run", "--java", "java"},
         2,
         {},
         {"error: --minecraft-version is required by 'server'",
          "Usage: valdrun-installer server [OPTIONS] --minecraft-version <VERSION> [COMMAND]"},
         {"server run"}},
        // An unknown argument is the real mistake behind a missing required option.
        {{"client", "--minecraft", "1.8.9"},
         2,
         {},
         {"error: The following arguments were not expected: --minecraft 1.8.9"},
         {"required"}},
        {{"server", "run", "--jvm", "java"}, 2, {}, {"not expected: --jvm java"}, {"required"}},
        {{"prism", "-x"}, 2, {}, {"error: The following argument was not expected: -x"}},
        {{"server", "-m", "1.20.1", "run", "-m", "1.20.1"}, 2, {}, {"not expected: -m 1.20.1"}},
        {{"client", "-m", "1.20.1", "-p", "no"}, 2, {}, {"--generate-profile: invalid value 'no'"}},
        {{"client", "-m", "1.20.1", "-p", "False"}, 2, {}, {"invalid value 'False'"}},
        {{"client", "-m", "1.20.1", "-p"}, 2, {}, {"--generate-profile"}},
        {{"client", "-m", "1.20.1", "--loader-type", "forge"}, 2, {}, {"[possible values: fabric, quilt]"}},
        {{"client", "-m", "1.20.1", "--gen", "4294967296"}, 2, {}, {"--gen: invalid value '4294967296'"}},
        {{"client", "-m", "1.20.1", "--gen", "-1"}, 2, {}, {"--gen: invalid value '-1'"}},
        {{"client", "-m", "1.20.1", "--gen", "0x10"}, 2, {}, {"--gen: invalid value '0x10'"}},
        {{"server", "-m", "1", "--download", "false", "--download-server", "false"}, 2, {}, {"--download-minecraft"}},
        {{"client", "-m", "1", "--exclude-zelk", "--exclude-zelk"}, 2, {}, {"--exclude-zelk"}},
        {{"client", "-m", "1", "-m", "2"}, 2, {}, {"--minecraft-version"}},
        {{"client", "-m", "1.20.1", "--download", "false"}, 2, {}, {"not expected: --download false"}},
        {{"client", "-m", "1.20.1", "prism"}, 2, {}, {"not expected: prism"}},  // one subcommand only
        {{"client", "-m", "\xff"}, 2, {}, {"--minecraft-version: invalid UTF-8"}},
        {{"client", "-m", "1.20.1", "-V"}, 2, {}, {"-V"}},  // the version flag is the root's alone
        {{"install"}, 2, {}, {"not expected: install", "Usage: valdrun-installer [OPTIONS] <COMMAND>"}},
        {{"game-versions", "--loader-type", "fabric"}, 2, {}, {"--loader-type"}},
        {{"intermediary-generations", "--gen", "2"}, 2, {}, {"--gen"}},
    };
    // Each case runs under its own SCOPED_TRACE, so a failure names the arguments that caused it.
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        auto outcome = parse(c.args);
        // Each case must end in an exit. If the parser returns Matches instead, the assertion
        // fails and returns from the whole test, skipping the remaining cases.
        ASSERT_TRUE(std::holds_alternative<ParseExit>(outcome));
        const auto& exit = std::get<ParseExit>(outcome);
        EXPECT_EQ(exit.status, c.status);
        // An empty list is a demand, not a wildcard: the stream must then hold nothing.
        if (c.out.empty()) {
            EXPECT_EQ(exit.out, "");
        }
        for (const auto& f : c.out) EXPECT_NE(exit.out.find(f), std::string::npos) << exit.out;
        if (c.err.empty()) {
            EXPECT_EQ(exit.err, "");
        }
        // Error fragments check both wording and placement. For "client" alone, that is the
        // required-option line and client's usage line with its trailing newline.
        for (const auto& f : c.err) EXPECT_NE(exit.err.find(f), std::string::npos) << exit.err;
        // not_err catches a message that blames the wrong command, e.g. showing the usage of
        // 'server run' for an option that `server` requires.
        for (const auto& f : c.not_err) EXPECT_EQ(exit.err.find(f), std::string::npos) << exit.err;
    }
}

TEST(CliArguments, HiddenAliasesStayOutOfHelp) {
    // Root help plus three commands that have hidden aliases: --mmc and mmc for prism,
    // minecraft-versions for game-versions, and --generation for --gen.
    for (const Args& args :
         std::vector<Args>{{"--help"}, {"prism", "--help"}, {"game-versions", "--help"}, {"client", "--help"}}) {
        SCOPED_TRACE(describe(args));
        // std::get throws if a help request ever parses into matches, and the thrown exception
        // fails the test.
        const std::string out = std::get<ParseExit>(parse(args)).out;
        // find is case-sensitive, so "--generation" cannot match a shown "--gen <GENERATION>".
        // "minecraft-versions" would also match a shown --list-minecraft-versions.
        for (const char* hidden : {"mmc", "minecraft-versions", "--generation"})
            EXPECT_EQ(out.find(hidden), std::string::npos) << out;
    }
}

// Successful parses: which subcommand, and the values each option id hands on.
TEST(CliArguments, MatchesOfSuccessfulParses) {
    // check runs on the Matches of the innermost subcommand named in path, not on the root's.
    struct Case {
        Args args;
        std::vector<std::string> path;  // chosen subcommands, outermost first
        std::function<void(const Matches&)> check;
    };
    const std::vector<Case> cases = {
        {{"--list-game-versions", "-s"},
         {"game-versions"},
         [](const Matches& m) {
             // Flags read false when absent, and an unset numeric option reads nullopt rather than
             // 0.
             EXPECT_TRUE(m.get_flag("show-snapshots"));
             EXPECT_FALSE(m.get_flag("show-historical"));
             // --gen is an option of game-versions too; here it is omitted.
             EXPECT_EQ(m.get_u32("gen"), std::nullopt);
         }},
        {{"game-versions", "-s"},
         {"game-versions"},
         [](const Matches& m) { EXPECT_TRUE(m.get_flag("show-snapshots")); }},
        {{"minecraft-versions", "--show-historical"},
         {"game-versions"},
         [](const Matches& m) { EXPECT_TRUE(m.get_flag("show-historical")); }},
        {{"--list-minecraft-versions", "--gen", "3"},
         {"game-versions"},
         [](const Matches& m) { EXPECT_EQ(m.get_u32("gen"), 3u); }},
        {{"--mmc", "-m", "1.20.1"},
         {"prism"},
         [](const Matches& m) {
             // With no -d given, the default is the second folder in DIRS. The bool options
             // generate-zip and copy-profile-path default to true and false.
             EXPECT_EQ(m.get_path("dir"), std::filesystem::path("/work/here"));
             EXPECT_EQ(m.get_bool("generate-zip"), true);
             EXPECT_EQ(m.get_bool("copy-profile-path"), false);
         }},
        {{"mmc", "-m", "1.20.1", "-z", "false"},
         {"prism"},
         [](const Matches& m) { EXPECT_EQ(m.get_bool("generate-zip"), false); }},
        {{"--prism", "-m", "1.20.1"}, {"prism"}, [](const Matches&) {}},
        {{"client", "-m", "1.20.1"},
         {"client"},
         [](const Matches& m) {
             // Options with defaults hand them on even when omitted: "fabric" and "latest" here.
             EXPECT_EQ(m.get_one("minecraft-version"), "1.20.1");
             EXPECT_EQ(m.get_path("dir"), std::filesystem::path("/home/player/.minecraft"));
             EXPECT_EQ(m.get_bool("generate-profile"), true);
             EXPECT_EQ(m.get_one("loader-type"), "fabric");
             EXPECT_EQ(m.get_one("loader-version"), "latest");
             EXPECT_EQ(m.get_u32("gen"), std::nullopt);
             EXPECT_FALSE(m.get_flag("exclude-zelk"));
         }},
        {{"--client", "-m", "1.20.1", "-p", "false", "--exclude-zelk", "--loader-type", "QUILT"},
         {"client"},
         [](const Matches& m) {
             EXPECT_EQ(m.get_bool("generate-profile"), false);
             EXPECT_TRUE(m.get_flag("exclude-zelk"));
             // --loader-type accepts QUILT even though "forge" is refused, while -p refuses
             // "False". Here the allowed values match regardless of case, and the value stays
             // exactly as typed.
             EXPECT_EQ(m.get_one("loader-type"), "QUILT");  // handed on as typed
         }},
        {{"client", "-m", "1.20.1", "--generate-profile=false", "--gen", "4294967295"},
         {"client"},
         [](const Matches& m) {
             EXPECT_EQ(m.get_bool("generate-profile"), false);
             // 4294967295 is 2^32 − 1, the largest value accepted. 4294967296 is refused among the
             // usage errors above.
             EXPECT_EQ(m.get_u32("gen"), 4294967295u);
         }},
        {{"client", "-m", "1.20.1", "--generation", "2", "--loader-type", "Quilt"},
         {"client"},
         [](const Matches& m) {
             // --generation is the hidden alias of --gen.
             EXPECT_EQ(m.get_u32("gen"), 2u);
             EXPECT_EQ(m.get_one("loader-type"), "Quilt");
         }},
        // A path may be any bytes; text options keep what was typed.
        {{"client", "-m", "1.20.1-pre 1", "-d", "/tmp/\xff dir"},
         {"client"},
         [](const Matches& m) {
             // Byte 0xff passes in a path here, but the usage errors refuse it in -m, which must
             // be UTF-8.
             EXPECT_EQ(m.get_path("dir"), std::filesystem::path("/tmp/\xff dir"));
             EXPECT_EQ(m.get_one("minecraft-version"), "1.20.1-pre 1");
         }},
        {{"server", "-m", "1.20.1", "--download", "false"},
         {"server"},
         [](const Matches& m) {
             EXPECT_EQ(m.get_bool("download-minecraft"), false);
             // server's dir defaults to the third folder in DIRS, and --download is read as
             // download-minecraft.
             EXPECT_EQ(m.get_path("dir"), std::filesystem::path("/work/here/server"));
             // Without `run` on the command line there are no matches for it.
             EXPECT_EQ(m.subcommand_matches("run"), nullptr);
         }},
        {{"server", "-m", "1.20.1", "--download-server", "false"},
         {"server"},
         [](const Matches& m) { EXPECT_EQ(m.get_bool("download-minecraft"), false); }},
        {{"--server", "-m", "1.20.1", "--download-minecraft", "false"},
         {"server"},
         [](const Matches& m) { EXPECT_EQ(m.get_bool("download-minecraft"), false); }},
        {{"server", "-m", "1.20.1", "--dir", "/srv/mc", "run", "--java", "/usr/bin/java", "--args=-Xmx2G -Xms1G"},
         {"server", "run"},
         [](const Matches& m) {
             EXPECT_EQ(m.get_path("java"), std::filesystem::path("/usr/bin/java"));
             // The = form lets a value start with '-' and contain spaces.
             EXPECT_EQ(m.get_one("args"), "-Xmx2G -Xms1G");
         }},
        {{"server", "-m", "1.20.1", "run"},
         {"server", "run"},
         [](const Matches& m) {
             // Options with no default read nullopt when absent.
             EXPECT_EQ(m.get_one("args"), std::nullopt);
             EXPECT_EQ(m.get_path("java"), std::nullopt);
         }},
        {{"--list-loader-versions", "-b", "--loader-type", "quilt", "--gen", "2"},
         {"loader-versions"},
         [](const Matches& m) {
             // -b sets show-betas.
             EXPECT_TRUE(m.get_flag("show-betas"));
             EXPECT_EQ(m.get_one("loader-type"), "quilt");
             EXPECT_EQ(m.get_u32("gen"), 2u);
         }},
        {{"loader-versions"},
         {"loader-versions"},
         [](const Matches& m) { EXPECT_EQ(m.get_one("loader-type"), "fabric"); }},
        {{"--intermediary-generations"}, {"intermediary-generations"}, [](const Matches&) {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        auto outcome = parse(c.args);
        if (auto* exit = std::get_if<ParseExit>(&outcome)) {
            // A refused case prints its status and streams, then the loop moves on so that the
            // other cases still run.
            ADD_FAILURE() << exit->status << "\n" << exit->out << exit->err;
            continue;
        }
        const Matches* level = &std::get<Matches>(outcome);
        // Path names are the commands' own names, not the alias typed: {"--mmc", …} descends into
        // "prism".
        for (const auto& name : c.path) {
            // Each step descends one subcommand level, and a missing level stops the test.
            level = level->subcommand_matches(name);
            ASSERT_NE(level, nullptr);
        }
        c.check(*level);
    }
}

// The parser's exits reach the process: streams and statuses of the real program.
TEST(CliArguments, ProgramHonoursParserExits) {
    test_support::StandIn standin;
    // Runs the built installer with the environment that standin provides.
    auto help = test_support::run_installer({"--help"}, standin.env());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: valdrun-installer [OPTIONS] <COMMAND>"), std::string::npos);
    // Help is written to standard output only.
    EXPECT_EQ(help.err, "");

    auto version = test_support::run_installer({"-V"}, standin.env());
    EXPECT_EQ(version.exit_code, 0);
    // The version output is compared whole, including its trailing newline.
    EXPECT_EQ(version.out, "Valdrun Installer 0.5.1\n");

    auto usage = test_support::run_installer({"client"}, standin.env());
    EXPECT_EQ(usage.exit_code, 2);
    // A usage error leaves standard output empty; status 2 is the exit code, and the message goes
    // to standard error.
    EXPECT_EQ(usage.out, "");
    EXPECT_NE(usage.err.find("--minecraft-version"), std::string::npos);
}

// What the program makes of an option whose value is missing or a flag given a value: the
// parser alone would take the next argument as the value whatever it is.
TEST(CliArguments, ProgramRefusesOptionsReadAsValues) {
    test_support::StandIn standin;
    test_support::TempDir cwd;  // where a misread "-d" would install
    // Builds the exact standard error of a refusal. usage("x", client) gives "error: x", a blank
    // line, "Usage: valdrun-installer client [OPTIONS] --minecraft-version <VERSION>", a blank
    // line and the '--help' hint.
    const auto usage = [](const std::string& message, const std::string& usage_line) {
        return "error: " + message + "\n\nUsage: valdrun-installer " + usage_line +
               "\n\nFor more information, try '--help'.\n";
    };
    // Usage lines as the refusals print them for each command.
    const std::string client = "client [OPTIONS] --minecraft-version <VERSION>";
    const std::string prism = "prism [OPTIONS] --minecraft-version <VERSION>";
    // Cases whose values are kept reach the installation and fail with exit 1, printing this
    // message on standard output, since no version 9.9 is supported.
    const std::string not_found =
        test_support::ERROR_PREFIX + "Could not find Minecraft version 9.9 among supported versions!\n";
    // Each stream is compared whole here, unlike the parser test's fragments.
    struct Case {
        Args args;
        int status;
        std::string out;
        std::string err;
    };
    const std::vector<Case> cases = {
        // A detached value that is an option of the same command.
        {{"prism", "-m", "1.8.9", "-d", "--exclude-zelk"},
         2,
         "",
         usage("-d is missing its value: '--exclude-zelk' is an option (to give it as the value, write "
               "--dir=--exclude-zelk)",
               prism)},
        {{"client", "-m", "--help"},
         2,
         "",
         usage("-m is missing its value: '--help' is an option (to give it as the value, write "
               "--minecraft-version=--help)",
               client)},
        {{"client", "--minecraft-version", "-h"},
         2,
         "",
         usage("--minecraft-version is missing its value: '-h' is an option (to give it as the value, write "
               "--minecraft-version=-h)",
               client)},
        {{"client", "-m", "9.9", "--loader-version", "--loader-type=quilt"},
         2,
         "",
         usage("--loader-version is missing its value: '--loader-type=quilt' is an option (to give it as the "
               "value, write --loader-version=--loader-type=quilt)",
               client)},
        {{"--mmc", "-m", "9.9", "--generation", "-z", "false"},
         2,
         "",
         usage("--generation is missing its value: '-z' is an option (to give it as the value, write --gen=-z)",
               prism)},
        {{"server", "-m", "9.9", "--download", "--dir"},
         2,
         "",
         usage("--download is missing its value: '--dir' is an option (to give it as the value, write "
               "--download-minecraft=--dir)",
               "server [OPTIONS] --minecraft-version <VERSION> [COMMAND]")},
        {{"server", "-m", "9.9", "run", "--args", "--java", "/usr/bin/java"},
         2,
         "",
         usage("--args is missing its value: '--java' is an option (to give it as the value, write "
               "--args=--java)",
               "server run [OPTIONS]")},
        // ... or of one of its subcommands: "--java" belongs to `run`.
        {{"server", "-m", "1.9.4", "-d", "--java", "run"},
         2,
         "",
         usage("-d is missing its value: '--java' is an option (to give it as the value, write --dir=--java)",
               "server [OPTIONS] --minecraft-version <VERSION> [COMMAND]")},
        {{"server", "-m", "1.9.4", "--download", "--args", "run"},
         2,
         "",
         usage("--download is missing its value: '--args' is an option (to give it as the value, write "
               "--download-minecraft=--args)",
               "server [OPTIONS] --minecraft-version <VERSION> [COMMAND]")},
        {{"loader-versions", "--gen", "-b"},
         2,
         "",
         usage("--gen is missing its value: '-b' is an option (to give it as the value, write --gen=-b)",
               "loader-versions [OPTIONS]")},
        // A flag given a value, whatever the value.
        {{"client", "-m", "9.9", "--exclude-zelk=true"},
         2,
         "",
         usage("--exclude-zelk takes no value, but was given one: '--exclude-zelk=true'", client)},
        {{"client", "-m", "9.9", "--exclude-zelk=false"},
         2,
         "",
         usage("--exclude-zelk takes no value, but was given one: '--exclude-zelk=false'", client)},
        {{"game-versions", "--show-snapshots="},
         2,
         "",
         usage("--show-snapshots takes no value, but was given one: '--show-snapshots='", "game-versions [OPTIONS]")},
        {{"game-versions", "-s=true"},
         2,
         "",
         usage("-s takes no value, but was given one: '-s=true'", "game-versions [OPTIONS]")},
        {{"client", "--help=false"}, 2, "", usage("--help takes no value, but was given one: '--help=false'", client)},
        {{"--version=1"},
         2,
         "",
         usage("--version takes no value, but was given one: '--version=1'", "[OPTIONS] <COMMAND>")},
        // A short option given "=value": getopt would keep the "=" in the value, other parsers
        // would drop it.
        {{"prism", "-m", "1.8.9", "-d=/tmp/target"},
         2,
         "",
         usage("-d takes its value without '=': write -d /tmp/target or --dir=/tmp/target", prism)},
        {{"client", "-m", "1.9.4", "-d=", "-p", "false"},
         2,
         "",
         usage("-d takes its value without '=': write -d <DIR> or --dir=<DIR>", client)},
        {{"client", "-m=1.9.4"},
         2,
         "",
         usage("-m takes its value without '=': write -m 1.9.4 or --minecraft-version=1.9.4", client)},
        {{"prism", "-m", "1.8.9", "-z=false"},
         2,
         "",
         usage("-z takes its value without '=': write -z false or --generate-zip=false", prism)},
        // Other values stay values: these reach the installation, which finds no such version.
        {{"client", "-m", "9.9", "--dir==x"}, 1, not_found, ""},
        {{"client", "-m", "9.9", "-d", "./=x"}, 1, not_found, ""},

        {{"server", "-m", "9.9", "run", "--args", "-Xmx2G"}, 1, not_found, ""},
        {{"server", "-m", "9.9", "run", "--args", "-Xmx2G -Xms1G", "--java", "java"}, 1, not_found, ""},
        {{"client", "-m", "9.9", "--dir=--exclude-zelk"}, 1, not_found, ""},
        {{"client", "-m", "9.9", "-d", "--server"}, 1, not_found, ""},  // a command's flag, not an option
        {{"prism", "-m", "9.9", "-d", "-"}, 1, not_found, ""},
        {{"--prism", "-d", "-m1.8.9", "-m", "9.9"},
         2,
         "",
         usage("-d is missing its value: '-m1.8.9' is an option (to give it as the value, write --dir=-m1.8.9)",
               prism)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        // Every run uses the same empty cwd, so a value misread as a folder would land there.
        const auto r = test_support::run_installer(c.args, standin.env(), cwd.path());
        EXPECT_EQ(r.exit_code, c.status);
        // Kept values show up as not_found on standard output, while refusals must leave standard
        // output empty.
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // No case, including those that reach the installation, may leave anything in the working
    // directory.
    EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
}

// `help` followed by a help flag shows the help of the command named, as `help` alone does.
TEST(CliArguments, ProgramHelpFlagAfterHelpNamesTheCommand) {
    test_support::StandIn standin;
    // args must print exactly what same_as prints.
    struct Case {
        Args args;
        Args same_as;
    };
    const std::vector<Case> cases = {
        {{"help", "client", "-h"}, {"client", "--help"}},
        {{"help", "server", "-h"}, {"server", "--help"}},
        {{"help", "server", "run", "--help"}, {"server", "run", "--help"}},
        {{"server", "help", "run", "-h"}, {"server", "run", "--help"}},
        {{"help", "--mmc", "-h"}, {"prism", "--help"}},
        {{"help", "-h"}, {"--help"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(describe(c.args));
        // The reference output comes from the same program, so only agreement is checked, not
        // wording. The reference run must itself succeed first.
        const auto expected = test_support::run_installer(c.same_as, standin.env());
        // ASSERT stops the test if the reference invocation itself fails.
        ASSERT_EQ(expected.exit_code, 0);
        const auto r = test_support::run_installer(c.args, standin.env());
        EXPECT_EQ(r.exit_code, 0);
        // For example, "help --mmc -h" must print prism's help, since --mmc names prism.
        EXPECT_EQ(r.out, expected.out);
        // The help flag after help must not also produce an error about an extra argument.
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
