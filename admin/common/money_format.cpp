#include "money_format.h"

#include <algorithm>
#include <optional>
#include <string>

namespace kvo::admin {

namespace {

struct Digits {
    bool negative = false;
    QString whole;    // grouped by the locale
    QString fraction; // empty for no decimals
};

// The rounded amount in the locale's digits. The whole part (at most 922337203685478) goes
// through QLocale::toString(qlonglong), an integer path, so the locale's own grouping rules
// apply (Polish does not group four digits, Indian groups by two).
// What the locale gives every amount, asked of QLocale once per locale (pricing shows an
// amount per call): its digits, and around a positive and a negative number its currency
// pattern (found false when the probe is not in it).
struct LocaleForm {
    QLocale locale;
    QString digit[10];
    QString before[2], after[2];
    bool found[2] = {false, false};
};

const LocaleForm &formOf(const QLocale &locale) {
    static thread_local std::optional<LocaleForm> form;
    if (form && form->locale == locale)
        return *form;
    form.emplace();
    form->locale = locale;
    for (int i = 0; i < 10; ++i)
        form->digit[i] = locale.toString(static_cast<qlonglong>(i));
    // QLocale keeps its currency patterns private; an integer probe shows where the number, the
    // symbol and the sign go ("-987 ₽", "($987)").
    const qlonglong probe = 987;
    const QString probeDigits = locale.toString(probe);
    for (int negative = 0; negative < 2; ++negative) {
        const QString pattern = locale.toCurrencyString(negative ? -probe : probe);
        const qsizetype at = pattern.indexOf(probeDigits);
        if (at < 0)
            continue;
        form->found[negative] = true;
        form->before[negative] = pattern.left(at);
        form->after[negative] = pattern.mid(at + probeDigits.size());
    }
    return *form;
}

Digits digitsOf(Money amount, int decimals, const QLocale &locale) {
    const LocaleForm &form = formOf(locale);
    decimals = std::clamp(decimals, 0, Money::kDecimals);
    std::string plain = amount.toPlainString(decimals, Rounding::HalfEven);
    Digits d;
    if (!plain.empty() && plain.front() == '-') {
        d.negative = true;
        plain.erase(0, 1);
    }
    std::size_t point = plain.find('.');
    const long long whole = std::stoll(plain.substr(0, point));
    if (whole < 1000) {
        // No locale groups fewer than four digits.
        for (char c : plain.substr(0, point))
            d.whole += form.digit[c - '0'];
    } else {
        d.whole = locale.toString(static_cast<qlonglong>(whole));
    }
    if (point != std::string::npos)
        for (char c : plain.substr(point + 1))
            d.fraction += form.digit[c - '0'];
    return d;
}

QString joined(const Digits &d, const QLocale &locale) {
    return d.fraction.isEmpty() ? d.whole : d.whole + locale.decimalPoint() + d.fraction;
}

bool takeSign(QString &s, const QLocale &locale, bool &negative) {
    for (const QString &minus : {QString(u'-'), QString(QChar(0x2212)), locale.negativeSign()})
        if (!minus.isEmpty() && s.startsWith(minus)) {
            s = s.mid(minus.size()).trimmed();
            negative = true;
            return true;
        }
    for (const QString &plus : {QString(u'+'), locale.positiveSign()})
        if (!plus.isEmpty() && s.startsWith(plus)) {
            s = s.mid(plus.size()).trimmed();
            return true;
        }
    return false;
}

std::optional<Money> refuse(MoneyParseError *why) {
    if (why)
        *why = MoneyParseError::Syntax;
    return std::nullopt;
}

} // namespace

QString formatAmount(Money amount, int decimals, const QLocale &locale) {
    Digits d = digitsOf(amount, decimals, locale);
    QString text = joined(d, locale);
    return d.negative ? locale.negativeSign() + text : text;
}

QString formatCurrency(Money amount, int decimals, const QLocale &locale) {
    Digits d = digitsOf(amount, decimals, locale);
    QString number = joined(d, locale);
    const LocaleForm &form = formOf(locale);
    if (!form.found[d.negative]) {
        QString plain = d.negative ? locale.negativeSign() + number : number;
        return plain + QChar(0x00A0) + locale.currencySymbol();
    }
    return form.before[d.negative] + number + form.after[d.negative];
}

std::optional<Money> parseAmount(const QString &text, const QLocale &locale, Rounding mode,
                                 MoneyParseError *why) {
    QString s = text.trimmed();
    const QString symbol = locale.currencySymbol();
    if (!symbol.isEmpty() && s.endsWith(symbol))
        s = s.chopped(symbol.size()).trimmed();
    bool negative = false;
    bool signed_ = takeSign(s, locale, negative);
    if (!symbol.isEmpty() && s.startsWith(symbol))
        s = s.mid(symbol.size()).trimmed();
    if (!signed_)
        takeSign(s, locale, negative);

    const QString decimal = locale.decimalPoint();
    const QString group = locale.groupSeparator();
    const bool groupIsBlank = group.size() == 1 && group.front().isSpace();
    const bool pointIsDecimal = decimal == u"." || group != u".";

    std::string ascii = negative ? "-" : "";
    bool anyDigit = false, inFraction = false, grouped = false;
    int sinceGroup = 0; // digits since the last group separator (or the start)
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (c.isDigit()) {
            ascii += static_cast<char>('0' + c.digitValue());
            anyDigit = true;
            ++sinceGroup;
            continue;
        }
        if (inFraction)
            return refuse(why);
        const bool isDecimal =
            QStringView(s).mid(i).startsWith(decimal) || (c == u'.' && pointIsDecimal);
        if (isDecimal) {
            // The group before the point must be whole: "12,50" in en_US is not 1250.
            if (grouped && sinceGroup != 3)
                return refuse(why);
            inFraction = true;
            ascii += '.';
            i += (c == u'.' && decimal != u".") ? 0 : decimal.size() - 1;
            continue;
        }
        qsizetype sepLength = 0;
        if (!group.isEmpty() && QStringView(s).mid(i).startsWith(group))
            sepLength = group.size();
        else if (groupIsBlank && c.isSpace())
            sepLength = 1;
        // Between digits only; inner groups of two (Indian) or three.
        if (sepLength == 0 || sinceGroup == 0 || i + sepLength >= s.size() ||
            !s.at(i + sepLength).isDigit() || (grouped && sinceGroup != 2 && sinceGroup != 3))
            return refuse(why);
        grouped = true;
        sinceGroup = 0;
        i += sepLength - 1;
    }
    if (!anyDigit || (grouped && !inFraction && sinceGroup != 3))
        return refuse(why);
    return Money::tryParse(std::string_view(ascii), mode, why);
}

} // namespace kvo::admin
