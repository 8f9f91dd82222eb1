/*
 * Builds the text of a bash completion script from the table that Options() returns.
 * BashCompletion joins fixed shell text, held in raw strings, with generated parts: Spellings and
 * Branch make arms for the case on the previous word, and EveryOption makes the list offered when
 * the current word starts with a dash. Whatever gets past both is completed as a directory.
 */
#include "cli/bash_completion.h"

#include <vector>

#include "cli/option_table.h"

namespace dupfinder::cli {

namespace {

// "-o | --output" for each option whose value is of `kind`.
std::string Spellings(ValueKind kind) {
    // Needs at least one option of the kind: an empty text would give Branch a case arm without a
    // pattern, which bash refuses to parse.
    std::string text;
    for (const Option& option : Options()) {
        if (option.Value != kind) continue;
        if (!text.empty()) text += " | ";
        if (option.Short) text += std::string("-") + option.Short + " | ";
        text += LongName(option);
    }
    return text;
}

// The body brings its own indentation and line ends, and may be empty. The return keeps the script
// from going on to offer directories.
std::string Branch(const std::string& spellings, const std::string& body) {
    return "        " + spellings + ")\n" + body + "            return\n            ;;\n";
}

// Every word an option is typed as, a value-taking long one with its "=",
// in lines of at most 80 columns.
std::string EveryOption() {
    std::vector<std::string> words;
    for (const Option& option : Options()) {
        if (option.Short) words.push_back(std::string("-") + option.Short);
        if (option.ArgumentOptional) words.push_back(LongName(option));
        words.push_back(LongName(option) + (option.Argument.empty() ? "" : "="));
    }
    std::string text;
    std::string line = "        COMPREPLY=($(compgen -W '";
    bool first = true;
    for (const std::string& word : words) {
        // The space before the word counts too: a line of 70 takes a word of 9 (70 + 1 + 9 = 80)
        // but not one of 10.
        if (!first && line.size() + 1 + word.size() > 80) {
            text += line + "\n";
            line = "            ";
            first = true;
        }
        line += (first ? "" : " ") + word;
        first = false;
    }
    return text + line + "' \\\n            -- \"$cur\"))\n";
}

}  // namespace

std::string BashCompletion() {
    std::string text = R"(# bash completion for dupfind                              -*- shell-script -*-
# Made from dupfind's table of options (cli/option_table.cpp) at build time.

_dupfind()
{
    local cur prev words cword split
    _init_completion -s || return

    case $prev in
)";
    text += Branch(Spellings(ValueKind::File), "            _filedir\n");
    text += Branch(Spellings(ValueKind::Directory), "            _filedir -d\n");
    for (const Option& option : Options()) {
        if (option.Value != ValueKind::Choice) continue;
        std::string choices;
        for (const std::string_view choice : option.Choices()) choices += (choices.empty() ? "" : " ") + std::string(choice);
        const std::string offer = "COMPREPLY=($(compgen -W '" + choices + "' -- \"$cur\"))\n";
        if (option.ArgumentOptional) {
            // A value only after "=": a word after the option is a DIR.
            text += "        " + LongName(option) + ")\n            if $split; then\n                " + offer +
                    "                return\n            fi\n            ;;\n";
            continue;
        }
        text += Branch(LongName(option), "            " + offer);
    }
    text += "        # Patterns, sizes, counts and names: nothing to offer.\n";
    // The empty body offers nothing but still returns; without this arm a directory would be
    // offered as the value.
    text += Branch(Spellings(ValueKind::Text), "");
    text += R"(    esac
    $split && return

    if [[ $cur == -* ]]; then
)";
    text += EveryOption();
    // When the first word offered ends in "=", bash adds no space, so the value can follow
    // directly.
    text += R"(        [[ ${COMPREPLY-} == *= ]] && compopt -o nospace
        return
    fi

    _filedir -d
} &&
    complete -F _dupfind dupfind

# ex: filetype=sh
)";
    return text;
}

}  // namespace dupfinder::cli
