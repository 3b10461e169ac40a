// A second process writing an INI file through kvo::IniFile, for the tests of writers and
// readers in separate processes.
//
//   ini_writer same PATH SECTION KEY VALUE COUNT     the one key, COUNT times
//   ini_writer distinct PATH SECTION PREFIX COUNT    keys PREFIX0 … PREFIX<COUNT-1>, value = index
//
// Exit status 0 when every write succeeded, 1 at the first IniWriteError, 2 on bad arguments.
#include "ini_file.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    try {
        if (mode == "same" && argc == 7) {
            kvo::IniFile ini(argv[2]);
            const long count = std::atol(argv[6]);
            for (long i = 0; i < count; ++i)
                ini.writeString(argv[3], argv[4], argv[5]);
            return 0;
        }
        if (mode == "distinct" && argc == 6) {
            kvo::IniFile ini(argv[2]);
            const long count = std::atol(argv[5]);
            for (long i = 0; i < count; ++i)
                ini.writeString(argv[3], argv[4] + std::to_string(i), std::to_string(i));
            return 0;
        }
    } catch (const kvo::IniWriteError &e) {
        std::fprintf(stderr, "ini_writer: %s\n", e.what());
        return 1;
    }
    std::fputs("usage: ini_writer same PATH SECTION KEY VALUE COUNT\n"
               "       ini_writer distinct PATH SECTION PREFIX COUNT\n",
               stderr);
    return 2;
}
