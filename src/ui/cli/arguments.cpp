#include "ui/cli/arguments.hpp"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>

#include "text.hpp"
#include "ui/cli/help.hpp"

namespace ui::cli {
namespace {

constexpr int USAGE_STATUS = 2;

std::string possible(const std::vector<std::string>& values) {
    std::string out;
    for (const auto& v : values) out += (out.empty() ? "" : ", ") + v;
    return "[possible values: " + out + "]";
}

// What each value kind accepts; the empty text means accepted. The value is never changed:
// options hand on the text as typed.
CLI::Validator validator_for(const Arg& arg) {
    switch (arg.kind) {
        case ValueKind::Text:
            return CLI::Validator(
                [](std::string& v) { return text::is_valid_utf8(v) ? "" : std::string("invalid UTF-8 was detected"); },
                "");
        case ValueKind::Bool:
            return CLI::Validator(
                [values = arg.possible_values](std::string& v) {
                    return v == "true" || v == "false" ? "" : "invalid value '" + v + "' " + possible(values);
                },
                "");
        case ValueKind::U32:
            return CLI::Validator(
                [](std::string& v) {
                    std::uint32_t n = 0;
                    bool digits =
                        !v.empty() && std::all_of(v.begin(), v.end(), [](unsigned char c) { return std::isdigit(c); });
                    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
                    if (digits && ec == std::errc() && end == v.data() + v.size()) return std::string();
                    return "invalid value '" + v + "': not a whole number from 0 to 4294967295";
                },
                "");
        case ValueKind::Choice:
            return CLI::Validator(
                [values = arg.possible_values](std::string& v) {
                    for (const auto& allowed : values)
                        if (text::is_valid_utf8(v) && text::ascii_lower(v) == text::ascii_lower(allowed))
                            return std::string();
                    return "invalid value '" + v + "' " + possible(values);
                },
                "");
        case ValueKind::Path:
        case ValueKind::Flag:
            break;
    }
    return CLI::Validator([](std::string&) { return std::string(); }, "");
}

// One command of the tree tied to its CLI11 app.
struct Bound {
    const Command* command = nullptr;
    CLI::App* app = nullptr;
    std::string path;
    std::vector<std::pair<const Arg*, CLI::Option*>> options;
    std::vector<std::unique_ptr<Bound>> subs;
    CLI::App* help = nullptr;  ///< the `help` subcommand, when the command has subcommands
    std::vector<std::string> help_names;
};

// Thrown from inside the parse when the `help` subcommand has been read, before the owning
// command's requirements are checked (so `server help` does not ask for -m).
struct HelpRequest {
    const Bound* owner;
    std::vector<std::string> names;
};

// What `help` was asked for below `owner`. A subcommand given as its long flag
// ("help --prism") is an unknown option to the parser and lands among the extras; long flags
// only name the first level, so the extras go first.
HelpRequest help_request(const Bound& owner) {
    std::vector<std::string> names = owner.help->remaining();
    names.insert(names.end(), owner.help_names.begin(), owner.help_names.end());
    return HelpRequest{&owner, std::move(names)};
}

std::string option_spec(const Arg& arg) {
    std::string spec;
    if (arg.short_name) spec += std::string("-") + *arg.short_name + ",";
    spec += "--" + arg.id;
    for (const auto& alias : arg.visible_aliases) spec += ",--" + alias;
    for (const auto& alias : arg.hidden_aliases) spec += ",--" + alias;
    return spec;
}

void bind(Bound& bound) {
    CLI::App& app = *bound.app;
    const Command& command = *bound.command;
    // At most one subcommand per level; after it, names of other subcommands are plain
    // (unexpected) arguments instead of starting a second one.
    app.require_subcommand(0, 1);
    for (const auto& arg : command.args) {
        CLI::Option* opt = nullptr;
        if (arg.kind == ValueKind::Flag) {
            opt = app.add_flag(option_spec(arg));
            // A flag takes no value and may be given once, like every option.
            opt->multi_option_policy(CLI::MultiOptionPolicy::Throw)->disable_flag_override();
        } else {
            opt = app.add_option(option_spec(arg));
            opt->type_name(arg.value_name)->check(validator_for(arg));
            if (arg.required) opt->required();
        }
        bound.options.emplace_back(&arg, opt);
    }
    for (const auto& sub_command : command.subcommands) {
        auto sub = std::make_unique<Bound>();
        sub->command = &sub_command;
        sub->app = app.add_subcommand(sub_command.name, sub_command.about);
        sub->path = bound.path + " " + sub_command.name;
        // Subcommands given as long flags are names that start with "--"; the parser looks
        // names up before options, so "--client" selects `client`.
        for (const auto& alias : sub_command.hidden_aliases) sub->app->alias(alias);
        if (sub_command.long_flag) sub->app->alias("--" + *sub_command.long_flag);
        for (const auto& alias : sub_command.hidden_flag_aliases) sub->app->alias("--" + alias);
        bind(*sub);
        bound.subs.push_back(std::move(sub));
    }
    if (!command.subcommands.empty()) {
        CLI::App* help = app.add_subcommand("help", std::string(HELP_SUBCOMMAND_ABOUT));
        help->add_option("COMMAND", bound.help_names);
        bound.help = help;
        const Bound* owner = &bound;
        help->parse_complete_callback([owner] { throw help_request(*owner); });
    }
}

// The subcommand chosen below `bound`, if any (valid during a parse as well as after it).
const Bound* chosen(const Bound& bound) {
    for (const auto& sub : bound.subs)
        if (sub->app->parsed()) return sub.get();
    return nullptr;
}

const Bound& deepest(const Bound& bound) {
    const Bound* sub = chosen(bound);
    return sub ? deepest(*sub) : bound;
}

Matches collect(const Bound& bound) {
    Matches matches;
    for (const auto& [arg, opt] : bound.options) {
        if (arg->kind == ValueKind::Flag) {
            if (opt->count() > 0) matches.set_flag(arg->id);
        } else if (opt->count() > 0 && !opt->results().empty()) {
            matches.set_value(arg->id, opt->results().front());
        } else if (arg->default_value) {
            matches.set_value(arg->id, *arg->default_value);
        }
    }
    for (const auto& sub : bound.subs)
        if (sub->app->parsed()) matches.set_subcommand(sub->command->name, collect(*sub));
    return matches;
}

ParseExit usage_error(const std::string& message, const Command& command, const std::string& path) {
    return ParseExit{
        USAGE_STATUS, "",
        "error: " + message + "\n\n" + render_usage(command, path) + "\n\nFor more information, try '--help'.\n"};
}

ParseExit answer_help_request(const HelpRequest& request) {
    const Command* command = request.owner->command;
    std::string path = request.owner->path;
    for (const auto& name : request.names) {
        if (name == "help" && !command->subcommands.empty())
            return ParseExit{0, render_help(help_subcommand(), path + " help"), ""};
        const Command* sub =
            name.starts_with("--") ? command->find_flag_subcommand(name.substr(2)) : command->find_subcommand(name);
        if (sub == nullptr) return usage_error("unrecognized subcommand '" + name + "'", *command, path);
        command = sub;
        path += " " + sub->name;
    }
    return ParseExit{0, render_help(*command, path), ""};
}

// The arguments no command took, in the order given, with the command they were given to;
// none when every argument was taken.
std::optional<ParseExit> extras_error(const Bound& bound) {
    for (const Bound* level = &bound; level != nullptr; level = chosen(*level)) {
        if (level->app->remaining_size() == 0) continue;
        auto extras = level->app->remaining();
        std::string message = extras.size() > 1 ? "The following arguments were not expected:"
                                                : "The following argument was not expected:";
        for (const auto& extra : extras) message += " " + extra;
        const Bound& target = deepest(bound);
        return usage_error(message, *target.command, target.path);
    }
    return std::nullopt;
}

// A required option that was not given, named with the command that owns it (which need not
// be the last one on the line: `server run` needs the -m of `server`).
std::optional<ParseExit> missing_required_error(const Bound& bound) {
    for (const Bound* level = &bound; level != nullptr; level = chosen(*level)) {
        for (const auto& [arg, opt] : level->options) {
            if (!arg->required || opt->count() > 0) continue;
            return usage_error("--" + arg->id + " is required by '" + level->command->name + "'", *level->command,
                               level->path);
        }
    }
    return std::nullopt;
}

// How the parser reads `word` within `command` when it reads it as one of the command's own
// options: the name typed, the option's long name, whether it takes a value, and the value
// given with it ("--dir=x", "-dx"); none when the word is no option of the command.
struct OptionWord {
    std::string name;
    std::string long_name;
    bool takes_value = false;
    std::optional<std::string> attached;
    std::string value_name;
};

bool names_long(const Arg& arg, std::string_view name) {
    const auto same = [name](const std::string& alias) { return alias == name; };
    return arg.id == name || std::any_of(arg.visible_aliases.begin(), arg.visible_aliases.end(), same) ||
           std::any_of(arg.hidden_aliases.begin(), arg.hidden_aliases.end(), same);
}

std::optional<OptionWord> option_word(const Command& command, std::string_view word) {
    if (word.starts_with("--") && word.size() > 2) {
        const std::size_t equals = word.find('=');
        OptionWord use{
            std::string(word.substr(0, equals)), std::string(word.substr(0, equals)), false, std::nullopt, {}};
        if (equals != std::string_view::npos) use.attached = std::string(word.substr(equals + 1));
        const std::string_view name = std::string_view(use.name).substr(2);
        if (name == "help" || (name == "version" && !command.version.empty())) return use;
        for (const auto& arg : command.args) {
            if (!names_long(arg, name)) continue;
            use.long_name = "--" + arg.id;
            use.takes_value = arg.kind != ValueKind::Flag;
            return use;
        }
        return std::nullopt;
    }
    if (word.size() < 2 || word[0] != '-' || word[1] == '-') return std::nullopt;
    const char letter = word[1];
    OptionWord use{std::string(word.substr(0, 2)), letter == 'h' ? "--help" : "--version", false, std::nullopt, {}};
    bool known = letter == 'h' || (letter == 'V' && !command.version.empty());
    for (const auto& arg : command.args) {
        if (arg.short_name != letter) continue;
        known = true;
        use.long_name = "--" + arg.id;
        use.takes_value = arg.kind != ValueKind::Flag;
        use.value_name = arg.value_name;
    }
    if (!known) return std::nullopt;
    // A flag's letters may be bundled ("-sb"); only "=" gives it a value.
    if (word.size() > 2 && (use.takes_value || word[2] == '='))
        use.attached = std::string(word.substr(use.takes_value ? 2 : 3));
    return use;
}

// Whether the parser would read `word` as an option of `command` or of any command below it:
// a value given to `server -d` may be meant for `run` ("server -d --java run").
bool option_in_tree(const Command& command, std::string_view word) {
    if (option_word(command, word)) return true;
    return std::any_of(command.subcommands.begin(), command.subcommands.end(),
                       [word](const Command& sub) { return option_in_tree(sub, word); });
}

// The parser always takes the next argument as an option's value, even when that argument is
// an option of the command or of its subcommands ("-d --exclude-zelk" would install into a
// folder called "--exclude-zelk"); it keeps the "=" of "-d=/x" in the value, where other
// parsers drop it; and a flag given "=true" is accepted as if it had no value. All are refused
// here, walking the arguments the way the parser will, before it sees them. Other values stay
// values ("run --args -Xmx2G"), "--dir=--exclude-zelk" still means that folder, and a folder
// whose name starts with "=" is "--dir==x" or "-d ./=x".
std::optional<ParseExit> misread_option_error(const Command& root, const std::vector<std::string>& args,
                                              const std::string& program) {
    const Command help = help_subcommand();
    const Command* command = &root;
    std::string path = program;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& word = args[i];
        if (word == "--") break;  // only plain values follow
        const Command* sub =
            word.starts_with("--") ? command->find_flag_subcommand(word.substr(2)) : command->find_subcommand(word);
        if (sub == nullptr && word == "help" && !command->subcommands.empty()) sub = &help;
        if (sub != nullptr) {
            command = sub;
            path += " " + sub->name;
            continue;
        }
        const auto use = option_word(*command, word);
        if (!use) continue;
        if (use->takes_value && use->attached && !word.starts_with("--") && use->attached->starts_with('=')) {
            // "-d=" names no value: the forms are shown with the value's name.
            const std::string value =
                use->attached->size() > 1 ? use->attached->substr(1) : "<" + use->value_name + ">";
            return usage_error(use->name + " takes its value without '=': write " + use->name + " " + value + " or " +
                                   use->long_name + "=" + value,
                               *command, path);
        }
        if (use->takes_value && use->attached) continue;
        if (!use->takes_value) {
            if (use->attached)
                return usage_error(use->name + " takes no value, but was given one: '" + word + "'", *command, path);
            continue;
        }
        if (i + 1 == args.size()) break;  // the parser reports the missing value
        const std::string& value = args[++i];
        if (option_in_tree(*command, value))
            return usage_error(use->name + " is missing its value: '" + value +
                                   "' is an option (to give it as the value, write " + use->long_name + "=" + value +
                                   ")",
                               *command, path);
    }
    return std::nullopt;
}

}  // namespace

ParseOutcome parse_arguments(const Command& root, const std::vector<std::string>& args) {
    std::string program =
        args.empty() ? std::string("valdrun-installer") : std::filesystem::path(args.front()).filename().string();
    if (args.size() <= 1) return ParseExit{USAGE_STATUS, "", render_help(root, program)};
    if (auto exit = misread_option_error(root, args, program)) return *exit;

    CLI::App app(root.about, program);
    app.set_help_flag("-h,--help", "Print help");
    if (!root.version.empty()) app.set_version_flag("-V,--version", root.name + " " + root.version, "Print version");
    Bound bound;
    bound.command = &root;
    bound.app = &app;
    bound.path = program;
    bind(bound);

    try {
        // CLI11 takes the arguments in reverse order.
        app.parse(std::vector<std::string>(args.rbegin(), args.rend() - 1));
    } catch (const HelpRequest& request) {
        return answer_help_request(request);
    } catch (const CLI::CallForHelp&) {
        // "help server -h": the help of the command named, not of the one holding `help`.
        for (const Bound* level = &bound; level != nullptr; level = chosen(*level))
            if (level->help != nullptr && level->help->parsed()) return answer_help_request(help_request(*level));
        const Bound& target = deepest(bound);
        return ParseExit{0, render_help(*target.command, target.path), ""};
    } catch (const CLI::CallForVersion& e) {
        return ParseExit{0, std::string(e.what()) + "\n", ""};
    } catch (const CLI::ExtrasError& e) {
        // CLI11 lists the unexpected arguments in reverse order; name them as they were given.
        if (auto exit = extras_error(bound)) return *exit;
        const Bound& target = deepest(bound);
        return usage_error(e.what(), *target.command, target.path);
    } catch (const CLI::RequiredError& e) {
        // CLI11 checks required options before unknown arguments; a mistyped option name
        // ("--minecraft 1.8.9") is the real mistake, so it is reported first.
        if (auto exit = extras_error(bound)) return *exit;
        if (auto exit = missing_required_error(bound)) return *exit;
        const Bound& target = deepest(bound);
        return usage_error(e.what(), *target.command, target.path);
    } catch (const CLI::Error& e) {
        const Bound& target = deepest(bound);
        return usage_error(e.what(), *target.command, target.path);
    }

    // Only the parser's own checks ran so far; the one left is that some command was chosen
    // where one is required.
    const Bound& last = deepest(bound);
    if (last.command->subcommand_required)
        return usage_error("a subcommand is required but one was not provided", *last.command, last.path);
    return collect(bound);
}

}  // namespace ui::cli
