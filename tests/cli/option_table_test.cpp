// The table of options is whole, and the manual page's list of options
// holds to it: each option has its entry, with its short name and its value,
// and no entry names an option the program does not have. (The reading, the
// help and the bash completion are made from the table.)
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/option_table.h"

namespace dupfinder::cli {
namespace {

// A roff request's arguments, joined as man shows them (.B, .BR, .BI:
// the fonts change, the text does not), escapes and fonts dropped.
std::string Shown(const std::string& request) {
    std::string text;
    bool quoted = false;
    for (std::size_t i = request.find(' ') + 1; i > 0 && i < request.size(); ++i) {
        const char c = request[i];
        if (c == '"') {
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            // Arguments are joined without the spaces between them.
        } else if (c == '\\' && i + 1 < request.size()) {
            const char next = request[++i];
            if (next == 'f') {
                ++i;  // a font
            } else {
                text += next;  // \- and the like
            }
        } else {
            text += c;
        }
    }
    return text;
}

// The heads of the page's tagged paragraphs that name options, as shown.
std::vector<std::string> OptionHeads(const std::string& page) {
    std::vector<std::string> heads;
    std::istringstream lines(page);
    std::string line;
    bool afterTag = false;
    while (std::getline(lines, line)) {
        if (line == ".TP") {
            afterTag = true;
        } else if (afterTag && line.rfind(".PD", 0) != 0) {
            afterTag = false;
            if (line.rfind(".B", 0) == 0 && line.find("\\-") != std::string::npos) heads.push_back(Shown(line));
        }
    }
    return heads;
}

TEST(OptionTable, EveryOptionHasOneNameItsHelpAValueKindThatFitsItsArgumentAndWordsForABuildWithoutIt) {
    std::set<std::string> names;
    std::set<char> shortNames;
    for (const Option& option : Options()) {
        SCOPED_TRACE(option.Name);
        EXPECT_TRUE(names.insert(std::string(option.Name)).second);
        if (option.Short) {
            EXPECT_TRUE(shortNames.insert(option.Short).second);
        }
        EXPECT_EQ(&OptionOf(option.Id), &option);
        EXPECT_FALSE(option.Help.empty());
        EXPECT_EQ(option.Argument.empty(), option.Value == ValueKind::None);
        EXPECT_EQ(option.Choices != nullptr, option.Value == ValueKind::Choice);
        if (option.Choices) {
            EXPECT_GE(option.Choices().size(), 2u);
        }
        EXPECT_EQ(option.NotInThisBuild.empty(), option.In == Builds::Every);
        if (!option.NotInThisBuild.empty()) {
            EXPECT_EQ(option.NotInThisBuild.substr(0, 2), "--");
        }
        // The help says which build lacks it, but of one that is "the same" as the option before.
        std::string help(option.Help);
        std::replace(help.begin(), help.end(), '\n', ' ');
        const bool saysNotOnWindows = help.find("(not on Windows)") != std::string::npos;
        if (option.In == Builds::Linux) {
            EXPECT_TRUE(saysNotOnWindows || help.rfind("the same", 0) == 0) << help;
        } else {
            EXPECT_FALSE(saysNotOnWindows) << help;
        }
    }
}

TEST(ManualPage, ListsEveryOptionOfTheTableOnceWithItsShortNameAndValueAndNoOther) {
    std::ifstream file(DUPFIND_MANUAL_PAGE, std::ios::binary);
    ASSERT_TRUE(file) << DUPFIND_MANUAL_PAGE;
    std::ostringstream page;
    page << file.rdbuf();

    std::map<std::string, int> entries;  // by long name
    // "-o, --output FILE", "--min-size SIZE", "--copies-under N, --copies-over N",
    // "--dirs[=SENSE]" (a value that may be left out).
    const std::regex named(R"((?:-(.), )?--([a-z0-9-]+)(?: ([^ ,]+)|\[=([^\]]+)\])?)");
    for (const std::string& head : OptionHeads(page.str())) {
        SCOPED_TRACE(head);
        std::size_t mentions = 0;
        for (auto match = std::sregex_iterator(head.begin(), head.end(), named); match != std::sregex_iterator();
             ++match, ++mentions) {
            const std::string name = (*match)[2];
            const Option* option = nullptr;
            for (const Option& candidate : Options()) {
                if (candidate.Name == name) option = &candidate;
            }
            if (!option) {
                ADD_FAILURE() << "--" << name << " is not an option of the table";
                continue;
            }
            ++entries[name];
            EXPECT_EQ((*match)[1].str(), option->Short ? std::string(1, option->Short) : "") << name;
            const std::string value = (*match)[3].matched ? (*match)[3].str() : (*match)[4].str();
            EXPECT_EQ((*match)[4].matched, option->ArgumentOptional) << name;
            if (option->Argument.empty()) {
                EXPECT_EQ(value, "") << name;
            } else {
                // The value's name, or the names it takes.
                EXPECT_TRUE(value == option->Argument || value == ValueWords(*option)) << name << " " << value;
            }
        }
        EXPECT_GT(mentions, 0u);
    }
    for (const Option& option : Options()) {
        EXPECT_EQ(entries[std::string(option.Name)], 1) << "--" << option.Name;
    }
}

}  // namespace
}  // namespace dupfinder::cli
