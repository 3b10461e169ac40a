/*
 * Builds the pricing statements and prices calls. Each look-up pairs SQL that has '?' marks with
 * bound SqlValues; statement() renders the same SQL with literals for reports. PriceCall finds the
 * carrier's local rate and then a zone signature matching the dialled number. It takes off the
 * free seconds and costs the rest, either by a rating book price in force on the call's date or by
 * rate times seconds added to a running total. Tariffication calls checkLines over the rows and
 * then priceRow for each row, which prices the call, fills in directory info and keeps the total
 * and the count of rows without a line until reset.
 */
#include "pricing.h"

#include <QDate>
#include <QSet>
#include <QTime>

#include <algorithm>

// Administrator's shared routines (Qt Core only)
#include "money_format.h"
#include "routines.h"

// Core (no Qt)
#include "sql_dialect.h"

namespace kvo::admin {

// Case-insensitive, and the first match wins. An unknown name gives an empty string,
// indistinguishable from an empty value.
QString LookupRow::field(const QString &name) const {
    for (int i = 0; i < names.size(); ++i)
        if (names[i].compare(name, Qt::CaseInsensitive) == 0)
            return value(i);
    return {};
}

QString localZone() {
    return QStringLiteral("Местные");
}

QString incomingZone() {
    return QStringLiteral("Входящие");
}

kvo::SqlValue Lookup::text(const QString &x) {
    // An empty text binds as NULL, so a WHERE ...=? comparison matches no row for it.
    return x.isEmpty() ? kvo::SqlValue::null() : kvo::SqlValue::text(x.toStdString());
}

kvo::SqlValue Lookup::raw(const QString &x) {
    // What sqlRaw writes as a number ([+-]digits[.digits] once trimmed), without its pattern
    // matcher: this runs for every call priced.
    const QString t = x.trimmed();
    // Example: " 12.50 " trims to "12.50". There is no sign, digits() takes "12", the dot is
    // skipped and digits() takes "50", reaching the end, so it is a number. "12." fails because
    // the second digits() finds none, and "1e3" fails because i stops at 'e' before the end.
    qsizetype i = !t.isEmpty() && (t[0] == QLatin1Char('+') || t[0] == QLatin1Char('-')) ? 1 : 0;
    auto digits = [&t, &i] {
        const qsizetype from = i;
        while (i < t.size() && t[i] >= QLatin1Char('0') && t[i] <= QLatin1Char('9'))
            ++i;
        return i > from;
    };
    bool number = digits();
    if (number && i < t.size() && t[i] == QLatin1Char('.')) {
        ++i;
        number = digits();
    }
    if (!number || i != t.size())
        return kvo::SqlValue::null();
    return kvo::SqlValue::number(t.toStdString());
}

QStringList Lookup::statement() const {
    QStringList out;
    std::size_t next = 0;
    std::size_t from = 0;
    for (;;) {
        // A line without a newline after it ends at sql.size(), so "a\nb" gives two lines and a
        // trailing newline gives an empty last line.
        const std::size_t end = std::min(sql.find('\n', from), sql.size());
        const std::string_view line = sql.substr(from, end - from);
        // Any character that could open a string, quoted name or comment sends the line to the
        // tokenizer, so a '?' inside quotes is not replaced.
        if (line.find_first_of("'\"`[-/") == std::string_view::npos) {
            // No literal, quoted name or comment: every "?" is a mark (the window's look-ups
            // come this way for every call).
            std::string text;
            for (char c : line) {
                // next carries across lines, so marks take values in order through the whole
                // statement. Marks beyond the last value stay as '?'.
                if (c == '?' && next < values.size())
                    text += values[next++].literal();
                else
                    text += c;
            }
            out << QString::fromStdString(text);
        } else {
            appendWithLiterals(out, line, next);
        }
        if (end == sql.size())
            return out;
        from = end + 1;
    }
}

void Lookup::appendWithLiterals(QStringList &out, std::string_view line, std::size_t &next) const {
    // Only '?' tokens the tokenizer reads as symbols take values, in order; marks inside literals
    // or comments are skipped.
    std::vector<std::string> literals;
    for (const kvo::sql::Token &t : kvo::sql::tokenize(line))
        if (t.kind == kvo::sql::TokenKind::Symbol && t.text == "?" && next < values.size())
            literals.push_back(values[next++].literal());
    try {
        out << QString::fromStdString(kvo::sql::withLiterals(line, literals));
    } catch (const std::invalid_argument &) {
        // more marks than values: the engine refuses it as written
        out << QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    }
}

namespace pricing {

Lookup lineExistsLookup(const QString &line) {
    return {"SELECT COUNT(CO) FROM CO\nWHERE CO=?", {Lookup::text(line)}};
}

QStringList lineExistsStatement(const QString &line) {
    return lineExistsLookup(line).statement();
}

Lookup carrierOfLineLookup(const QString &line) {
    // Flagged as per line, so a run that keeps answers reads each line's carrier once.
    return {"SELECT CNTR FROM CO\nWHERE CO=?", {Lookup::text(line)}, true};
}

QStringList carrierOfLineStatement(const QString &line) {
    return carrierOfLineLookup(line).statement();
}

Lookup localRateLookup(const QString &carrier) {
    // The carrier goes in through raw. A carrier that is not a plain number binds as NULL and
    // finds no row, which LocalRate turns into a zero rate.
    return {"SELECT TS FROM TARIF\nWHERE SYS=1 AND CNTR=?", {Lookup::raw(carrier)}, true};
}

QStringList localRateStatement(const QString &carrier) {
    return localRateLookup(carrier).statement();
}

Lookup signatureLookup(const QString &carrier, const QString &signature) {
    // Flagged as a zone look-up, so DatabaseLookups may answer it from the rows of
    // allZonesStatement, whose columns after CNTR must stay SIGN, TS, ZONE.
    return {"SELECT SIGN, TS, ZONE FROM TARIF\nWHERE SYS=0 AND CNTR=? AND SIGN=?",
            {Lookup::raw(carrier), Lookup::text(signature)},
            false,
            true};
}

QStringList signatureStatement(const QString &carrier, const QString &signature) {
    return signatureLookup(carrier, signature).statement();
}

std::string_view allZonesStatement() {
    return "SELECT CNTR, SIGN, TS, ZONE FROM TARIF\nWHERE SYS=0";
}

Lookup bookInfoLookup(const QString &number) {
    return {"SELECT * FROM BOOK\nWHERE DIAL=?", {Lookup::text(number)}};
}

QStringList bookInfoStatement(const QString &number) {
    return bookInfoLookup(number).statement();
}

Lookup cityInfoLookup(const QString &number) {
    return {"SELECT * FROM PHONE\nWHERE PHONE=?", {Lookup::text(number)}};
}

QStringList cityInfoStatement(const QString &number) {
    return cityInfoLookup(number).statement();
}

// The period texts are the period dialog's, always dd.mm.yyyy whatever the regional settings.
QString periodDateLiteral(const QString &day) {
    // The dd.MM.yyyy text becomes a quoted yyyy-MM-dd literal. Unparsable text becomes NULL, so
    // that bound matches no row.
    const QDate d = QDate::fromString(day.trimmed(), QStringLiteral("dd.MM.yyyy"));
    return d.isValid()
               ? QLatin1Char('\'') + d.toString(QStringLiteral("yyyy-MM-dd")) + QLatin1Char('\'')
               : QStringLiteral("NULL");
}

QStringList callListStatement(const QString &table, const QString &ext, const QString &begin,
                              const QString &end) {
    QStringList s{QStringLiteral("SELECT AVT, CO, DAT_RING, TIM_RING, DIAL, DURATION FROM ") +
                      table,
                  QStringLiteral("WHERE EXT=") + sqlRaw(ext)};
    // The window sets both bounds or none; the tools may set one (an open-ended period).
    if (!begin.isEmpty())
        s.last() += QStringLiteral(" AND DAT_RING>=") + periodDateLiteral(begin);
    if (!end.isEmpty())
        s.last() += QStringLiteral(" AND DAT_RING<=") + periodDateLiteral(end);
    s << QStringLiteral("ORDER BY AVT DESCENDING");
    return s;
}

QStringList carrierNameStatement(const QString &line) {
    return {QStringLiteral("SELECT C.NAME FROM CONTRA C, CO O"),
            QStringLiteral("WHERE C.CNTR=O.CNTR AND O.CO=") + sqlText(line)};
}

QStringList subscriberListStatement() {
    return {QStringLiteral("SELECT EXT, NAME FROM EXT"), QStringLiteral("ORDER BY EXT")};
}

} // namespace pricing

QString CleanNumber(const QString &dialled) {
    QString n = dialled;
    // Removes every P, W and ~ anywhere in the number, then trims the ends.
    n.remove(QLatin1Char('P'));
    n.remove(QLatin1Char('W'));
    n.remove(QLatin1Char('~'));
    return n.trimmed();
}

int durationSeconds(const QString &duration) {
    // H:m:s or H:m, one or two digits each, as a time of day.
    int part[3] = {0, 0, 0};
    int parts = 0, digits = 0;
    const QString t = duration.trimmed();
    for (QChar c : t) {
        // Only ASCII digits count; isDigit alone would also accept digits of other scripts.
        if (c.isDigit() && c.unicode() < 128) {
            // A third digit in any part rejects the whole text.
            if (++digits > 2)
                return 0;
            part[parts] = part[parts] * 10 + (c.unicode() - '0');
        } else if (c == QLatin1Char(':') && digits > 0 && parts < 2) {
            // A colon needs a digit before it, and at most two colons are allowed, so "1::2" and
            // ":5" give 0.
            ++parts;
            digits = 0;
        } else {
            return 0;
        }
    }
    // Examples: "1:05" is read as H:m and gives 3900, "0:01:30" gives 90, a bare "90" gives 0
    // because at least one colon is required, and "24:00" gives 0.
    if (digits == 0 || parts == 0 || part[0] > 23 || part[1] > 59 || part[2] > 59)
        return 0;
    return part[0] * 3600 + part[1] * 60 + part[2];
}

std::optional<bool> LineExists(LookupRunner &db, const QString &line) {
    const auto row = db.lookUp(LookupUse::Passing, pricing::lineExistsLookup(line));
    if (!row)
        return std::nullopt;
    // COUNT's text read as a number; text that is not a number reads as 0 and so gives false.
    return row->value(0).toLongLong() > 0;
}

std::optional<QString> CarrierOfLine(LookupRunner &db, const QString &line) {
    const auto row = db.lookUp(LookupUse::Kept, pricing::carrierOfLineLookup(line));
    if (!row)
        return std::nullopt;
    return row->value(0);
}

namespace {

// TS as money; a value the money type cannot hold is reported and fails the look-up.
std::optional<Money> rateOf(LookupRunner &db, const QString &ts, const Lookup &lookup) {
    MoneyParseError why{};
    if (auto m = Money::tryParse(ts.toStdString(), Rounding::HalfEven, &why))
        return m;
    db.report(QStringLiteral("Стоимость за минуту не является суммой: ") + ts,
              lookup.statement().join(QLatin1Char('\n')));
    return std::nullopt;
}

} // namespace

std::optional<Money> LocalRate(LookupRunner &db, const QString &carrier) {
    const Lookup statement = pricing::localRateLookup(carrier);
    const auto row = db.lookUp(LookupUse::Kept, statement);
    if (!row)
        return std::nullopt;
    // No local rate row means a zero rate, not a failure.
    if (!row->found)
        return Money();
    return rateOf(db, row->value(0), statement);
}

PricedCall PriceCall(LookupRunner &db, const QString &number, const QString &duration,
                     const QString &carrier, Money &total, const TarifSettings &settings,
                     const QLocale &locale) {
    return PriceCall(db, number, duration, carrier, total, settings, RatingContext{}, locale);
}

rating::Moment callStart(const QString &date, const QString &time) {
    const QString d = date.trimmed();
    QDate day = QDate::fromString(d, Qt::ISODate);
    if (!day.isValid())
        day = QDate::fromString(d, QStringLiteral("dd.MM.yyyy"));
    return {day, durationSeconds(time)};
}

PricedCall PriceCall(LookupRunner &db, const QString &number, const QString &duration,
                     const QString &carrier, Money &total, const TarifSettings &settings,
                     const RatingContext &context, const QLocale &locale) {
    PricedCall r;
    // The zone's key in the rating book; empty for an incoming call (always free).
    QString zoneSign = kSystemSignature;
    r.zone = localZone();
    // fail() returns r as it stands at that moment, with the zone and this zero cost text, so
    // callers must go by ok.
    r.costText = formatCurrency(Money(), 2, locale);
    auto fail = [&r] {
        r.ok = false;
        return r;
    };

    const auto local = LocalRate(db, carrier);
    if (!local)
        return fail();
    Money rate = *local;

    // A matching row: its zone and rate; nullopt when the look-up failed.
    auto trySignature = [&](const QString &sign) -> std::optional<bool> {
        const Lookup statement = pricing::signatureLookup(carrier, sign);
        const auto row = db.lookUp(LookupUse::Kept, statement);
        if (!row)
            return std::nullopt;
        // A row with an empty SIGN counts as no match, so the search goes on.
        if (!row->found || row->field(QStringLiteral("SIGN")).isEmpty())
            return false;
        const auto ts = rateOf(db, row->field(QStringLiteral("TS")), statement);
        if (!ts)
            return std::nullopt;
        r.zone = row->field(QStringLiteral("ZONE"));
        rate = *ts;
        zoneSign = row->field(QStringLiteral("SIGN"));
        return true;
    };

    // A whole-text comparison: an access code of two characters never equals one character.
    if (!number.isEmpty() && QStringView(number).left(1) == settings.mkod) {
        const QString rest = number.mid(1);
        const qsizetype len = rest.size();
        // The signature is the number after the access code with its last 4 to 7 characters cut
        // off, longest first. For rest "4951234567" (10 characters) the candidates are "495123",
        // "49512", "4951" and "495". The first hit ends the search; with no hit the local zone and
        // rate stay.
        for (int k = 4; k <= 7; ++k) {
            if (len - k <= 0)
                continue; // an empty candidate matches nothing
            const auto hit = trySignature(rest.left(len - k));
            if (!hit)
                return fail();
            if (*hit)
                break;
        }
    } else if (number.startsWith(QStringLiteral("In"))) {
        // Incoming calls cost nothing, and the empty zoneSign keeps the rating book out.
        r.zone = incomingZone();
        rate = Money();
        zoneSign.clear();
    } else {
        // Any other number is tried whole as a signature; with no match the local zone and rate
        // stay.
        const auto hit = trySignature(number);
        if (!hit)
            return fail();
    }

    std::int64_t seconds = durationSeconds(duration);
    int freeSeconds = 0;
    if (settings.delayYes) {
        // The delay is clamped to 0..kMaxDelaySec and cannot exceed the call. A 20-second delay on
        // a 15-second call frees 15 seconds and leaves 0 to pay.
        const int delay = std::clamp(settings.delaySec, 0, kMaxDelaySec);
        freeSeconds = static_cast<int>(std::min<std::int64_t>(seconds, delay));
        seconds -= freeSeconds;
    }

    // A zone with prices of its own in the book, one of them in force on the call's date.
    const rating::Price *price = nullptr;
    // The book is used only with a zone key, a valid start date and a price for this carrier and
    // signature in force on that date; otherwise the flat rate applies.
    if (context.book && !zoneSign.isEmpty() && context.start.date.isValid())
        if (const auto *prices = context.book->pricesOf(carrier, zoneSign))
            price = rating::priceOn(*prices, context.start.date);

    try {
        if (price) {
            r.rating = rating::rateCall(*price, context.book->calendar(), context.start,
                                        freeSeconds, seconds, context.options, total);
            r.ruled = true;
            r.cost = r.rating.cost;
            r.costText = formatCurrency(r.cost, 2, locale);
            return r;
        }
        // The new total is computed before anything is assigned, so an overflow on this path
        // leaves total as it was.
        const Money newTotal = addCostOfSeconds(total, rate, seconds);
        r.cost = costOfSeconds(rate, seconds);
        total = newTotal;
    } catch (const MoneyOverflow &e) {
        // On overflow the zone goes back to local and the cost to zero. The report names the
        // seconds charged and the per-minute amount used.
        r.zone = localZone();
        db.report(
            QStringLiteral("Стоимость звонка вне пределов суммы: ") +
                QString::fromStdString(e.what()),
            QStringLiteral("%1 s x %2")
                .arg(seconds)
                .arg(QString::fromStdString((price ? price->perMinute : rate).toPlainString())));
        r.cost = Money();
        return fail();
    }
    r.costText = formatCurrency(r.cost, 2, locale);
    return r;
}

namespace {

QString joined(const LookupRow &row,
               std::initializer_list<std::pair<const char *, const char *>> p) {
    QString r;
    // Each field's text is followed by its separator whether or not the field is empty.
    for (const auto &[field, after] : p)
        r += row.field(QLatin1String(field)) + QString::fromUtf8(after);
    return r;
}

} // namespace

DirectoryInfo directoryInfo(LookupRunner &db, const QString &number) {
    DirectoryInfo info;
    const auto book = db.lookUp(LookupUse::Passing, pricing::bookInfoLookup(number));
    if (!book) {
        info.ok = false;
        return info;
    }
    // A found row with an empty first column counts as no entry, so the city directory is tried
    // next. The phone book is always tried first.
    if (book->found && !book->value(0).isEmpty()) {
        info.text =
            joined(*book, {{"FIO", " "}, {"NP", ", "}, {"UL", ", "}, {"DOM", ", "}, {"KV", ""}});
        info.icon = 2;
        return info;
    }
    const auto city = db.lookUp(LookupUse::Passing, pricing::cityInfoLookup(number));
    if (!city) {
        info.ok = false;
        return info;
    }
    if (city->found && !city->value(0).isEmpty()) {
        info.text = joined(
            *city,
            {{"OFFICE", " "}, {"FIO", " "}, {"NP", ", "}, {"UL", ", "}, {"DOM", ", "}, {"KV", ""}});
        info.icon = 1;
    }
    return info;
}

CallRow listedCall(const QString &co, const QString &date, const QString &time, const QString &dial,
                   const QString &duration) {
    CallRow r;
    r.co = co;
    r.date = date;
    r.time = time;
    // An empty dialled number is shown as kNoDial.
    r.dial = dial.isEmpty() ? kNoDial : dial;
    r.duration = duration;
    return r;
}

Tariffication::LinesCheck Tariffication::checkLines(const std::vector<CallRow> &rows) {
    missingLine_.clear();
    // seen makes each distinct line hit the database once. Rows with an empty line are skipped
    // here and marked not priceable by priceRow.
    QSet<QString> seen;
    QSet<QString> missing;
    for (const CallRow &row : rows) {
        if (row.co.isEmpty())
            continue;
        if (!seen.contains(row.co)) {
            seen.insert(row.co);
            const auto exists = LineExists(db_, row.co);
            // A failed look-up stops the whole check at once.
            if (!exists)
                return LinesCheck::Failed;
            if (!*exists)
                missing.insert(row.co);
        }
        if (missing.contains(row.co))
            missingLine_ = row.co; // the last one in list order is named
    }
    return missingLine_.isEmpty() ? LinesCheck::AllPresent : LinesCheck::Missing;
}

bool Tariffication::priceRow(CallRow &row, const TarifSettings &settings, const QLocale &locale) {
    const QString number = CleanNumber(row.dial);
    // A row without a line is not priced: cost and zone show kNoDial and the row counts in
    // notPriced_, yet its directory info is still looked up.
    if (row.co.isEmpty()) {
        row.notPriceable = true;
        row.cost = kNoDial;
        row.zone = kNoDial;
        ++notPriced_;
    } else {
        const auto carrier = CarrierOfLine(db_, row.co);
        if (!carrier)
            return false;
        RatingContext context;
        // The rating book context is filled only when a non-empty book is held; otherwise
        // PriceCall uses flat rates.
        if (book_ && !book_->empty()) {
            context.book = book_;
            context.start = callStart(row.date, row.time);
            context.options = options_;
        }
        const PricedCall p =
            PriceCall(db_, number, row.duration, *carrier, total_, settings, context, locale);
        // On failure the row is left as it was with priced still false, and PriceCall has not
        // added to total_.
        if (!p.ok)
            return false;
        row.cost = p.costText;
        row.costValue = p.cost;
        row.zone = p.zone;
        row.ruled = p.ruled;
        row.rating = p.rating;
    }
    // Looked up by the number as dialled ("In..." stays), shown lower-cased.
    const DirectoryInfo info = directoryInfo(db_, number);
    if (!info.ok)
        return false;
    if (info.text.isEmpty()) {
        row.info = kNoDial;
        row.icon = 0;
    } else {
        row.info = info.text.toLower();
        row.icon = info.icon;
    }
    row.priced = true;
    return true;
}

void Tariffication::reset() {
    // Clears what priceRow and checkLines accumulate, before a new run.
    total_ = Money();
    notPriced_ = 0;
    missingLine_.clear();
}

QString ruleText(const CallRow &row, const QLocale &locale) {
    if (!row.ruled)
        return {};
    const rating::Rating &r = row.rating;
    // Seconds from midnight shown as HH:mm; QTime wraps values past one day.
    auto clock = [](int second) {
        return QTime(0, 0).addSecs(second).toString(QStringLiteral("HH:mm"));
    };
    // Two decimals unless the amount has more.
    auto amount = [&locale](Money m) {
        // Example: an amount of 1.5 prints as 1.50, while 0.0125 keeps four places.
        return formatAmount(m, m.rounded(2, Rounding::HalfEven) == m ? 2 : 4, locale);
    };
    QStringList parts;
    // Each rule that applied adds one part in this fixed order, and the per-minute amount always
    // ends the text.
    if (r.blocks != rating::Blocks{})
        parts << QStringLiteral("блок %1/%2").arg(r.blocks.first).arg(r.blocks.next);
    if (r.feeAdded)
        parts << QStringLiteral("плата за соединение ") + amount(r.fee);
    if (r.minimumApplied)
        parts << QStringLiteral("минимум ") + amount(r.minimum);
    if (r.period >= 0)
        parts << QStringLiteral("период ") + clock(r.periodRule.from) + QLatin1Char('-') +
                     clock(r.periodRule.to);
    if (r.split)
        parts << QStringLiteral("разбит по периодам");
    if (r.priceFrom)
        parts << QStringLiteral("цена с ") + r.priceFrom->toString(QStringLiteral("dd.MM.yyyy"));
    parts << amount(r.perMinute) + QStringLiteral(" за минуту");
    return parts.join(QStringLiteral("; "));
}

QString missingLineNotice(const QString &line) {
    return QStringLiteral("Добавьте в справочник \"Внешние линии\" запись для СО=") + line;
}

QString notPricedNotice(int count) {
    return QStringLiteral("Не тарифицировано записей без кода линии (СО): %1").arg(count);
}

} // namespace kvo::admin
