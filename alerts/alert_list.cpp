/*
 * Builds the SQL text that lists, counts and marks rows of the alerts table. Each set field of a
 * ListFilter adds one condition, joined by AND, with text values passed through sqlLiteral;
 * unseenAlarms is the only function here that runs a statement.
 */
#include "alert_list.h"

#include "database.h"
#include "text_util.h"

namespace kvo::alerts {

namespace {

// An empty filter gives "" and so no WHERE clause; level "alarm" with unseenOnly gives "\nWHERE
// LVL = " plus the literal of alarm, then " AND SEEN = 0".
std::string whereOf(const ListFilter &f) {
    std::string w;
    auto add = [&](const std::string &condition) {
        w += (w.empty() ? "\nWHERE " : " AND ") + condition;
    };
    if (!f.from.empty())
        add("DAT >= " + sqlLiteral(f.from));
    if (!f.to.empty())
        add("DAT <= " + sqlLiteral(f.to));
    if (!f.rule.empty())
        add("RULE = " + sqlLiteral(f.rule));
    if (!f.level.empty())
        add("LVL = " + sqlLiteral(f.level));
    if (f.unseenOnly)
        add("SEEN = 0");
    return w;
}

} // namespace

std::string listStatement(const ListFilter &f) {
    return "SELECT AVT, DAT, TIM, RULE, LVL, TABL, CALLN, DAT_RING, TIM_RING, EXT, CO, DIAL, "
           "DURATION, CD, COST, SEEN FROM ALERTS" +
           whereOf(f) + "\nORDER BY AVT DESC";
}

std::string unseenAlarmsStatement() {
    return "SELECT COUNT(AVT) FROM ALERTS WHERE LVL = 'alarm' AND SEEN = 0";
}

long long unseenAlarms(kvo::Database &db) {
    if (!db.tableExists("ALERTS"))
        return 0;
    // The leading "0" lets an empty result parse as 0 instead of throwing; "0" + "12" parses as
    // 12.
    return std::stoll("0" + db.queryValue(unseenAlarmsStatement(), "0"));
}

std::string markSeenStatement(long long id) {
    return "UPDATE ALERTS SET SEEN = 1 WHERE AVT = " + std::to_string(id);
}

std::string markAllSeenStatement(const ListFilter &f) {
    ListFilter unseen = f;
    // Forcing unseenOnly limits the update to the filtered rows not yet seen.
    unseen.unseenOnly = true;
    return "UPDATE ALERTS SET SEEN = 1" + whereOf(unseen);
}

std::string ruleNamesStatement() {
    return "SELECT DISTINCT RULE FROM ALERTS ORDER BY RULE";
}

} // namespace kvo::alerts
