// kvo-ini FILE SECTION KEY [VALUE]: prints a setting, or writes it, the way the programs do.
#include "ini_file.h"
#include "usage.h"

#include <cstdio>
#include <exception>

namespace {
const char *const kUsage =
    "usage: kvo-ini [--] FILE SECTION KEY [VALUE]\n"
    "Prints the value of KEY in SECTION of the initialisation file FILE (status 1 when it is\n"
    "missing), or writes VALUE there the way the programs write their settings (Windows-1251,\n"
    "under the file's lock, through a temporary file).\n"
    "Exit status: 0 done, 1 no such key or the file cannot be written, 2 wrong arguments.\n";
}

int main(int argc, char **argv) {
    std::vector<std::string> args;
    if (auto status = kvo::cli::positionalArguments(argc, argv, kUsage, &args))
        return *status;
    if (args.size() != 3 && args.size() != 4) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    kvo::IniFile ini(args[0]);
    if (args.size() == 3) {
        if (!ini.valueExists(args[1], args[2]))
            return 1;
        std::printf("%s\n", ini.readString(args[1], args[2], "").c_str());
        return 0;
    }
    try {
        ini.writeString(args[1], args[2], args[3]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-ini: %s\n", e.what());
        return 1;
    }
    return 0;
}
