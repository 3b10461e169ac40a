#pragma once
// Russian text rules for an SQLite connection. SQLite alone folds only ASCII ('ж' LIKE 'Ж' is
// false) and orders by bytes (every capital before every small letter, "Ё" before "А"); the
// administrator searches and sorts names, zones and addresses, so its connections get:
//   LIKE (2 and 3 arguments, ESCAPE) - ignores letter case in Cyrillic and Latin alike, one
//        code point per "_"; Ё and Е stay different letters, Ё and ё fold together.
//        NULL in any argument gives NULL. PRAGMA case_sensitive_like has no effect.
//   UPPER, LOWER - full Unicode case mapping with Russian rules.
//   COLLATE RU - Russian letter order: Cyrillic before Latin, Ё its own letter right after Е,
//        small before capital within the same word; digits keep their text order
//        ("10" < "9"). Only identical text compares equal.
// The SQL names LIKE, UPPER, LOWER and RU are used by statements as written and are frozen.
// Call tables and the journal keep SQLite's plain rules: install these on the administrator's
// connections only. Overriding LIKE costs SQLite's LIKE-to-index rewrite.
struct sqlite3;

namespace kvo {

class Database;

// Registers the rules above on the connection; they cover every database attached to it, now
// or later, and live as long as the connection. Installing twice is harmless.
// Also sets the connection's authorizer (one per connection) so that PRAGMA
// case_sensitive_like, which would put SQLite's ASCII LIKE back, does nothing.
// Throws DbError when ICU lacks the Russian collation data or SQLite refuses a registration
// (for instance a collation change while a statement of the connection is running).
void installRussianTextRules(sqlite3 *db);
// The same on the engine's connection, which then also sorts directory text by RU in every
// ORDER BY (call tables keep SQLite's order). Throws DbError as above.
void installRussianTextRules(Database &db);

} // namespace kvo
