#pragma once
// The PostgreSQL half of the tests: the throw-away cluster the CTest fixture starts is named by
// KVO_TEST_PG (a libpq connection string); every program directory gets a schema of its own in
// it. Without a server the tests skip and say why, never silently.
#include "database.h"

#include <libpq-fe.h>

#include <atomic>
#include <fstream>
#include <gtest/gtest.h>
#include <ostream>
#include <random>
#include <string>
#include <unistd.h>

namespace kvo_test {

inline std::string pgServer() {
    const char *c = std::getenv("KVO_TEST_PG");
    return c ? c : "";
}

// A fresh schema on the test server; "" with reason set when there is no server.
inline std::string freshPgSchema(std::string &reason) {
    const std::string server = pgServer();
    if (server.empty()) {
        reason = "KVO_TEST_PG is not set (ctest sets it when the PostgreSQL cluster fixture "
                 "runs; tests/pg_cluster.sh starts one by hand)";
        return {};
    }
    PGconn *c = PQconnectdb(server.c_str());
    if (PQstatus(c) != CONNECTION_OK) {
        reason = "no PostgreSQL server at \"" + server + "\": " + PQerrorMessage(c);
        PQfinish(c);
        return {};
    }
    static std::atomic<int> n{0};
    std::random_device rd;
    const std::string schema = "t" + std::to_string(::getpid()) + "_" + std::to_string(++n) + "_" +
                               std::to_string(rd() % 100000);
    PGresult *r = PQexec(c, ("CREATE SCHEMA " + schema).c_str());
    const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
    if (!ok)
        reason = std::string("cannot make a schema: ") + PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return ok ? server + " options=-csearch_path=" + schema : std::string();
}

// Writes [Database] into the program directory's Kvo_main.ini (kept otherwise).
inline void writeDatabaseSection(const std::string &programDir, const std::string &connection) {
    std::ofstream(programDir + "Kvo_main.ini", std::ios::app)
        << "\r\n[Database]\r\nengine=postgresql\r\nconnection=" << connection << "\r\n";
}

inline const char *engineName(kvo::Engine e) {
    return e == kvo::Engine::Postgresql ? "PostgreSQL" : "SQLite";
}

struct EngineName {
    std::string operator()(const ::testing::TestParamInfo<kvo::Engine> &i) const {
        return engineName(i.param);
    }
};

} // namespace kvo_test

namespace kvo {
// GoogleTest labels a case by its parameter: by name, not by the enum's bytes, so the listed
// test names read alike in every build.
inline void PrintTo(Engine e, std::ostream *os) {
    *os << kvo_test::engineName(e);
}
} // namespace kvo

// Makes the program directory use a fresh PostgreSQL schema, or skips the test saying why.
#define KVO_USE_POSTGRESQL(programDir)                                                             \
    do {                                                                                           \
        std::string kvo_reason_;                                                                   \
        const std::string kvo_conn_ = kvo_test::freshPgSchema(kvo_reason_);                        \
        if (kvo_conn_.empty())                                                                     \
            GTEST_SKIP() << "PostgreSQL half skipped: " << kvo_reason_;                            \
        kvo_test::writeDatabaseSection(programDir, kvo_conn_);                                     \
    } while (0)
