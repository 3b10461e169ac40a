#pragma once
// The error journal's list, as its window and the report tool read it.
#include <QStringList>

namespace kvo::admin::journal {

inline QStringList listStatement() {
    return {QStringLiteral("SELECT AVT, SREAD FROM BUFFER"), QStringLiteral("ORDER BY AVT")};
}

} // namespace kvo::admin::journal
