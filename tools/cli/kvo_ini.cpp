// kvo-ini FILE SECTION KEY [VALUE]: prints a setting, or writes it, the way the programs do.
#include "ini_file.h"
#include "secret_text.h"
#include "usage.h"

#include <cstdio>
#include <exception>
#include <stdexcept>
#include <sys/stat.h>

namespace {
const char *const kUsage =
    "usage: kvo-ini [--] FILE SECTION KEY [VALUE]\n"
    "Prints the value of KEY in SECTION of the initialisation file FILE (status 1 when it is\n"
    "missing), or writes VALUE there the way the programs write their settings (Windows-1251,\n"
    "under the file's lock, through a temporary file). A password in a value is printed as\n"
    "***; written, it takes the file from others (at most mode 0640) with a warning.\n"
    "Exit status: 0 done, 1 no such key or the file cannot be written, 2 wrong arguments.\n";

// At most 0640: read and write for the owner, read for the group. False when the file is there
// and its mode cannot be changed.
bool keepFromOthers(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true; // made by the write
    return ::chmod(path.c_str(), st.st_mode & 0640) == 0;
}

} // namespace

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
        std::printf("%s\n", kvo::maskSecrets(ini.readString(args[1], args[2], "")).c_str());
        return 0;
    }
    const bool secret = kvo::holdsPassword(args[3]);
    try {
        // Taken from others before the password is written, and again should the write have
        // made the file.
        if (secret && !keepFromOthers(args[0]))
            throw std::runtime_error("cannot restrict the mode of " + args[0]);
        ini.writeString(args[1], args[2], args[3]);
        if (secret && !keepFromOthers(args[0]))
            throw std::runtime_error("cannot restrict the mode of " + args[0]);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "kvo-ini: %s\n", kvo::maskSecrets(e.what(), args[3]).c_str());
        return 1;
    }
    if (secret)
        kvo::warnPasswordInSettings(args[0]);
    return 0;
}
