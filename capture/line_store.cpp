#include "line_store.h"

#include "codec.h"
#include "database.h"
#include "file_names.h"
#include "ini_file.h"
#include "lost_log.h"
#include "record_parser.h"
#include "secret_text.h"
#include "text_util.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kvo::capture {

namespace {

using Clock = std::chrono::steady_clock;

int thisYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StoreOutcome keepInLog(std::string_view rawLine, const std::string &programDir,
                       LostKind kind = LostKind::NotStored) {
    try {
        appendLostEntry(lostLogPath(programDir), rawLine, kind);
        return StoreOutcome::LostLog;
    } catch (...) {
        return StoreOutcome::Lost;
    }
}

long long millisSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A server that made a line wait for its time-out is left alone for a while: every following
// line would otherwise pay the same wait. The mark's age is its file time.
bool serverKnownSilent(const std::string &programDir) {
    struct stat st {};
    if (::stat(silentServerMarkPath(programDir).c_str(), &st) != 0)
        return false;
    const long long ageMs = static_cast<long long>(std::time(nullptr) - st.st_mtime) * 1000;
    return ageMs >= 0 && ageMs < kSilentServerPauseMs;
}

void markServerSilent(const std::string &programDir, const std::string &reason) {
    try {
        std::ofstream(silentServerMarkPath(programDir), std::ios::trunc) << reason << "\n";
        appendLogEntry(programDir + "Temp/Error.log",
                       "Capture: the database server did not answer (" + reason +
                           "); lines go to Temp/Lost.log, the server is tried again in " +
                           std::to_string(kSilentServerPauseMs / 1000) + " s");
    } catch (...) {
        // The mark only saves time; the line itself is kept all the same.
    }
}

void clearServerSilent(const std::string &programDir) {
    ::unlink(silentServerMarkPath(programDir).c_str());
}

std::string unquoted(std::string_view literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        return std::string(literal);
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        out += literal[i];
        if (literal[i] == '\'' && i + 2 < literal.size() && literal[i + 1] == '\'')
            ++i;
    }
    return out;
}

// Whether the table holds a call with every value of the record (an empty text and NULL
// count as the same). UTF-8 statement.
bool holdsCall(Database &db, const std::string &table, const CallRecord &r) {
    auto c = db.query(cp1251ToUtf8("SELECT CO, DIAL, CD, DURATION FROM " + table +
                                   " WHERE DAT_RING = " + r.date + " AND TIM_RING = " + r.time +
                                   " AND EXT = " + r.ext));
    const std::string co = cp1251ToUtf8(unquoted(r.line)), dial = cp1251ToUtf8(unquoted(r.number)),
                      cd = cp1251ToUtf8(unquoted(r.cd)), duration = unquoted(r.duration);
    while (c->next())
        if (c->text(0) == co && c->text(1) == dial && c->text(2) == cd && c->text(3) == duration)
            return true;
    return false;
}

bool journalHolds(Database &db, std::string_view line) {
    return db.queryValue(cp1251ToUtf8("SELECT COUNT(*) FROM BUFFER WHERE SREAD = '" +
                                      replaceApostrophes(line) + "'"),
                         "0") != "0";
}

// Runs one insert, waiting out locks for up to kBusyPatienceMs. Throws the last DbError.
void insertWaitingForLocks(Database &db, const std::string &utf8Statement) {
    const auto start = Clock::now();
    for (;;) {
        try {
            db.exec(utf8Statement);
            return;
        } catch (const DbError &e) {
            if (e.failure() != DbFailure::Busy || millisSince(start) >= kBusyPatienceMs)
                throw;
            // The engine's own lock wait has just run; a short pause lets a queue move.
            std::this_thread::sleep_for(std::chrono::milliseconds(Database::kLockRetryMs));
        }
    }
}

} // namespace

std::string lostLogPath(const std::string &programDir) {
    return programDir + "Temp/Lost.log";
}

std::string silentServerMarkPath(const std::string &programDir) {
    return programDir + "Temp/Server.hung";
}

StoreOutcome storeInJournal(std::string_view rawLine, const std::string &programDir) noexcept {
    try {
        if (trimControls(rawLine).empty())
            return StoreOutcome::Ignored;
        const IniContents mainIni = IniFile(programDir + "Kvo_main.ini").load();
        DatabaseSettings settings = databaseSettingsFrom(mainIni);
        settings.statementTimeoutMs = kStatementTimeoutMs;
        if (settings.engine == Engine::Postgresql && serverKnownSilent(programDir))
            return keepInLog(rawLine, programDir);
        try {
            Database db(programDir + "Base/", settings);
            insertWaitingForLocks(db, cp1251ToUtf8(bufferInsertStatement(rawLine)));
            return StoreOutcome::Journal;
        } catch (const DbError &e) {
            if (e.failure() == DbFailure::OutcomeUnknown)
                return keepInLog(rawLine, programDir, LostKind::OutcomeUnknown);
        } catch (...) {
        }
        return keepInLog(rawLine, programDir);
    } catch (...) {
        return keepInLog(rawLine, programDir);
    }
}

StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir) noexcept {
    return storeLine(rawLine, programDir, StoreOptions{});
}

StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir, int year) noexcept {
    StoreOptions options;
    options.currentYear = year;
    return storeLine(rawLine, programDir, options);
}

StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir,
                       const StoreOptions &options) noexcept {
    std::string line; // the line as the journal gets it
    try {
        line.assign(rawLine);
        if (trimControls(rawLine).size() < 5)
            return StoreOutcome::Ignored;
        const int year = options.currentYear ? options.currentYear : thisYear();

        // Without the main file there is neither a layout nor a table: the journal gets it.
        std::string filter, active;
        const IniContents mainIni = IniFile(programDir + "Kvo_main.ini").load();
        if (mainIni.found()) {
            filter = mainIni.readString("Terminal", "filter", "");
            active = mainIni.readString("Main", "Active", "DIAL");
        }
        if (const char *env = std::getenv("KVO_LAYOUT"); env && *env)
            filter = env;

        bool parsed = false;
        CallRecord record;
        // Layouts named in any letter case, as on the Windows installations they come from.
        const std::string layoutPath = findFileNoCase(programDir + "Filters/", filter);
        if (!filter.empty() && isRegularFile(layoutPath)) {
            const RecordLayout layout = readRecordLayout(IniFile(layoutPath).load());
            // An unknown code page leaves the line as received, for the journal.
            if (auto converted = lineInCp1251(rawLine, layout.encoding)) {
                line = std::move(*converted);
                ParsedLine p = parseLine(line, layout, year);
                parsed = p.ok();
                record = std::move(p.record);
            }
        }

        DatabaseSettings settings = databaseSettingsFrom(mainIni);
        settings.statementTimeoutMs = kStatementTimeoutMs;
        const bool server = settings.engine == Engine::Postgresql;
        // Lost.log keeps the bytes as received: the replay converts them again.
        if (server && serverKnownSilent(programDir))
            return keepInLog(rawLine, programDir);

        const auto start = Clock::now();
        // A failure that made the line wait for a time-out marks the server as silent.
        auto gaveUp = [&](const DbError &e) {
            const DbFailure f = e.failure();
            if (server && (f == DbFailure::Unreachable || f == DbFailure::OutcomeUnknown) &&
                millisSince(start) >= 1000)
                markServerSilent(programDir, maskSecrets(e.what(), settings.connection));
            if (f == DbFailure::Busy)
                return options.holdWhenBusy ? StoreOutcome::Lost : keepInLog(rawLine, programDir);
            return keepInLog(rawLine, programDir,
                             f == DbFailure::OutcomeUnknown ? LostKind::OutcomeUnknown
                                                            : LostKind::NotStored);
        };

        std::unique_ptr<Database> db;
        try {
            // A database server out of reach costs at most the connect timeout: the line then
            // waits in Lost.log for kvo-import --lost.
            db = std::make_unique<Database>(programDir + "Base/", settings);
        } catch (const DbError &e) {
            return gaveUp(DbError(e.what(), DbFailure::Unreachable));
        } catch (...) {
            return keepInLog(rawLine, programDir);
        }
        if (parsed && isPlainTableName(active)) {
            try {
                if (options.unlessStored && holdsCall(*db, active, record))
                    return StoreOutcome::AlreadyStored;
                insertWaitingForLocks(*db, cp1251ToUtf8(callInsertStatement(active, record)));
                if (server)
                    clearServerSilent(programDir);
                return StoreOutcome::CallTable;
            } catch (const DbError &e) {
                // Only a refusal of the values sends the line to the journal.
                if (e.failure() != DbFailure::Refused)
                    return gaveUp(e);
            } catch (...) {
            }
        }
        try {
            if (options.unlessStored && journalHolds(*db, line))
                return StoreOutcome::AlreadyStored;
            insertWaitingForLocks(*db, cp1251ToUtf8(bufferInsertStatement(line)));
            if (server)
                clearServerSilent(programDir);
            return StoreOutcome::Journal;
        } catch (const DbError &e) {
            if (e.failure() != DbFailure::Refused)
                return gaveUp(e);
        } catch (...) {
        }
        db.reset();
        return keepInLog(rawLine, programDir);
    } catch (...) {
        // Out of memory or the like: one last try to keep the line.
        return keepInLog(rawLine, programDir);
    }
}

} // namespace kvo::capture
