#include "line_store.h"

#include "codec.h"
#include "database.h"
#include "file_names.h"
#include "ini_file.h"
#include "record_parser.h"
#include "text_util.h"

#include <cstdlib>
#include <ctime>
#include <memory>
#include <sys/stat.h>

namespace kvo::capture {

namespace {

int currentYear() {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return tm.tm_year + 1900;
}

bool isRegularFile(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

StoreOutcome keepInLog(std::string_view rawLine, const std::string &programDir) {
    try {
        appendLogEntry(lostLogPath(programDir), cp1251ToUtf8(rawLine));
        return StoreOutcome::LostLog;
    } catch (...) {
        return StoreOutcome::Lost;
    }
}

} // namespace

std::string lostLogPath(const std::string &programDir) {
    return programDir + "Temp/Lost.log";
}

StoreOutcome storeInJournal(std::string_view rawLine, const std::string &programDir) noexcept {
    try {
        if (trimControls(rawLine).empty())
            return StoreOutcome::Ignored;
        const IniContents mainIni = IniFile(programDir + "Kvo_main.ini").load();
        try {
            Database db(programDir + "Base/", databaseSettingsFrom(mainIni));
            db.exec(cp1251ToUtf8(bufferInsertStatement(rawLine)));
            return StoreOutcome::Journal;
        } catch (...) {
        }
        return keepInLog(rawLine, programDir);
    } catch (...) {
        return keepInLog(rawLine, programDir);
    }
}

StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir) noexcept {
    return storeLine(rawLine, programDir, currentYear());
}

StoreOutcome storeLine(std::string_view rawLine, const std::string &programDir, int year) noexcept {
    std::string line; // the line as the journal gets it
    try {
        line.assign(rawLine);
        if (trimControls(rawLine).size() < 5)
            return StoreOutcome::Ignored;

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

        std::unique_ptr<Database> db;
        try {
            // A database server out of reach costs at most the connect timeout: the line then
            // waits in Lost.log for kvo-import --lost.
            db = std::make_unique<Database>(programDir + "Base/", databaseSettingsFrom(mainIni));
        } catch (...) {
            return keepInLog(line, programDir);
        }
        if (parsed && isPlainTableName(active)) {
            try {
                db->exec(cp1251ToUtf8(callInsertStatement(active, record)));
                return StoreOutcome::CallTable;
            } catch (...) {
                // any refusal of the engine sends the line to the journal
            }
        }
        try {
            db->exec(cp1251ToUtf8(bufferInsertStatement(line)));
            return StoreOutcome::Journal;
        } catch (...) {
        }
        db.reset();
        return keepInLog(line, programDir);
    } catch (...) {
        // Out of memory or the like: one last try to keep the line.
        return keepInLog(line.empty() ? rawLine : std::string_view(line), programDir);
    }
}

} // namespace kvo::capture
