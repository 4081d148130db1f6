#include "cli/completion.h"

#include <set>
#include <sstream>

namespace prnctrl::cli {

namespace {

// The options of a command, as they are typed ("--form", "-o").
// A command's copy of the tool's options is hidden (no group): the tool's list has them.
bool Shown(const CLI::App& app, const CLI::Option& o) {
    return o.nonpositional() && (app.get_parent() == nullptr || !o.get_group().empty());
}

std::vector<std::string> OptionNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        if (!Shown(app, *o)) continue;
        for (const std::string& l : o->get_lnames()) names.push_back("--" + l);
        for (const std::string& s : o->get_snames()) names.push_back("-" + s);
    }
    return names;
}

// The options, anywhere in the tree, whose next word is their value: those with a value's type
// name (an option whose value may be left out shows none, and takes its value after "=").
std::set<std::string> ValueOptions(const CLI::App& app) {
    std::set<std::string> names;
    for (const CLI::Option* o : app.get_options()) {
        if (!o->nonpositional() || o->get_type_name().empty() || o->get_expected_max() == 0)
            continue;
        for (const std::string& l : o->get_lnames()) names.insert("--" + l);
        for (const std::string& s : o->get_snames()) names.insert("-" + s);
    }
    for (const CLI::App* sub : app.get_subcommands({})) {
        const std::set<std::string> more = ValueOptions(*sub);
        names.insert(more.begin(), more.end());
    }
    return names;
}

std::string Joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

std::vector<std::string> SubcommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands({})) names.push_back(sub->get_name());
    return names;
}

const std::vector<std::string>* ExtrasOf(const std::vector<CompletionExtras>& extras,
                                         const std::string& command) {
    for (const CompletionExtras& e : extras) {
        if (e.command == command) return &e.words;
    }
    return nullptr;
}

std::string BashFunction(const CLI::App& root, const std::vector<CompletionExtras>& extras) {
    const std::set<std::string> valueSet = ValueOptions(root);
    const std::string values = Joined(std::vector<std::string>(valueSet.begin(), valueSet.end()));
    std::ostringstream s;
    s << "_prnctl() {\n"
         "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
         "    local command= job= i w words\n"
         "    case \" "
      << values
      << " \" in\n"
         "        *\" $prev \"*) COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n"
         "    esac\n"
         "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
         "        w=${COMP_WORDS[i]}\n"
         "        case \" "
      << values
      << " \" in *\" $w \"*) ((i++)); continue ;; esac\n"
         "        case $w in -*) continue ;; esac\n"
         "        if [ -z \"$command\" ]; then command=$w; elif [ -z \"$job\" ]; then job=$w; fi\n"
         "    done\n"
         "    case $command in\n"
         "    '') words=\""
      << Joined(SubcommandNames(root)) << " " << Joined(OptionNames(root)) << "\" ;;\n";
    for (const CLI::App* sub : root.get_subcommands({})) {
        const std::string name = sub->get_name();
        s << "    " << name << ")\n";
        const std::vector<std::string> jobs = SubcommandNames(*sub);
        std::vector<std::string> words = OptionNames(*sub);
        if (const std::vector<std::string>* more = ExtrasOf(extras, name)) {
            words.insert(words.end(), more->begin(), more->end());
        }
        if (jobs.empty()) {
            s << "        words=\"" << Joined(words) << "\" ;;\n";
            continue;
        }
        s << "        case $job in\n"
          << "        '') words=\"" << Joined(jobs) << " " << Joined(words) << "\" ;;\n";
        for (const CLI::App* job : sub->get_subcommands({})) {
            std::vector<std::string> jobWords = OptionNames(*job);
            jobWords.insert(jobWords.end(), words.begin(), words.end());
            s << "        " << job->get_name() << ") words=\"" << Joined(jobWords) << "\" ;;\n";
        }
        s << "        esac ;;\n";
    }
    s << "    esac\n"
         "    COMPREPLY=($(compgen -W \"$words\" -- \"$cur\"))\n"
         "    # A word that is none of these is a file's name (a script, an image, a log).\n"
         "    [ ${#COMPREPLY[@]} -eq 0 ] && COMPREPLY=($(compgen -f -- \"$cur\"))\n"
         "    return 0\n"
         "}\n";
    return s.str();
}

std::string Fish(const CLI::App& root, const std::vector<CompletionExtras>& extras) {
    std::ostringstream s;
    s << "# prnctl completion for fish, made by prnctl completion fish.\n"
         "complete -c prnctl -f\n";
    auto options = [&](const CLI::App& app, const std::string& condition) {
        const std::set<std::string> takesValue = ValueOptions(app);
        for (const CLI::Option* o : app.get_options()) {
            if (!Shown(app, *o)) continue;
            s << "complete -c prnctl";
            if (!condition.empty()) s << " -n '" << condition << "'";
            for (const std::string& l : o->get_lnames()) s << " -l " << l;
            for (const std::string& sn : o->get_snames()) s << " -s " << sn;
            bool value = false;
            for (const std::string& l : o->get_lnames())
                value = value || takesValue.count("--" + l);
            if (value) s << " -r -F";
            std::string help = o->get_description();
            help = help.substr(0, help.find('\n'));
            for (char& c : help) {
                if (c == '\'') c = '"';
            }
            s << " -d '" << help << "'\n";
        }
    };
    options(root, "");
    for (const CLI::App* sub : root.get_subcommands({})) {
        std::string help = sub->get_description();
        help = help.substr(0, help.find('\n'));
        for (char& c : help) {
            if (c == '\'') c = '"';
        }
        s << "complete -c prnctl -n '__fish_use_subcommand' -a " << sub->get_name() << " -d '"
          << help << "'\n";
        const std::string in = "__fish_seen_subcommand_from " + sub->get_name();
        options(*sub, in);
        for (const CLI::App* job : sub->get_subcommands({})) {
            s << "complete -c prnctl -n '" << in << "' -a " << job->get_name() << "\n";
            options(*job, in + "; and __fish_seen_subcommand_from " + job->get_name());
        }
        if (const std::vector<std::string>* more = ExtrasOf(extras, sub->get_name())) {
            s << "complete -c prnctl -n '" << in << "' -a '" << Joined(*more) << "'\n";
        }
    }
    // Files where a command takes one.
    s << "complete -c prnctl -n 'not __fish_use_subcommand' -F\n";
    return s.str();
}

}  // namespace

std::string CompletionScript(const CLI::App& root, const std::string& shell,
                             const std::vector<CompletionExtras>& extras) {
    if (shell == "bash") {
        return "# prnctl completion for bash, made by prnctl completion bash.\n" +
               BashFunction(root, extras) + "complete -F _prnctl prnctl\n";
    }
    if (shell == "zsh") {
        // zsh runs the same function through its bash completion layer.
        return "#compdef prnctl\n# prnctl completion for zsh, made by prnctl completion zsh.\n"
               "autoload -U +X bashcompinit && bashcompinit\n" +
               BashFunction(root, extras) + "complete -F _prnctl prnctl\n";
    }
    if (shell == "fish") return Fish(root, extras);
    return "";
}

}  // namespace prnctrl::cli
