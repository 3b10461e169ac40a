#include "alert_pricing.h"

#include "database_lookups.h"
#include "ini_file.h"
#include "pricing.h"

#include <algorithm>
#include <memory>

namespace kvo::alerts {

CostFunction tariffCost(const std::string &programDir, LogSink log) {
    const admin::TarifSettings settings =
        admin::readTarifSettings(IniFile(programDir + "Kvo_main.ini").load());
    return [settings, log](kvo::Database &db, const Call &call) -> std::optional<Money> {
        admin::DatabaseLookups lookups(
            db, [&log](const QString &message, const QString &statement) {
                log(LogLevel::Warning, "alerts: pricing failed: " + message.toStdString() + " (" +
                                           statement.toStdString() + ")");
            });
        const QString line = QString::fromStdString(call.line);
        auto carrier = admin::CarrierOfLine(lookups, line);
        if (!carrier || carrier->isEmpty())
            return std::nullopt;
        Money total;
        const int s = call.durationSec;
        const QString duration = QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        admin::PricedCall priced = admin::PriceCall(lookups, QString::fromStdString(call.number),
                                                    duration, *carrier, total, settings);
        if (!priced.ok)
            return std::nullopt;
        return priced.cost;
    };
}

void priceWhenNeeded(Watcher &watcher, const std::string &programDir, const LogSink &log) {
    const auto &rules = watcher.rules();
    if (std::none_of(rules.begin(), rules.end(), [](const Rule &r) { return r.needsCost(); }))
        return;
    watcher.setCostFunction(tariffCost(programDir, log));
}

} // namespace kvo::alerts
