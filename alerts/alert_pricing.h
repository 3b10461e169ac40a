#pragma once
// The cost condition's pricing: a call priced as the tariffication window prices it (the line's
// carrier, its tariff zones, [Tarifikator] of Kvo_main.ini), on the watcher's connection.
#include "watcher.h"

namespace kvo::alerts {

// A failed look-up goes to the log and the call counts as not priced.
CostFunction tariffCost(const std::string &programDir, LogSink log);
// Gives the watcher that pricing when one of its rules has a cost condition.
void priceWhenNeeded(Watcher &watcher, const std::string &programDir, const LogSink &log);

} // namespace kvo::alerts
