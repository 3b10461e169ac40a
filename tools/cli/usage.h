#pragma once
// The command-line rule every tool keeps: --help and -h print the usage on stdout and end with
// status 0; an unknown option prints the usage on stderr and ends with status 2; an option is
// never taken for a path or a value. "--" ends the options, for an argument that starts with
// "-"; a negative number ("-1") is a value, not an option.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace kvo::cli {

// For a tool with positional arguments only. Returns the status to end with, or nullopt with
// the arguments (without "--") in *args.
inline std::optional<int> positionalArguments(int argc, char **argv, const char *usage,
                                              std::vector<std::string> *args) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (options && !std::strcmp(a, "--")) {
            options = false;
        } else if (options && (!std::strcmp(a, "--help") || !std::strcmp(a, "-h"))) {
            std::fputs(usage, stdout);
            return 0;
        } else if (options && a[0] == '-' && a[1] != '\0' && !(a[1] >= '0' && a[1] <= '9')) {
            std::fprintf(stderr, "unknown option: %s\n", a);
            std::fputs(usage, stderr);
            return 2;
        } else {
            args->push_back(a);
        }
    }
    return std::nullopt;
}

} // namespace kvo::cli
