/*
 * Hands the arguments, without the program name, to hoofd and returns its result as the exit
 * status.
 */
#include <string>
#include <vector>

#include "orvanta/hoofd.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return orvanta::app::hoofd(argc > 0 ? argv[0] : "orvanta", args);
}
