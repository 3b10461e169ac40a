/*
 * Parses a tool's command line and turns the tool's outcome into an exit status. The Arguments
 * constructor walks the words once: "--" ends the options, --help, -h and --version set their own
 * flags, declared flags and value options are stored as name/value pairs in values_ and in given
 * order in given_, and any other word that looks like an option is an ArgumentError. readArguments
 * builds it and answers help and version; runTool then calls the tool's body and maps
 * ArgumentError, Failure and any other std::exception to exit statuses. parseDate and
 * periodOptions read the --from/--to dates.
 */
#include "arguments.h"

#include <algorithm>
#include <cstdio>
#include <exception>

namespace kvo::cli {

namespace {

bool contains(const std::vector<std::string> &list, std::string_view name) {
    return std::find(list.begin(), list.end(), name) != list.end();
}

// "-5" and "-" (standard input) are values; "-x" and "--x" are options.
bool looksLikeOption(std::string_view a) {
    // A dash followed by a digit is a value, so "-5" is a value; a lone "-" is one too.
    return a.size() > 1 && a[0] == '-' && !(a[1] >= '0' && a[1] <= '9');
}

// True only for exactly n characters, all ASCII digits; "1a" or "123" fails for n = 2.
bool digits(std::string_view s, std::size_t n) {
    return s.size() == n &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Only called on text that digits() has checked, at most four digits, so no sign or overflow has
// to be handled; "09" gives 9.
int number(std::string_view s) {
    int n = 0;
    for (char c : s)
        n = n * 10 + (c - '0');
    return n;
}

// "%02d" pads to two places: 7 becomes "07".
std::string twoDigits(int n) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", n);
    return b;
}

} // namespace

Arguments::Arguments(const std::vector<std::string> &args, const KnownOptions &known) {
    bool options = true;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Once "--" has been seen, every later word, a second "--" included, is positional.
        if (!options || !looksLikeOption(a)) {
            positional_.push_back(a);
            continue;
        }
        if (a == "--") {
            options = false;
            continue;
        }
        const std::size_t eq = a.find('=');
        // Without '=' the name is the whole word, since substr(0, npos) takes all of it.
        const std::string name = a.substr(0, eq);
        // Help and version are accepted by every tool and are kept out of given_, so allowOnly
        // never rejects them.
        if (name == "--help" || name == "-h" || name == "--version") {
            if (eq != std::string::npos)
                throw ArgumentError(name + " takes no value");
            (name == "--version" ? version_ : help_) = true;
            continue;
        }
        if (contains(known.flags, name)) {
            if (eq != std::string::npos)
                throw ArgumentError(name + " takes no value");
            // A repeated flag is stored once in values_ but listed in given_ each time.
            if (!has(name))
                values_.emplace_back(name, std::string());
            given_.push_back(name);
            continue;
        }
        if (!contains(known.withValue, name))
            throw ArgumentError("unknown option: " + name);
        std::string value;
        if (eq != std::string::npos) {
            // "--name=" gives an empty value, which is not an error here.
            value = a.substr(eq + 1);
        } else {
            // The next argument is the value unless it is an option itself: "--ext --all"
            // lacks the number rather than taking "--all" for it.
            if (i + 1 >= args.size() || (looksLikeOption(args[i + 1])))
                throw ArgumentError(name + " needs a value");
            // "-5" is taken as a value because looksLikeOption rejects it.
            value = args[++i];
        }
        if (has(name))
            throw ArgumentError(name + " is given twice");
        values_.emplace_back(name, value);
        given_.push_back(name);
    }
}

bool Arguments::has(std::string_view name) const {
    return std::any_of(values_.begin(), values_.end(),
                       [&](const auto &v) { return v.first == name; });
}

// Gives "" both for an absent option and for a flag, so callers test has() first.
std::string Arguments::value(std::string_view name) const {
    for (const auto &v : values_)
        if (v.first == name)
            return v.second;
    return {};
}

// Checks given_ in command-line order and names the first option that the chosen mode does not
// allow.
void Arguments::allowOnly(const std::vector<std::string> &allowed, std::string_view forWhat) const {
    for (const std::string &g : given_)
        if (!contains(allowed, g))
            throw ArgumentError(g + " is not an option of " + std::string(forWhat));
}

std::string Date::iso() const {
    // The year is not padded: year 5 gives "5-01-02".
    return std::to_string(year) + "-" + twoDigits(month) + "-" + twoDigits(day);
}

std::string Date::dotted() const {
    return twoDigits(day) + "." + twoDigits(month) + "." + std::to_string(year);
}

// Accepts exactly dd.mm.yyyy or yyyy-mm-dd (ten characters), then checks the day against the month
// with the Gregorian leap rule: 29 February passes for 2000 (divisible by 400) and fails for 1900
// (divisible by 100, not by 400). Year 0000 fails through d.year < 1.
std::optional<Date> parseDate(std::string_view t) {
    Date d;
    if (t.size() == 10 && t[2] == '.' && t[5] == '.' && digits(t.substr(0, 2), 2) &&
        digits(t.substr(3, 2), 2) && digits(t.substr(6), 4)) {
        d = {number(t.substr(6)), number(t.substr(3, 2)), number(t.substr(0, 2))};
    } else if (t.size() == 10 && t[4] == '-' && t[7] == '-' && digits(t.substr(0, 4), 4) &&
               digits(t.substr(5, 2), 2) && digits(t.substr(8), 2)) {
        d = {number(t.substr(0, 4)), number(t.substr(5, 2)), number(t.substr(8))};
    } else {
        return std::nullopt;
    }
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
    if (d.year < 1 || d.month < 1 || d.month > 12 || d.day < 1 ||
        d.day > days[d.month - 1] + (d.month == 2 && leap ? 1 : 0))
        return std::nullopt;
    return d;
}

Period periodOptions(const Arguments &args) {
    Period p;
    for (const char *name : {"--from", "--to"}) {
        if (!args.has(name))
            continue;
        const auto d = parseDate(args.value(name));
        if (!d)
            throw ArgumentError(std::string(name) +
                                ": not a date (dd.mm.yyyy or yyyy-mm-dd): " + args.value(name));
        (name[2] == 'f' ? p.from : p.to) = d;
    }
    // Uses Date's operator<, so equal dates pass.
    if (p.from && p.to && *p.to < *p.from)
        throw ArgumentError("--to lies before --from");
    return p;
}

void warn(const Tool &tool, const std::string &message) {
    std::fprintf(stderr, "%s: %s\n", tool.name, message.c_str());
}

std::optional<int> readArguments(const Tool &tool, int argc, char **argv, const KnownOptions &known,
                                 std::optional<Arguments> *out) {
    try {
        // argv[0], the program name, is left out.
        out->emplace(std::vector<std::string>(argv + 1, argv + argc), known);
    } catch (const ArgumentError &e) {
        // The usage itself is long; one line says what was wrong and where help is.
        std::fprintf(stderr, "%s: %s (usage: %s --help)\n", tool.name, e.what(), tool.name);
        return WrongArguments;
    }
    const Arguments &a = **out;
    // Help is answered before version, so with both only the usage is printed; usageFor may pick a
    // text from the parsed options, falling back to tool.usage when it gives null.
    if (a.help()) {
        const char *own = tool.usageFor ? tool.usageFor(a) : nullptr;
        std::fputs(own ? own : tool.usage, stdout);
        return Done;
    }
    if (a.version()) {
        std::printf("%s (KVO) %s\n", tool.name, KVO_VERSION);
        return Done;
    }
    return std::nullopt;
}

int runTool(const Tool &tool, int argc, char **argv, const KnownOptions &known,
            const std::function<int(const Arguments &)> &body) {
    std::optional<Arguments> a;
    if (const auto status = readArguments(tool, argc, argv, known, &a))
        return *status;
    try {
        const int status = body(*a);
        // A flush that fails, for instance on a full disk or a closed pipe, turns a result into
        // Failed instead of reporting success.
        if (std::fflush(stdout) != 0) {
            warn(tool, "cannot write the standard output");
            return Failed;
        }
        return status;
    } catch (const ArgumentError &e) {
        std::fprintf(stderr, "%s: %s (usage: %s --help)\n", tool.name, e.what(), tool.name);
        return WrongArguments;
    } catch (const Failure &e) {
        warn(tool, e.what());
        return e.status;
    } catch (const std::exception &e) {
        warn(tool, e.what());
        return Failed;
    }
}

} // namespace kvo::cli
