// The floor of the actions: the bare system calls for a list of pairs, no
// search and no checks. `bare_calls link PAIRS` makes each copy a hard link
// of its kept file (link to a temporary name, rename over the copy);
// `bare_calls unlink PAIRS` removes each copy. PAIRS: a line per pair, the
// kept file, a tab, the copy.
#include <stdio.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bare_calls link|unlink PAIRS\n");
        return 2;
    }
    const std::string mode = argv[1];
    std::ifstream pairs(argv[2]);
    std::string line;
    int failures = 0;
    while (std::getline(pairs, line)) {
        const std::size_t tab = line.find('\t');
        if (tab == std::string::npos) continue;
        const std::string kept = line.substr(0, tab);
        const std::string copy = line.substr(tab + 1);
        if (mode == "link") {
            const std::string temporary = copy + ".bare-tmp";
            if (::link(kept.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), copy.c_str()) != 0) ++failures;
        } else if (::unlink(copy.c_str()) != 0) {
            ++failures;
        }
    }
    return failures == 0 ? 0 : 1;
}
