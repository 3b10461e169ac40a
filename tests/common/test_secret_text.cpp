// Passwords masked in connection strings and in the messages that quote them: a plain table.
#include "secret_text.h"

#include <gtest/gtest.h>

using kvo::holdsPassword;
using kvo::maskSecrets;

namespace {

// One case: the input text and the exact text maskSecrets must return for it.
struct MaskCase {
    const char *text;
    const char *masked;
};

// clang-format off
const MaskCase kMaskCases[] = {
    {"host=db dbname=kvo user=kvo",                   "host=db dbname=kvo user=kvo"},
    {"host=db password=s3cret user=kvo",              "host=db password=*** user=kvo"},
    {"password=s3cret",                               "password=***"},
    {"host=db password = s3cret",                     "host=db password = ***"},
    {"host=db password= s3cret user=kvo",             "host=db password= *** user=kvo"},
    {"host=db PASSWORD=s3cret",                       "host=db PASSWORD=***"},
    {"host=db password='two words' user=kvo",         "host=db password=*** user=kvo"},
    {"host=db password='it\\'s' user=kvo",            "host=db password=*** user=kvo"},
    {"host=db password='never closed user=kvo",       "host=db password=***"},
    {"host=db password=",                             "host=db password="},
    {"passfile=/etc/kvo/pgpass host=db",              "passfile=/etc/kvo/pgpass host=db"},
    {"mypassword=keep host=db",                       "mypassword=keep host=db"},
    {"PGPASSWORD=s3cret kvo-sql",                     "PGPASSWORD=*** kvo-sql"},
    {"postgresql://kvo:s3cret@db/kvo",                "postgresql://kvo:***@db/kvo"},
    {"postgres://kvo:s3cret@db:5432/kvo",             "postgres://kvo:***@db:5432/kvo"},
    {"postgresql://kvo:p%40ss@db",                    "postgresql://kvo:***@db"},
    {"postgresql://kvo@db/kvo",                       "postgresql://kvo@db/kvo"},
    {"postgresql://db:5432/kvo",                      "postgresql://db:5432/kvo"},
    {"postgresql://db/kvo?user=kvo&password=s3cret",  "postgresql://db/kvo?user=kvo&password=***"},
    {"postgresql://db/kvo?password=s3cret&sslmode=require",
                                                      "postgresql://db/kvo?password=***&sslmode=require"},
    // libpq's own messages quote the string it refused.
    {"unexpected spaces found in \"postgresql://kvo:se cret@db\", use %20",
                                                      "unexpected spaces found in \"postgresql://kvo:***@db\", use %20"},
    {"Cannot make the tables in PostgreSQL (host=db password=s3cret): refused",
                                                      "Cannot make the tables in PostgreSQL (host=db password=*** refused"},
    {"password authentication failed for user \"kvo\"",
                                                      "password authentication failed for user \"kvo\""},
};
// clang-format on

TEST(SecretText, MasksEveryPasswordAndNothingElse) {
    // Whole strings are compared, so anything outside the password must survive byte for byte.
    // Only a key spelled exactly "password", in any case, is masked, never passfile or mypassword.
    // An empty value is left alone, and a quoted value is masked through its closing quote, or to
    // the end when the quote never closes. In a URI, the text between "user:" and "@" is masked,
    // and so is a password query parameter.
    for (const MaskCase &c : kMaskCases)
        EXPECT_EQ(maskSecrets(c.text), c.masked) << "text: " << c.text;
}

// A message that may repeat the connection's password in another form: unquoted, unescaped,
// percent-decoded, or only part of it.
struct EchoCase {
    const char *connection;
    const char *message; // as libpq might word it
    const char *secret;  // must not survive
};

// clang-format off
const EchoCase kEchoCases[] = {
    {"host=db password=two words user=kvo", "missing \"=\" after \"words\" in connection info string", "words"},
    {"host=db password='it\\'s' user=kvo",  "server said it's wrong: it's",                          "it's"},
    {"postgresql://kvo:p%40ss@db/kvo",      "no database for p@ss",                                   "p@ss"},
    {"postgresql://kvo:p%40ss@db/kvo",      "no database for p%40ss",                                 "p%40ss"},
    {"host=db password=s3cret",             "connection to server at \"db\" failed (s3cret)",         "s3cret"},
};
// clang-format on

TEST(SecretText, MasksWhatLibpqEchoesOfTheConnectionsPassword) {
    for (const EchoCase &c : kEchoCases) {
        // The two-argument form reads the password from the connection and masks it where the
        // message repeats it. Example: p%40ss in the URI must be caught both as "p@ss" and as
        // "p%40ss".
        const std::string masked = maskSecrets(c.message, c.connection);
        EXPECT_EQ(masked.find(c.secret), std::string::npos)
            << "connection: " << c.connection << "\nmasked: " << masked;
        // The message must also show the mask marker, so simply deleting the password would not
        // pass.
        EXPECT_NE(masked.find(kvo::kMaskedSecret), std::string::npos) << masked;
    }
    // A message that does not contain the password is returned unchanged, even though it shares
    // other words such as "db" with the connection.
    EXPECT_EQ(maskSecrets("host db not found", "host=db password=s3cret"), "host db not found");
}

// holdsPassword requires a non-empty password: an empty "password=" value, a passfile, or a URI
// user with no ":" all count as none. Spaces around "=" and a quoted value still count.
TEST(SecretText, TellsWhetherAConnectionHoldsAPassword) {
    // clang-format off
    const std::pair<const char *, bool> cases[] = {
        {"host=db dbname=kvo user=kvo",             false},
        {"host=db passfile=/etc/kvo/pgpass",        false},
        {"host=db password=",                       false},
        {"host=db password=x",                      true},
        {"host=db password = 'a b'",                true},
        {"postgresql://kvo@db/kvo",                 false},
        {"postgresql://kvo:x@db/kvo",               true},
        {"postgresql://db/kvo?password=x",          true},
    };
    // clang-format on
    for (const auto &[connection, holds] : cases)
        EXPECT_EQ(holdsPassword(connection), holds) << connection;
}

} // namespace
