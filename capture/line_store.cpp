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
#include <optional>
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

// What a line is stored by: the main file, the active table and the layout (absent when the
// layout file is not there). The per-line store and the archive store read them alike.
struct CaptureSettings {
    IniContents mainIni;
    std::string filter, active;
    std::optional<RecordLayout> layout;
};

CaptureSettings readCaptureSettings(const std::string &programDir) {
    CaptureSettings c;
    c.mainIni = IniFile(programDir + "Kvo_main.ini").load();
    // Without the main file there is neither a layout nor a table: the journal gets the line.
    if (c.mainIni.found()) {
        c.filter = c.mainIni.readString("Terminal", "filter", "");
        c.active = c.mainIni.readString("Main", "Active", "DIAL");
    }
    if (const char *env = std::getenv("KVO_LAYOUT"); env && *env)
        c.filter = env;
    // Layouts named in any letter case, as on the Windows installations they come from.
    const std::string layoutPath = findFileNoCase(programDir + "Filters/", c.filter);
    if (!c.filter.empty() && isRegularFile(layoutPath))
        c.layout = readRecordLayout(IniFile(layoutPath).load());
    return c;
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

// Whether the table holds a call with every value of the record (an empty text and NULL
// count as the same). UTF-8 statement.
bool holdsCall(Database &db, const std::string &table, const CallRecord &r) {
    auto c = db.query(cp1251ToUtf8("SELECT CO, DIAL, CD, DURATION FROM " + table +
                                   " WHERE DAT_RING = " + r.date + " AND TIM_RING = " + r.time +
                                   " AND EXT = " + r.ext));
    const std::string co = cp1251ToUtf8(literalText(r.line)),
                      dial = cp1251ToUtf8(literalText(r.number)),
                      cd = cp1251ToUtf8(literalText(r.cd)), duration = literalText(r.duration);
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

// One line's way into the tables, shared by the capture and the fallback of an archive batch.
struct LineContext {
    std::string_view rawLine; // as received: Temp/Lost.log keeps these bytes
    const std::string &line;  // Windows-1251: the journal's text
    const CallRecord *record; // nullptr: straight to the journal
    const std::string &table; // the active call table
    const std::string &programDir;
    const DatabaseSettings &settings;
    const StoreOptions &options;
    Clock::time_point start;
};

// A failure that made the line wait for a time-out marks the server as silent.
StoreOutcome gaveUp(const LineContext &l, const DbError &e) {
    const DbFailure f = e.failure();
    const bool server = l.settings.engine == Engine::Postgresql;
    if (server && (f == DbFailure::Unreachable || f == DbFailure::OutcomeUnknown) &&
        millisSince(l.start) >= 1000)
        markServerSilent(l.programDir, maskSecrets(e.what(), l.settings.connection));
    if (f == DbFailure::Busy)
        return l.options.holdWhenBusy ? StoreOutcome::Lost : keepInLog(l.rawLine, l.programDir);
    return keepInLog(l.rawLine, l.programDir,
                     f == DbFailure::OutcomeUnknown ? LostKind::OutcomeUnknown
                                                    : LostKind::NotStored);
}

// The call insert, the journal when the values are refused, Temp/Lost.log when the journal is
// refused too or the database fails otherwise.
StoreOutcome storeOn(Database &db, const LineContext &l) {
    const bool server = l.settings.engine == Engine::Postgresql;
    if (l.record) {
        try {
            if (l.options.unlessStored && holdsCall(db, l.table, *l.record))
                return StoreOutcome::AlreadyStored;
            insertWaitingForLocks(db, cp1251ToUtf8(callInsertStatement(l.table, *l.record)));
            if (server)
                clearServerSilent(l.programDir);
            return StoreOutcome::CallTable;
        } catch (const DbError &e) {
            // Only a refusal of the values sends the line to the journal.
            if (e.failure() != DbFailure::Refused)
                return gaveUp(l, e);
        } catch (...) {
        }
    }
    try {
        if (l.options.unlessStored && journalHolds(db, l.line))
            return StoreOutcome::AlreadyStored;
        insertWaitingForLocks(db, cp1251ToUtf8(bufferInsertStatement(l.line)));
        if (server)
            clearServerSilent(l.programDir);
        return StoreOutcome::Journal;
    } catch (const DbError &e) {
        if (e.failure() != DbFailure::Refused)
            return gaveUp(l, e);
    } catch (...) {
    }
    return keepInLog(l.rawLine, l.programDir);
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
        settings.tendCallTables = false;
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

        const CaptureSettings c = readCaptureSettings(programDir);
        const std::string &active = c.active;
        bool parsed = false;
        CallRecord record;
        // An unknown code page leaves the line as received, for the journal.
        if (c.layout)
            if (auto converted = lineInCp1251(rawLine, c.layout->encoding)) {
                line = std::move(*converted);
                ParsedLine p = parseLine(line, *c.layout, year);
                parsed = p.ok();
                record = std::move(p.record);
            }

        DatabaseSettings settings = databaseSettingsFrom(c.mainIni);
        settings.statementTimeoutMs = kStatementTimeoutMs;
        settings.tendCallTables = false;
        const bool server = settings.engine == Engine::Postgresql;
        // Lost.log keeps the bytes as received: the replay converts them again.
        if (server && serverKnownSilent(programDir))
            return keepInLog(rawLine, programDir);

        const LineContext l{
            rawLine, line,        parsed && isPlainTableName(active) ? &record : nullptr,
            active,  programDir,  settings,
            options, Clock::now()};
        std::unique_ptr<Database> db;
        try {
            // A database server out of reach costs at most the connect timeout: the line then
            // waits in Lost.log for kvo-import --lost.
            db = std::make_unique<Database>(programDir + "Base/", settings);
        } catch (const DbError &e) {
            return gaveUp(l, DbError(e.what(), DbFailure::Unreachable));
        } catch (...) {
            return keepInLog(rawLine, programDir);
        }
        return storeOn(*db, l);
    } catch (...) {
        // Out of memory or the like: one last try to keep the line.
        return keepInLog(rawLine, programDir);
    }
}

// ---- ArchiveStore --------------------------------------------------------------------------

namespace {

constexpr char kKeySeparator = '\x1f';

std::string callKey(const CallRecord &r) {
    std::string key = literalText(r.date);
    for (const std::string &v :
         {literalText(r.time), std::to_string(std::stoll(r.ext)), cp1251ToUtf8(literalText(r.line)),
          cp1251ToUtf8(literalText(r.number)), literalText(r.duration),
          cp1251ToUtf8(literalText(r.cd))})
        (key += kKeySeparator) += v;
    return key;
}

// The values of a call's row in the order of callInsertHead's columns, UTF-8.
std::vector<SqlValue> callRowValues(const CallRecord &r) {
    auto text = [](const std::string &literal) {
        return SqlValue::text(cp1251ToUtf8(literalText(literal)));
    };
    return {text(r.date),   text(r.time), SqlValue::number(r.ext), text(r.line),
            text(r.number), text(r.cd),   text(r.duration)};
}

// Rows for one insert: a statement of "?" marks and their values. Its text is the same for
// the same number of rows, so the engine prepares it once for the whole run.
struct RowsInsert {
    std::string marks;
    std::vector<SqlValue> values;

    void add(const std::vector<SqlValue> &row) {
        marks += marks.empty() ? "VALUES (" : ", (";
        for (std::size_t i = 0; i < row.size(); ++i)
            marks += i == 0 ? "?" : ", ?";
        marks += ')';
        values.insert(values.end(), row.begin(), row.end());
    }
    void run(Database &db, const std::string &head) const {
        if (!values.empty())
            db.exec(head + marks, values);
    }
};

} // namespace

ArchiveStore::ArchiveStore(std::string programDir, const ArchiveOptions &options)
    : dir_(std::move(programDir)), options_(options) {
    if (!options_.currentYear)
        options_.currentYear = thisYear();
    CaptureSettings c = readCaptureSettings(dir_);
    filter_ = std::move(c.filter);
    active_ = std::move(c.active);
    if (c.layout) {
        layout_ = std::move(*c.layout);
        parses_ = isPlainTableName(active_);
    }
    try {
        settings_ = databaseSettingsFrom(c.mainIni);
        settings_.statementTimeoutMs = kStatementTimeoutMs;
        // As the capture: each batch attaches the table anew (Transaction), and what the
        // readers make sure of is not the inserts' to check again.
        settings_.tendCallTables = false;
        settingsRead_ = true;
    } catch (...) {
        // An engine the settings cannot name: every line waits in Temp/Lost.log.
    }
}

ArchiveStore::~ArchiveStore() {
    flush();
}

Database *ArchiveStore::database() {
    if (!db_ && settingsRead_) {
        try {
            db_ = std::make_unique<Database>(dir_ + "Base/", settings_);
        } catch (...) {
        }
    }
    return db_.get();
}

bool ArchiveStore::heldCallsOn(const std::string &date) {
    // A date this run has not met yet holds no call of this run: what the table holds for it is
    // what it held before. Read once per date (the date is indexed).
    const auto [it, first] = datesRead_.try_emplace(date, false);
    if (first) {
        if (Database *db = database()) {
            try {
                auto c =
                    db->query(cp1251ToUtf8("SELECT TIM_RING, EXT, CO, DIAL, DURATION, CD FROM " +
                                           active_ + " WHERE DAT_RING = " + date));
                const std::string day = literalText(date);
                while (c->next()) {
                    std::string k = day;
                    for (int col = 0; col < 6; ++col)
                        (k += kKeySeparator) +=
                            col == 1 ? std::to_string(c->integer(col)) : c->text(col);
                    ++held_[k];
                    it->second = true;
                }
            } catch (...) {
                // No table to read: its inserts fail and the lines go to the journal.
            }
        }
    }
    return it->second;
}

long long ArchiveStore::journalHeldBefore(const std::string &key) {
    if (!journalRead_) {
        journalRead_ = true;
        if (Database *db = database()) {
            try {
                auto c = db->query("SELECT SREAD FROM BUFFER");
                while (c->next())
                    ++journalHeld_[c->text(0)];
            } catch (...) {
            }
        }
    }
    const auto it = journalHeld_.find(key);
    return it == journalHeld_.end() ? 0 : it->second;
}

void ArchiveStore::count(StoreOutcome outcome) {
    switch (outcome) {
    case StoreOutcome::Ignored:
        ++counts_.ignored;
        break;
    case StoreOutcome::CallTable:
        ++counts_.calls;
        break;
    case StoreOutcome::Journal:
        ++counts_.journal;
        break;
    case StoreOutcome::LostLog:
        ++counts_.lostLog;
        break;
    case StoreOutcome::AlreadyStored:
        ++counts_.already;
        break;
    case StoreOutcome::Lost:
        ++counts_.nowhere;
        break;
    }
}

StoreOutcome ArchiveStore::keepAside(const Pending &p, LostKind kind) {
    return keepInLog(p.raw, dir_, kind);
}

void ArchiveStore::add(std::string_view rawLine, bool piece) {
    try {
        if (piece ? trimControls(rawLine).empty() : trimControls(rawLine).size() < 5) {
            ++counts_.ignored;
            return;
        }
        Pending p;
        p.raw.assign(rawLine);
        p.line.assign(rawLine);
        if (!piece && parses_) {
            // An unknown code page leaves the line as received, for the journal.
            if (auto converted = lineInCp1251(rawLine, layout_.encoding)) {
                p.line = std::move(*converted);
                ParsedLine parsed =
                    parseLine(p.line, layout_, options_.currentYear, options_.yearlessYear);
                if (parsed.ok())
                    p.record = std::move(parsed.record);
            }
        }
        if (p.record) {
            p.values = callRowValues(*p.record);
            // Only a call the table held is counted: any other is stored every time.
            if (options_.skipStored && heldCallsOn(p.record->date)) {
                const std::string key = callKey(*p.record);
                const auto held = held_.find(key);
                if (held != held_.end() && ++seen_[key] <= held->second) {
                    ++counts_.already;
                    return;
                }
            }
        } else {
            // The journal's text, which is also how a journal line held before is known.
            std::string text = cp1251ToUtf8(replaceApostrophes(p.line));
            if (options_.skipStored) {
                const long long held = journalHeldBefore(text);
                if (held > 0 && ++journalSeen_[text] <= held) {
                    ++counts_.already;
                    return;
                }
            }
            p.values = {SqlValue::text(std::move(text))};
        }
        pending_.push_back(std::move(p));
        if (pending_.size() >= static_cast<std::size_t>(kBatchMaxLines))
            flush();
    } catch (...) {
        // Out of memory or the like: one last try to keep the line.
        count(keepInLog(rawLine, dir_));
    }
}

void ArchiveStore::flush() {
    std::size_t done = 0;
    try {
        while (done < pending_.size()) {
            Database *db = database();
            if (!db)
                break;
            std::size_t end = done;
            try {
                Transaction t(*db);
                const auto start = Clock::now();
                const std::string callHead = cp1251ToUtf8(callInsertHead(active_)),
                                  bufferHead = bufferInsertHead();
                while (end < pending_.size() && end - done < std::size_t(kBatchMaxLines) &&
                       (end == done || millisSince(start) < kBatchMaxMs)) {
                    // The calls and the journal lines of the next rows, one insert each.
                    RowsInsert calls, journal;
                    for (int rows = 0; rows < kRowsPerInsert && end < pending_.size();
                         ++rows, ++end)
                        (pending_[end].record ? calls : journal).add(pending_[end].values);
                    calls.run(*db, callHead);
                    journal.run(*db, bufferHead);
                }
                try {
                    t.commit();
                } catch (const DbError &e) {
                    if (e.failure() != DbFailure::OutcomeUnknown)
                        throw;
                    // The server may have carried the commit out: a replay stores each line
                    // only where it is missing.
                    for (std::size_t k = done; k < end; ++k)
                        count(keepAside(pending_[k], LostKind::OutcomeUnknown));
                    done = end;
                    db_.reset();
                    continue;
                }
            } catch (...) {
                // Rolled back: the batch goes line by line with the capture's fallbacks.
                db_.reset();
                break;
            }
            for (std::size_t k = done; k < end; ++k)
                count(pending_[k].record ? StoreOutcome::CallTable : StoreOutcome::Journal);
            done = end;
        }
        storeOneByOne(done);
    } catch (...) {
        for (std::size_t k = done; k < pending_.size(); ++k)
            count(keepAside(pending_[k], LostKind::NotStored));
    }
    pending_.clear();
}

void ArchiveStore::storeOneByOne(std::size_t from) {
    StoreOptions options;
    options.holdWhenBusy = true;
    // One try to connect for the whole batch: a server out of reach must not cost its connect
    // time-out for every line.
    Database *db = from < pending_.size() ? database() : nullptr;
    for (std::size_t k = from; k < pending_.size(); ++k) {
        const Pending &p = pending_[k];
        StoreOutcome outcome = StoreOutcome::Lost;
        // Tables locked past the patience: held and tried again a few times.
        for (int pauseMs = 500; outcome == StoreOutcome::Lost; pauseMs *= 2) {
            const LineContext l{p.raw,   p.line,      p.record ? &*p.record : nullptr,
                                active_, dir_,        settings_,
                                options, Clock::now()};
            outcome =
                db ? storeOn(*db, l)
                   : gaveUp(l, DbError("the database cannot be opened", DbFailure::Unreachable));
            if (outcome != StoreOutcome::Lost || pauseMs > 2000)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        }
        count(outcome);
    }
}

} // namespace kvo::capture
