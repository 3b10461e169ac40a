/*
 * Makes the watcher's cost function, which prices a call through the tariffication pricing code.
 * Tariff settings and rating options come from Kvo_main.ini once, when the function is made; the
 * rating book lives in a cache the function shares, read from the database on first use and again
 * once older than kRulesAge. For each call the function finds the line's carrier, renders the
 * duration as text and prices the call; each failure gives nullopt.
 */
#include "alert_pricing.h"

#include "database_lookups.h"
#include "ini_file.h"
#include "pricing.h"
#include "rating_book.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace kvo::alerts {

namespace {

// Held through a shared_ptr so every copy of the cost function uses one cache, and so the lambda,
// whose captures are const, can still update it.
struct RulesCache {
    admin::RatingBook book;
    std::chrono::steady_clock::time_point readAt;
    bool valid = false;
};

constexpr std::chrono::seconds kRulesAge{60};

} // namespace

CostFunction tariffCost(const std::string &programDir, LogSink log) {
    const IniContents ini = IniFile(programDir + "Kvo_main.ini").load();
    const admin::TarifSettings settings = admin::readTarifSettings(ini);
    const admin::rating::Options options = admin::readRatingOptions(ini);
    auto rules = std::make_shared<RulesCache>();
    return [settings, options, rules, log](kvo::Database &db,
                                           const Call &call) -> std::optional<Money> {
        const auto now = std::chrono::steady_clock::now();
        // A failed read leaves valid false, so the next call tries the database again instead of
        // using stale rules.
        if (!rules->valid || now - rules->readAt > kRulesAge) {
            try {
                rules->book = admin::loadRatingBook(db);
                rules->readAt = now;
                rules->valid = true;
            } catch (const std::exception &e) {
                rules->valid = false;
                log(LogLevel::Warning,
                    std::string("alerts: pricing failed: rating rules: ") + e.what());
                return std::nullopt;
            }
        }
        // Each failed look-up is logged with its message and statement.
        admin::DatabaseLookups lookups(
            db, [&log](const QString &message, const QString &statement) {
                log(LogLevel::Warning, "alerts: pricing failed: " + message.toStdString() + " (" +
                                           statement.toStdString() + ")");
            });
        const QString line = QString::fromStdString(call.line);
        auto carrier = admin::CarrierOfLine(lookups, line);
        // A line with no carrier, or an empty one, cannot be priced.
        if (!carrier || carrier->isEmpty())
            return std::nullopt;
        // A fresh total per call, so whatever PriceCall adds to it covers this call only.
        Money total;
        const int s = call.durationSec;
        // Seconds become hh:mm:ss: 3725 gives 01:02:05; hours do not wrap, so 90000 gives
        // 25:00:00.
        const QString duration = QString::asprintf("%02d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        const admin::RatingContext context{
            &rules->book,
            admin::callStart(QString::fromStdString(call.date), QString::fromStdString(call.time)),
            options};
        admin::PricedCall priced = admin::PriceCall(lookups, QString::fromStdString(call.number),
                                                    duration, *carrier, total, settings, context);
        if (!priced.ok)
            return std::nullopt;
        return priced.cost;
    };
}

void priceWhenNeeded(Watcher &watcher, const std::string &programDir, const LogSink &log) {
    const auto &rules = watcher.rules();
    // Without a cost condition in any rule, the watcher gets no cost function and Kvo_main.ini is
    // not read.
    if (std::none_of(rules.begin(), rules.end(), [](const Rule &r) { return r.needsCost(); }))
        return;
    watcher.setCostFunction(tariffCost(programDir, log));
}

} // namespace kvo::alerts
