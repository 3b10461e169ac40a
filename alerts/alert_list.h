#pragma once
// The statements that read and mark the alerts table, shared by the "Оповещения" window, the
// main window's status bar and kvo-report DIR alerts. Plain C++.
#include <string>

namespace kvo {
class Database;
}

namespace kvo::alerts {

struct ListFilter {
    std::string from, to; // yyyy-mm-dd of the alert, each bound included when set
    std::string rule;     // exact rule name, "" for all
    std::string level;    // "notice", "alarm" or "" for both
    bool unseenOnly = false;
};

// Every column of the alerts, newest first.
std::string listStatement(const ListFilter &filter);
// The number of alarms nobody has marked seen.
std::string unseenAlarmsStatement();
// Runs it: 0 without an alerts table. Throws DbError.
long long unseenAlarms(kvo::Database &db);
// Marks one alert seen ("просмотрено").
std::string markSeenStatement(long long id);
// Marks every alert seen that the filter lists.
std::string markAllSeenStatement(const ListFilter &filter);
// The rule names that have alerts, in order.
std::string ruleNamesStatement();

} // namespace kvo::alerts
