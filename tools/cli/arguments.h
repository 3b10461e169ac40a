#pragma once
// The command line every kvo-* tool reads, and the exit statuses they all end with.
//
// Rules: an option is "--name value" or "--name=value"; "--" ends the options, so an argument
// after it may start with "-"; a negative number ("-1") is a value, never an option; an option
// is never taken for a path. "--help"/"-h" and "--version" are answered by runTool before the
// tool's own code runs. Dates are dd.mm.yyyy or yyyy-mm-dd in every tool; a lone --from or --to
// is an open-ended period.
//
// Errors: a wrong argument throws ArgumentError, a failure throws Failure with its status;
// runTool prints either as one line on stderr, "TOOL: what failed", and returns the status.
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace kvo::cli {

// One table for all tools (the README repeats it).
enum Status : int {
    Done = 0,
    Failed = 1,           // the database, a file, a statement
    WrongArguments = 2,   // the command line
    MissingReference = 3, // reference data the work needs (a line not in the directory)
    NothingFound = 4,
};

struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct Failure : std::runtime_error {
    Failure(int status, const std::string &what) : std::runtime_error(what), status(status) {}
    int status;
};

// The options a tool knows: those that take a value and bare flags (names with the "--").
struct KnownOptions {
    std::vector<std::string> withValue;
    std::vector<std::string> flags;
};

class Arguments {
public:
    // `args` without the program's name. Throws ArgumentError for an unknown option, an option
    // without its value, a flag given a value, or a value option given twice.
    Arguments(const std::vector<std::string> &args, const KnownOptions &known);

    bool has(std::string_view name) const;
    // The option's value; "" when it is absent.
    std::string value(std::string_view name) const;
    const std::vector<std::string> &positional() const { return positional_; }
    // The options given, in their order (for a command that takes only some of them).
    const std::vector<std::string> &given() const { return given_; }
    bool help() const { return help_; }
    bool version() const { return version_; }

    // Throws ArgumentError naming the first given option not in `allowed`.
    void allowOnly(const std::vector<std::string> &allowed, std::string_view forWhat) const;

private:
    std::vector<std::pair<std::string, std::string>> values_;
    std::vector<std::string> given_;
    std::vector<std::string> positional_;
    bool help_ = false;
    bool version_ = false;
};

struct Date {
    int year = 0, month = 0, day = 0;
    std::string iso() const;    // "2024-02-01"
    std::string dotted() const; // "01.02.2024"
    friend bool operator<(const Date &a, const Date &b) {
        return std::tie(a.year, a.month, a.day) < std::tie(b.year, b.month, b.day);
    }
};

// dd.mm.yyyy or yyyy-mm-dd, a real calendar day; nullopt otherwise.
std::optional<Date> parseDate(std::string_view text);

// --from/--to; either may stand alone (an open-ended period). Throws ArgumentError for a date
// that is not one, or for --to before --from.
struct Period {
    std::optional<Date> from, to;
    bool any() const { return from || to; }
};
Period periodOptions(const Arguments &args);

struct Tool {
    const char *name;  // "kvo-bill"
    const char *usage; // the --help text, starting "usage: "
    // The help for what the arguments name (a command's own), when there is one.
    const char *(*usageFor)(const Arguments &) = nullptr;
};

// Reads the arguments, answers --help and --version, runs `body` and turns its exceptions into
// one stderr line and the status: ArgumentError -> 2 (with a pointer to --help), Failure -> its
// status, any other exception -> 1.
int runTool(const Tool &tool, int argc, char **argv, const KnownOptions &known,
            const std::function<int(const Arguments &)> &body);

// For a tool whose main goes on by itself (a long-running service): reads the arguments and
// answers --help, --version and wrong arguments as runTool does. Returns the status to end with,
// or nullopt with the arguments in *out.
std::optional<int> readArguments(const Tool &tool, int argc, char **argv, const KnownOptions &known,
                                 std::optional<Arguments> *out);

// "TOOL: message" on stderr, for a notice that does not end the tool.
void warn(const Tool &tool, const std::string &message);

} // namespace kvo::cli
