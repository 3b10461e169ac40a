/*
 * Keeps one process-wide ProgramState and the Kvo_main.ini and Error.log paths built on its
 * program directory. program() builds the state lazily on first use, and initProgramState replaces
 * it whole. The load and save functions copy values between the ini file and the state's
 * activeTable and tariff fields.
 */
#include "program_state.h"

#include "installation.h"

#include "ini_file.h"
#include "paths.h"
#include "text_util.h"

namespace kvo::admin {

ProgramState &program() {
    // The static is initialised once, on the first call, from kvo::programDir(); Base/ is appended
    // directly with no separator added.
    static ProgramState state = [] {
        ProgramState s;
        s.programDir = QString::fromStdString(kvo::programDir());
        s.baseDir = s.programDir + QStringLiteral("Base/");
        return s;
    }();
    return state;
}

void initProgramState() {
    ProgramState fresh;
    fresh.programDir = QString::fromStdString(kvo::programDir());
    fresh.baseDir = fresh.programDir + QStringLiteral("Base/");
    // The whole state is overwritten, so activeTable and the tariff fields go back to their
    // defaults until loadActiveTable and loadTarifSettings run again.
    program() = fresh;
}

QString mainIniFile() {
    return program().programDir + QStringLiteral("Kvo_main.ini");
}

QString errorLogFile() {
    return program().programDir + QStringLiteral("Temp/Error.log");
}

void writeErrorLog(const QString &message) {
    kvo::appendLogEntry(errorLogFile().toStdString(), message.toStdString());
}

void loadActiveTable() {
    program().activeTable = readActiveTable(kvo::IniFile(mainIniFile().toStdString()).load());
}

void saveActiveTable(const QString &name) {
    kvo::IniFile ini(mainIniFile().toStdString());
    ini.writeString("MAIN", "Active", name.toStdString());
    program().activeTable = name;
}

void loadTarifSettings() {
    // The three keys in one access of the file.
    const TarifSettings t = readTarifSettings(kvo::IniFile(mainIniFile().toStdString()).load());
    program().delayYes = t.delayYes;
    program().delaySec = t.delaySec;
    program().mkod = t.mkod;
}

} // namespace kvo::admin
