// kvo-ini FILE SECTION KEY [VALUE]: prints a setting, or writes it, the way the programs do.
#include "codec.h"
#include "ini_file.h"
#include "secret_text.h"

#include "arguments.h"

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>

namespace cli = kvo::cli;

namespace {
const cli::Tool kTool{
    "kvo-ini",
    "usage: kvo-ini [--] FILE SECTION KEY [VALUE]\n"
    "Prints the value of KEY in SECTION of the initialisation file FILE, or writes VALUE there\n"
    "the way the programs write their settings (Windows-1251, under the file's lock, through a\n"
    "temporary file). A value Windows-1251 cannot hold (\"₽\") is refused. A password in a\n"
    "value is printed as ***; written, it takes the file from others (at most mode 0640) with a\n"
    "warning.\n"
    "Exit status: 0 done, 1 no such file or key, or the file cannot be written, 2 wrong\n"
    "arguments (also a value Windows-1251 cannot hold).\n"};

// At most 0640: read and write for the owner, read for the group. False when the file is there
// and its mode cannot be changed.
bool keepFromOthers(const std::string &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return true; // made by the write
    return ::chmod(path.c_str(), st.st_mode & 0640) == 0;
}

// The first character of `text` that Windows-1251 lacks, or "" when it holds them all.
std::string firstUnmappable(const std::string &text) {
    for (std::size_t i = 0; i < text.size();) {
        std::size_t n = 1;
        const auto lead = static_cast<unsigned char>(text[i]);
        if (lead >= 0xF0)
            n = 4;
        else if (lead >= 0xE0)
            n = 3;
        else if (lead >= 0xC0)
            n = 2;
        const std::string ch = text.substr(i, n);
        if (kvo::cp1251ToUtf8(kvo::utf8ToCp1251(ch)) != ch)
            return ch;
        i += n;
    }
    return {};
}

int run(const cli::Arguments &a) {
    const auto &args = a.positional();
    if (args.size() != 3 && args.size() != 4)
        throw cli::ArgumentError("expected FILE SECTION KEY [VALUE]");
    const std::string &file = args[0], &section = args[1], &key = args[2];
    kvo::IniFile ini(file);
    if (args.size() == 3) {
        if (!ini.exists())
            throw cli::Failure(cli::Failed, file + ": no such file");
        const kvo::IniContents contents = ini.load();
        if (!contents.found())
            throw cli::Failure(cli::Failed, file + ": cannot be read");
        if (!contents.valueExists(section, key))
            throw cli::Failure(cli::Failed, "no key " + key + " in [" + section + "] of " + file);
        std::printf("%s\n", kvo::maskSecrets(contents.readString(section, key, "")).c_str());
        return cli::Done;
    }
    const std::string &value = args[3];
    if (const std::string bad = firstUnmappable(value); !bad.empty())
        throw cli::ArgumentError("the value holds \"" + bad +
                                 "\", which Windows-1251 settings cannot hold");
    const bool secret = kvo::holdsPassword(value);
    try {
        // Taken from others before the password is written, and again should the write have
        // made the file.
        if (secret && !keepFromOthers(file))
            throw std::runtime_error("cannot restrict the mode of " + file);
        ini.writeString(section, key, value);
        if (secret && !keepFromOthers(file))
            throw std::runtime_error("cannot restrict the mode of " + file);
    } catch (const std::exception &e) {
        throw cli::Failure(cli::Failed, kvo::maskSecrets(e.what(), value));
    }
    if (secret)
        kvo::warnPasswordInSettings(file);
    return cli::Done;
}

} // namespace

int main(int argc, char **argv) {
    return cli::runTool(kTool, argc, argv, {}, run);
}
