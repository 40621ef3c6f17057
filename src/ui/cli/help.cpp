/*
 * Renders usage lines and help pages as plain text from `Command` data. Name-and-description rows
 * are aligned by `render_rows`. `render_help` adds sections in a fixed order: about, usage,
 * commands, arguments, options and after-help text, each only when its data is present, except
 * options. Options always end with "-h, --help", and "-V, --version" is added when a version is
 * set. `help_subcommand` supplies the built-in help command, whose `values_name` produces the
 * Arguments section.
 */
#include "ui/cli/help.hpp"

#include <algorithm>
#include <utility>
#include <vector>

namespace ui::cli {
namespace {

using Row = std::pair<std::string, std::string>;

// No items give an empty string, and one item gives no separator.
std::string join(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += separator;
        out += items[i];
    }
    return out;
}

std::string option_names(const Arg& arg) {
    // Four spaces match the width of "-x, ", so long names line up whether or not a short name
    // exists, e.g. "-d, --dir <DIR>" beside "    --gen <GENERATION>".
    std::string names = arg.short_name ? std::string("-") + *arg.short_name + ", " : std::string("    ");
    names += "--" + arg.id;
    if (!arg.value_name.empty()) names += " <" + arg.value_name + ">";
    return names;
}

std::string option_text(const Arg& arg) {
    std::string text = arg.help;
    // The tags come in the order default, possible values, aliases; a `bool_arg` with default true
    // reads "... [default: true] [possible values: true, false]".
    if (arg.default_value) text += " [default: " + *arg.default_value + "]";
    if (!arg.possible_values.empty()) text += " [possible values: " + join(arg.possible_values, ", ") + "]";
    if (!arg.visible_aliases.empty()) {
        std::vector<std::string> flags;
        for (const auto& alias : arg.visible_aliases) flags.push_back("--" + alias);
        text += " [aliases: " + join(flags, ", ") + "]";
    }
    return text;
}

// Rows in two columns, the second aligned two spaces after the widest first one.
std::string render_rows(const std::vector<Row>& rows) {
    // `width` is the widest first column, so `width - left.size()` cannot underflow. With widths
    // 10 and 4, the shorter row gets 8 spaces and the longer 2.
    std::size_t width = 0;
    for (const auto& row : rows) width = std::max(width, row.first.size());
    std::string out;
    for (const auto& [left, right] : rows) {
        out += "  " + left;
        // A row with an empty description gets no trailing spaces.
        if (!right.empty()) out += std::string(width - left.size() + 2, ' ') + right;
        out += "\n";
    }
    return out;
}

}  // namespace

// This command is not part of the built tree; `render_help` adds its row on its own.
Command help_subcommand() {
    Command help;
    help.name = "help";
    help.about = std::string(HELP_SUBCOMMAND_ABOUT);
    help.values_name = "COMMAND";
    return help;
}

std::string render_usage(const Command& command, std::string_view path) {
    std::string usage = "Usage: " + std::string(path) + " [OPTIONS]";
    for (const auto& arg : command.args)
        if (arg.required) usage += " --" + arg.id + " <" + arg.value_name + ">";
    if (!command.values_name.empty()) usage += " [" + command.values_name + "]...";
    // Angle brackets mark a required subcommand and square brackets an optional one.
    if (!command.subcommands.empty()) usage += command.subcommand_required ? " <COMMAND>" : " [COMMAND]";
    return usage;
}

std::string render_help(const Command& command, std::string_view path) {
    std::string out;
    if (!command.about.empty()) out += command.about + "\n\n";
    out += render_usage(command, path) + "\n";

    if (!command.subcommands.empty()) {
        std::vector<Row> rows;
        for (const auto& sub : command.subcommands) {
            std::string names = sub.name;
            if (sub.long_flag) names += ", --" + *sub.long_flag;
            rows.emplace_back(std::move(names), sub.about);
        }
        // The help row is added after all real subcommands, and only when there are any.
        rows.emplace_back("help", std::string(HELP_SUBCOMMAND_ABOUT));
        out += "\nCommands:\n" + render_rows(rows);
    }

    if (!command.values_name.empty()) {
        out +=
            "\nArguments:\n" + render_rows({{"[" + command.values_name + "]...", "Print help for the subcommand(s)"}});
    }

    std::vector<Row> rows;
    for (const auto& arg : command.args) rows.emplace_back(option_names(arg), option_text(arg));
    rows.emplace_back("-h, --help", "Print help");
    if (!command.version.empty()) rows.emplace_back("-V, --version", "Print version");
    out += "\nOptions:\n" + render_rows(rows);

    // The after-help text ends the page, after a blank line.
    if (!command.after_help.empty()) out += "\n" + command.after_help + "\n";
    return out;
}

}  // namespace ui::cli
