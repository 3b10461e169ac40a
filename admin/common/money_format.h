#pragma once
// Money as the user sees and types it: regional decimal and group separators and the regional
// currency pattern (symbol, its place, the sign's place) from a QLocale; the default QLocale
// when none is given.
//
// Contract: digits come from the integer count, never from a double; QLocale provides only
// separators, grouping and the pattern. Display rounds halves to even. Formatting never fails
// (decimals are clamped to 0..4); reading reports failure through std::nullopt.
#include <QLocale>
#include <QString>

#include <optional>

// Core (no Qt)
#include "money.h"

namespace kvo::admin {

// "4 319,95" in ru_RU (group separator U+00A0), "-2,02" for a negative amount.
QString formatAmount(Money amount, int decimals = 2, const QLocale &locale = QLocale());

// "4 319,95 ₽" in ru_RU (U+00A0 before the sign); "($4,319.95)" in en_US: the locale's own
// placement of the symbol and of the sign.
QString formatCurrency(Money amount, int decimals = 2, const QLocale &locale = QLocale());

// Reads an edit box: "12,50", "1 234,5", "-3", "12.50" (a point is taken as the decimal
// separator too, unless the locale groups with points), optionally with the locale's currency
// symbol before or after. Group separators may stand only between digits of the whole part;
// any blank counts as one when the locale groups with a space. Digits beyond the fourth
// decimal are rounded by `mode`. Empty or blank text is not an amount. The reason for a
// refusal goes to *why when given.
std::optional<Money> parseAmount(const QString &text, const QLocale &locale = QLocale(),
                                 Rounding mode = Rounding::HalfEven,
                                 MoneyParseError *why = nullptr);

} // namespace kvo::admin
