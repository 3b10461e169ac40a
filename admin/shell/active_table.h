#pragma once
// The active call table as statements may name it. Its name comes from a hand-editable file,
// so it is checked before it reaches any statement.
#include <QString>

namespace kvo::admin {

// The active table's name (upper case) when it is a plain name of an existing call table.
// Otherwise the refusal is logged and shown like a failed statement, and "" is returned.
QString activeTableForStatement();

} // namespace kvo::admin
