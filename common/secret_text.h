#pragma once
// Passwords kept out of what the programs print and log. A PostgreSQL connection string may
// carry one (libpq's key=value form or a URI), and so may a message that quotes the string or
// a piece of it; every message and log line that can show a connection string goes through
// maskSecrets first. Plain text in, plain text out: nothing here fails.
#include <string>
#include <string_view>
#include <vector>

namespace kvo {

// What a masked password reads as.
inline constexpr std::string_view kMaskedSecret = "***";

// The text with every password it shows replaced by kMaskedSecret: the value of a password
// keyword in key=value form ("password=secret", "password = 'a b'", blanks around "=" as libpq
// allows them), in a URI's query ("?password=secret&..."), and the password of a URI's
// user part ("postgresql://user:secret@host"). The keyword matches in any letter case; all
// other text stays as it was.
std::string maskSecrets(std::string_view text);

// The same, and besides every occurrence of a password the connection string carries, in any
// form the text may show it (as written, unquoted, percent-decoded, or the words of a value
// that libpq could not read, which its messages quote).
std::string maskSecrets(std::string_view text, std::string_view connection);

// The passwords a connection string carries, each in the forms maskSecrets looks for.
std::vector<std::string> passwordsIn(std::string_view connection);

// Whether a connection string carries a password of its own (a non-empty one).
bool holdsPassword(std::string_view connection);

// One warning line on stderr per process (also across loads of the capture library, through
// the environment variable KVO_PASSWORD_WARNED), the first time settings are read whose connection
// carries a password: it names the program, says the file is readable by whoever may read the
// file, and names what to use instead (~/.pgpass of mode 0600, passfile=, PGPASSWORD).
void warnPasswordInSettings(std::string_view file);

} // namespace kvo
