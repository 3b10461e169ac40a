/*
 * Implements company-wide runs. takeOfficeOptions strips the office options out of the command
 * line before runTool reads the rest; officesToRun turns the choice into a list of offices.
 * runPerOffice then re-executes the current program once per office with "--office NAME" added,
 * capturing its stdout and stderr in memory files. mergedOutput tags each office's output with the
 * office name in the chosen format. Statuses are combined: wrong arguments stops the run at once,
 * otherwise the first real failure wins, and 4 is returned when no office had rows.
 */
#include "offices.h"

#include "database.h"

#include <cerrno>
#include <cstdio>
#include <string_view>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kvo::cli {

OfficeOptions takeOfficeOptions(std::vector<std::string> &args) {
    OfficeOptions o;
    bool officeGiven = false;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        // "--" and everything after it are kept untouched, so an office option written after "--"
        // stays a positional argument.
        if (arg == "--") {
            kept.insert(kept.end(), args.begin() + static_cast<long>(i), args.end());
            break;
        }
        if (arg == "--all-offices") {
            if (o.all)
                throw ArgumentError("--all-offices given twice");
            o.all = true;
            continue;
        }
        std::string value;
        if (arg == "--office") {
            if (i + 1 >= args.size())
                throw ArgumentError("--office needs a value");
            value = args[++i];
        } else if (arg.rfind("--office=", 0) == 0) {
            // 9 is the length of "--office="; "--office=" with nothing after it yields an empty
            // value and is refused below.
            value = arg.substr(9);
        } else {
            kept.push_back(arg);
            continue;
        }
        // The duplicate check covers both spellings, so "--office A --office=B" is refused too.
        if (officeGiven)
            throw ArgumentError("--office given twice");
        officeGiven = true;
        try {
            // A DbError from officeList is rethrown as an ArgumentError, so a bad office name is
            // answered as a wrong argument, not as a database failure.
            o.offices = kvo::officeList(value, "--office");
        } catch (const kvo::DbError &e) {
            throw ArgumentError(e.what());
        }
        if (o.offices.empty())
            throw ArgumentError("--office needs a value");
    }
    // Checked after the loop, so the order in which the two options appear does not matter.
    if (o.all && officeGiven)
        throw ArgumentError("--office or --all-offices, not both");
    args = std::move(kept);
    return o;
}

std::string mergedOutput(Format format, const std::string &office, const std::string &output,
                         bool first) {
    std::string out;
    if (format == Format::Text) {
        // Empty output still yields the heading. The added newline makes the next office's heading
        // start on its own line.
        out = "== office " + office + " ==\n" + output;
        if (!output.empty() && output.back() != '\n')
            out += '\n';
        return out;
    }
    if (format == Format::Json) {
        // One object per line: the office goes first.
        for (std::size_t from = 0; from < output.size();) {
            std::size_t end = output.find('\n', from);
            if (end == std::string::npos)
                end = output.size();
            std::string_view line(output.data() + from, end - from);
            if (!line.empty() && line.front() == '{') {
                out += "{\"office\":" + jsonString(office);
                line.remove_prefix(1);
                if (!line.empty() && line.front() != '}')
                    out += ',';
            }
            out += line;
            out += '\n';
            from = end + 1;
        }
        return out;
    }
    // CSV: a record may span lines inside quotes; each one starts with the office.
    bool quoted = false, recordStart = true, header = true;
    for (char c : output) {
        if (recordStart) {
            recordStart = false;
            // For the first office, "n\r\n1\r\n" becomes "office,n\r\nA,1\r\n". A later office's
            // header record is dropped byte by byte and only its data records get the office
            // prefix.
            if (header && !first) {
                // skip the header record
            } else {
                out += header ? "office," : csvField(office) + ",";
            }
        }
        if (!(header && !first))
            out += c;
        if (c == '"')
            quoted = !quoted;
        else if (c == '\n' && !quoted) {
            recordStart = true;
            header = false;
        }
    }
    return out;
}

namespace {

// The child wrote through the same open file, so the shared offset sits at the end and must be
// rewound. A read interrupted by a signal is retried; any other error ends with what was read so
// far.
std::string readBack(int fd) {
    std::string out;
    if (::lseek(fd, 0, SEEK_SET) < 0)
        return out;
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    return out;
}

// Runs this program with args; its stdout and stderr into out and err. The exit status, or 1
// when it could not run.
int runSelf(const std::vector<std::string> &args, std::string &out, std::string &err) {
    // MFD_CLOEXEC keeps these descriptors from leaking into the exec'd child. The dup2 copies onto
    // 1 and 2 do not carry that flag, so the child still writes into them.
    const int o = ::memfd_create("kvo-office-out", MFD_CLOEXEC);
    const int e = ::memfd_create("kvo-office-err", MFD_CLOEXEC);
    if (o < 0 || e < 0) {
        if (o >= 0)
            ::close(o);
        if (e >= 0)
            ::close(e);
        err = "cannot run once per office: no memory file";
        return 1;
    }
    std::vector<char *> argv;
    // execv takes non-const char pointers. The const_cast below only satisfies that signature;
    // execv copies the strings into the new program.
    static char self[] = "/proc/self/exe";
    argv.push_back(self);
    for (const auto &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    // If execv fails, the child leaves with 127 via _exit, which skips stdio flushing and exit
    // handlers. The parent then sees 127 as an ordinary failure status.
    if (pid == 0) {
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::execv(self, argv.data());
        ::_exit(127);
    }
    int status = 1;
    if (pid > 0) {
        int raw = 0;
        while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
        }
        // A child ended by a signal counts as status 1.
        status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 1;
    } else {
        // When fork fails, status stays 1 and the memory files are read back empty.
        err = "cannot run once per office: fork failed";
    }
    out = readBack(o);
    // Appended, so a fork failure message comes before anything read.
    err += readBack(e);
    ::close(o);
    ::close(e);
    return status;
}

} // namespace

int runPerOffice(const std::vector<std::string> &args, const std::vector<std::string> &offices,
                 Format format) {
    int failure = 0;
    bool rows = false, first = true;
    for (const auto &office : offices) {
        std::vector<std::string> one = args;
        // Before any "--", which would make it a path.
        auto end = one.begin();
        while (end != one.end() && *end != "--")
            ++end;
        end = one.insert(end, office);
        one.insert(end, "--office");
        std::string out, err;
        const int status = runSelf(one, out, err);
        // Only statuses 0 and 4 have their stdout merged; a failing office's stdout is dropped
        // while its stderr is still shown.
        if (status == 0 || status == 4) {
            std::fputs(mergedOutput(format, office, out, first).c_str(), stdout);
            // first is cleared only by an office that printed something, so if office A prints
            // nothing, B's CSV header is the one kept.
            if (!out.empty())
                first = false;
        }
        // Each stderr line gets the office prefix. A trailing newline does not produce an extra
        // empty line.
        for (std::size_t from = 0; from < err.size();) {
            std::size_t nl = err.find('\n', from);
            if (nl == std::string::npos)
                nl = err.size();
            std::fprintf(stderr, "office %s: %.*s\n", office.c_str(), static_cast<int>(nl - from),
                         err.data() + from);
            from = nl + 1;
        }
        std::fflush(stdout);
        // Wrong arguments would fail the same way for every office, so the remaining offices are
        // not run.
        if (status == WrongArguments)
            return status;
        // Only the first failure other than NothingFound is kept; later offices still run and
        // print.
        if (status == 0)
            rows = true;
        else if (status != NothingFound && failure == 0)
            failure = status;
    }
    if (failure != 0)
        return failure;
    return rows ? Done : NothingFound;
}

std::vector<std::string> officesToRun(const OfficeOptions &choice,
                                      const std::vector<std::string> &configured,
                                      const std::string &mainIniFile) {
    // Without --all-offices the list from --office is returned as given, including a single
    // office.
    if (!choice.all)
        return choice.offices;
    if (configured.empty())
        throw ArgumentError("--all-offices: " + mainIniFile +
                            " names no offices ([Database] offices=A,B)");
    return configured;
}

int runOfficeTool(const Tool &tool, int argc, char **argv, const KnownOptions &known,
                  OfficeOptions &offices, std::vector<std::string> &rest,
                  const std::function<int(const Arguments &)> &body) {
    // rest holds the arguments without the program name. The rebuilt argv points into rest's
    // strings, so rest must stay unchanged until runTool returns.
    rest.assign(argv + 1, argv + argc);
    try {
        offices = takeOfficeOptions(rest);
    } catch (const ArgumentError &e) {
        std::fprintf(stderr, "%s: %s (usage: %s --help)\n", tool.name, e.what(), tool.name);
        return int(WrongArguments);
    }
    std::vector<char *> args{argv[0]};
    for (auto &arg : rest)
        args.push_back(arg.data());
    args.push_back(nullptr);
    return runTool(tool, static_cast<int>(args.size()) - 1, args.data(), known, body);
}

} // namespace kvo::cli
