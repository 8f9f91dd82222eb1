// Writes dupfind's bash completion, made from its table of options, to the
// file named by its argument.
#include <fstream>

#include "cli/bash_completion.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    std::ofstream file(argv[1], std::ios::binary | std::ios::trunc);
    file << dupfinder::cli::BashCompletion();
    file.close();
    return file ? 0 : 1;
}
