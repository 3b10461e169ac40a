#pragma once
// The cost condition's pricing: a call priced as the tariffication window prices it (the line's
// carrier, its tariff zones, the rating rules of TARIFP/TARIFT/HOLIDAY, [Tarifikator] of
// Kvo_main.ini), on the watcher's connection.
#include "watcher.h"

namespace kvo::alerts {

// The rating rules are read on the first priced call and again when they are older than a
// minute, so a tariff change reaches a running watcher without a restart. A failed look-up, or
// rules that cannot be read, go to the log and the call counts as not priced.
CostFunction tariffCost(const std::string &programDir, LogSink log);
// Gives the watcher that pricing when one of its rules has a cost condition.
void priceWhenNeeded(Watcher &watcher, const std::string &programDir, const LogSink &log);

} // namespace kvo::alerts
