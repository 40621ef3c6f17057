#pragma once
// The command tree of the command line as plain data: commands, their options and the
// matches a successful parse yields. Building the tree is pure; parsing lives in arguments.hpp.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ui::cli {

/// What an option accepts and hands on.
enum class ValueKind {
    Path,    ///< any argument, also one that is not valid UTF-8
    Text,    ///< valid UTF-8 only
    Bool,    ///< exactly "true" or "false"
    U32,     ///< a decimal integer from 0 to 4294967295
    Choice,  ///< one of the allowed values, letters in any case; handed on as typed
    Flag,    ///< no value: present or absent
};

/// One option of a command. Its id is its long name (without "--").
struct Arg {
    std::string id;
    std::optional<char> short_name;
    std::vector<std::string> visible_aliases;  ///< further long names shown in help
    std::vector<std::string> hidden_aliases;   ///< further long names not shown in help
    std::string value_name;                    ///< empty for flags
    ValueKind kind = ValueKind::Flag;
    std::optional<std::string> default_value;  ///< filled in when the option is absent
    bool required = false;
    std::string help;
    std::vector<std::string> possible_values;  ///< the allowed values of a choice
};

/// One command of the tree (the root or a subcommand).
struct Command {
    std::string name;
    std::string about;
    std::optional<std::string> long_flag;          ///< e.g. "client" for --client
    std::vector<std::string> hidden_aliases;       ///< further names, not shown in help
    std::vector<std::string> hidden_flag_aliases;  ///< further long flags, not shown in help
    std::vector<Arg> args;
    std::vector<Command> subcommands;
    std::string after_help;  ///< text after the option list of the help
    std::string version;     ///< set on the root only: enables -V/--version
    bool subcommand_required = false;
    std::string values_name;  ///< a list of plain values it takes (only `help` has one)

    /// The subcommand called `name` or one of its hidden names; none when there is none.
    const Command* find_subcommand(std::string_view name) const;
    /// The subcommand whose long flag or hidden long flag is `flag` (without "--"); none when
    /// there is none.
    const Command* find_flag_subcommand(std::string_view flag) const;
};

/// The default target directories, computed once per run.
struct DefaultDirs {
    std::string dot_minecraft;
    std::string current;
    std::string server;
};

/// The matches of one command: option values (given or default), flags, and the chosen
/// subcommand with its own matches.
class Matches {
public:
    /// True when the flag `id` was given.
    bool get_flag(std::string_view id) const;
    /// The raw value of `id` (given or its default); none when absent without default.
    std::optional<std::string> get_one(std::string_view id) const;
    /// The value of a path option as a path, byte for byte.
    std::optional<std::filesystem::path> get_path(std::string_view id) const;
    /// The value of a bool option ("true" gives true).
    std::optional<bool> get_bool(std::string_view id) const;
    /// The value of an unsigned 32-bit option.
    std::optional<std::uint32_t> get_u32(std::string_view id) const;

    /// The matches of the subcommand `name` when it was the one chosen, else null.
    const Matches* subcommand_matches(std::string_view name) const;

    void set_value(std::string id, std::string value) { values_[std::move(id)] = std::move(value); }
    void set_flag(std::string id) { flags_.insert(std::move(id)); }
    void set_subcommand(std::string name, Matches matches);

private:
    std::map<std::string, std::string, std::less<>> values_;
    std::set<std::string, std::less<>> flags_;
    std::string sub_name_;
    std::shared_ptr<const Matches> sub_;
};

/// `command` with the --gen option appended.
Command add_gen_argument(Command command);
/// `command` with the shared installation options appended: --gen, --minecraft-version,
/// --loader-type, --loader-version, --exclude-zelk.
Command add_arguments(Command command);

/// The whole tree of the command line, with `dirs` as the --dir defaults.
Command build_command_tree(const DefaultDirs& dirs);

}  // namespace ui::cli
