/*
 * Builds the command tree as data and reads typed values back out of `Matches`. `find_named` looks
 * subcommands up by name or by long flag, aliases included. `Matches` stores every option value as
 * raw text and converts it only when `get_path`, `get_bool` or `get_u32` is called. Small helpers
 * fill in `Arg` and `Command` values, and `build_command_tree` puts the six subcommands under a
 * root that requires one, with `run` nested under `server`. Building reads `dirs` only for the
 * `--dir` defaults.
 */
#include "ui/cli/command.hpp"

#include <charconv>

#include "version.hpp"

namespace ui::cli {

namespace {

// The first of `subs` named `wanted` by `primary` or by one of `aliases`.
template <typename Primary>
const Command* find_named(const std::vector<Command>& subs, std::string_view wanted, Primary Command::*primary,
                          std::vector<std::string> Command::*aliases) {
    // Subcommands are tried in vector order, so the first match wins. `Primary` lets the primary
    // be a plain string or an optional one, and an empty optional never equals `wanted`, so a
    // command without a long flag is found only through its aliases.
    for (const auto& sub : subs) {
        if (sub.*primary == wanted) return &sub;
        for (const auto& alias : sub.*aliases)
            if (alias == wanted) return &sub;
    }
    return nullptr;
}

}  // namespace

const Command* Command::find_subcommand(std::string_view wanted) const {
    // For example "mmc" finds the prism command through its hidden alias.
    return find_named(subcommands, wanted, &Command::name, &Command::hidden_aliases);
}

const Command* Command::find_flag_subcommand(std::string_view flag) const {
    // `run` has no long flag, so it is never found here; "list-minecraft-versions" finds
    // game-versions through its hidden flag alias.
    return find_named(subcommands, flag, &Command::long_flag, &Command::hidden_flag_aliases);
}

// The `std::less<>` comparators let a `string_view` look up the maps without building a string
// first.
bool Matches::get_flag(std::string_view id) const { return flags_.find(id) != flags_.end(); }

std::optional<std::string> Matches::get_one(std::string_view id) const {
    auto it = values_.find(id);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> Matches::get_path(std::string_view id) const {
    auto value = get_one(id);
    if (!value) return std::nullopt;
    return std::filesystem::path(*value);
}

std::optional<bool> Matches::get_bool(std::string_view id) const {
    auto value = get_one(id);
    if (!value) return std::nullopt;
    // Any stored text other than exactly "true" gives false, "TRUE" included.
    return *value == "true";
}

std::optional<std::uint32_t> Matches::get_u32(std::string_view id) const {
    auto value = get_one(id);
    if (!value) return std::nullopt;
    std::uint32_t number = 0;
    // `from_chars` rejects an empty string, a leading sign or whitespace, and values past
    // 4294967295 (result_out_of_range). The end check rejects trailing text such as "12x". Each of
    // these cases yields none rather than an error.
    auto [end, ec] = std::from_chars(value->data(), value->data() + value->size(), number);
    if (ec != std::errc() || end != value->data() + value->size()) return std::nullopt;
    return number;
}

const Matches* Matches::subcommand_matches(std::string_view name) const {
    // Without a recorded child this is null even for an empty `name`, which equals the default
    // `sub_name_`.
    if (sub_ && sub_name_ == name) return sub_.get();
    return nullptr;
}

// A second call replaces the earlier subcommand. Holding it as a shared pointer to const keeps
// `Matches` copyable, with copies sharing one child.
void Matches::set_subcommand(std::string name, Matches matches) {
    sub_name_ = std::move(name);
    sub_ = std::make_shared<const Matches>(std::move(matches));
}

namespace {

// Every path option built here has a default directory, so `get_path` on it is never empty when
// the parser fills in defaults.
Arg path_arg(char short_name, std::string id, std::string default_dir, std::string help) {
    Arg arg;
    arg.id = std::move(id);
    arg.short_name = short_name;
    arg.value_name = "DIR";
    arg.kind = ValueKind::Path;
    arg.default_value = std::move(default_dir);
    arg.help = std::move(help);
    return arg;
}

Arg bool_arg(std::optional<char> short_name, std::string id, bool default_value, std::string help) {
    Arg arg;
    arg.id = std::move(id);
    arg.short_name = short_name;
    arg.value_name = "VALUE";
    arg.kind = ValueKind::Bool;
    // The default is stored as text, in the same form as the possible values, so help shows it and
    // `get_bool` reads it like a given value.
    arg.default_value = default_value ? "true" : "false";
    arg.help = std::move(help);
    arg.possible_values = {"true", "false"};
    return arg;
}

// No value name and no default: help shows no "<...>", and presence alone counts.
Arg flag_arg(std::optional<char> short_name, std::string id, std::string help) {
    Arg arg;
    arg.id = std::move(id);
    arg.short_name = short_name;
    arg.kind = ValueKind::Flag;
    arg.help = std::move(help);
    return arg;
}

// There is no short name. This option is shared by the installation commands and by
// loader-versions.
Arg loader_type_arg() {
    Arg arg;
    arg.id = "loader-type";
    arg.value_name = "TYPE";
    arg.kind = ValueKind::Choice;
    arg.default_value = "fabric";
    arg.help = "Loader type to use";
    arg.possible_values = {"fabric", "quilt"};
    return arg;
}

// The long flag always equals what is passed, so each command built here is reachable as
// "--<long_flag>".
Command subcommand(std::string name, std::string long_flag, std::string about) {
    Command command;
    command.name = std::move(name);
    command.long_flag = std::move(long_flag);
    command.about = std::move(about);
    return command;
}

}  // namespace

// `gen` is neither required nor defaulted, so `get_u32("gen")` is none unless given;
// "--generation" is accepted but not shown in help.
Command add_gen_argument(Command command) {
    Arg arg;
    arg.id = "gen";
    arg.hidden_aliases = {"generation"};
    arg.value_name = "GENERATION";
    arg.kind = ValueKind::U32;
    arg.help = "The Intermediary Generation (Torvane)";
    command.args.push_back(std::move(arg));
    return command;
}

// The shared options are appended after the command's own, so help lists them after `-d` and the
// like.
Command add_arguments(Command command) {
    command = add_gen_argument(std::move(command));

    Arg version;
    version.id = "minecraft-version";
    version.short_name = 'm';
    version.value_name = "VERSION";
    version.kind = ValueKind::Text;
    // Being required puts "--minecraft-version <VERSION>" into the usage line.
    version.required = true;
    version.help = "Minecraft version to use";
    command.args.push_back(std::move(version));

    command.args.push_back(loader_type_arg());

    Arg loader_version;
    loader_version.id = "loader-version";
    loader_version.value_name = "VERSION";
    loader_version.kind = ValueKind::Text;
    loader_version.default_value = "latest";
    loader_version.help = "Loader version to use";
    command.args.push_back(std::move(loader_version));

    command.args.push_back(flag_arg(std::nullopt, "exclude-zelk", "Do not include Zelk (Cross-Intermediary Remapper)"));
    return command;
}

// The root has no options of its own; it requires a subcommand, and its non-empty version enables
// -V/--version.
Command build_command_tree(const DefaultDirs& dirs) {
    Command root;
    root.name = "Valdrun Installer";
    root.version = std::string(VERSION);
    root.after_help = "Additional arguments are available for subcommands. See their help pages for details.";
    root.subcommand_required = true;

    Command client = subcommand("client", "client", "Client installation for the official launcher");
    client.args.push_back(path_arg('d', "dir", dirs.dot_minecraft, "Installation directory"));
    client.args.push_back(bool_arg('p', "generate-profile", true, "Whether to generate a launch profile"));
    root.subcommands.push_back(add_arguments(std::move(client)));

    Command prism = subcommand("prism", "prism", "Generate an instance for PrismLauncher");
    prism.hidden_aliases = {"mmc"};
    prism.hidden_flag_aliases = {"mmc"};
    prism.args.push_back(path_arg('d', "dir", dirs.current, "Output directory"));
    prism.args.push_back(
        bool_arg('z', "generate-zip", true,
                 "Whether to generate an instance zip instead of installing an instance into the directory"));
    prism.args.push_back(bool_arg('c', "copy-profile-path", false,
                                  "Whether to copy the path of the generated profile to the clipboard"));
    root.subcommands.push_back(add_arguments(std::move(prism)));

    Command server = subcommand("server", "server", "Server installation");
    server.args.push_back(path_arg('d', "dir", dirs.server, "Installation directory"));
    Arg download = bool_arg(std::nullopt, "download-minecraft", true, "Whether to download the minecraft server jar");
    download.visible_aliases = {"download-server", "download"};
    server.args.push_back(std::move(download));
    // `run` has no long flag and no defaults; its `args` and `java` options are absent unless
    // given.
    Command run;
    run.name = "run";
    run.about = "Install and run the server";
    Arg java_args;
    java_args.id = "args";
    java_args.value_name = "ARGS";
    java_args.kind = ValueKind::Text;
    java_args.help = "Java arguments to pass to the server (before the server jar)";
    run.args.push_back(std::move(java_args));
    Arg java;
    java.id = "java";
    java.value_name = "PATH";
    java.kind = ValueKind::Path;
    java.help = "The java binary to use to run the server";
    run.args.push_back(std::move(java));
    server.subcommands.push_back(std::move(run));
    // `add_arguments` runs after `run` was pushed, so the shared options belong to `server` itself
    // and not to `run`.
    root.subcommands.push_back(add_arguments(std::move(server)));

    // `gen` is added before the other options here, so it heads this help page, whereas
    // loader-versions gets it last.
    Command game_versions = add_gen_argument(Command{});
    game_versions.name = "game-versions";
    game_versions.hidden_aliases = {"minecraft-versions"};
    game_versions.long_flag = "list-game-versions";
    game_versions.hidden_flag_aliases = {"list-minecraft-versions"};
    game_versions.about = "List supported game versions.";
    game_versions.args.push_back(flag_arg('s', "show-snapshots", "Include snapshot versions"));
    game_versions.args.push_back(flag_arg(std::nullopt, "show-historical", "Include historical versions"));
    root.subcommands.push_back(std::move(game_versions));

    Command loader_versions = subcommand("loader-versions", "list-loader-versions", "List available loader versions.");
    loader_versions.args.push_back(flag_arg('b', "show-betas", "Include beta versions"));
    loader_versions.args.push_back(loader_type_arg());
    root.subcommands.push_back(add_gen_argument(std::move(loader_versions)));

    // There are no options; the long flag repeats the name, giving "--intermediary-generations".
    root.subcommands.push_back(subcommand("intermediary-generations", "intermediary-generations",
                                          "List the latest & stable intermediary (Torvane) generations"));
    return root;
}

}  // namespace ui::cli
