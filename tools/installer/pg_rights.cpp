#include "pg_rights.h"

#include "database.h"
#include "secret_text.h"
#include "text_util.h"

#include <libpq-fe.h>

#include <stdexcept>

namespace kvo {
namespace {

std::string plain(const std::string &name, const char *what) {
    try {
        return lowerAscii(checkedOfficeName(name, what));
    } catch (const DbError &e) {
        throw std::runtime_error(e.what());
    }
}

std::string q(const std::string &name) {
    return "\"" + name + "\"";
}

// CREATE ROLE has no IF NOT EXISTS.
std::string createRole(const std::string &role, const char *options) {
    return "DO $$BEGIN CREATE ROLE " + q(role) + " " + options +
           "; EXCEPTION WHEN duplicate_object THEN NULL; END$$";
}

} // namespace

OfficeRoles officeRoles(const std::string &office, const std::string &shared,
                        const std::string &adminRole, const std::string &captureRole) {
    OfficeRoles r;
    plain(office, "--office");
    r.office = office;
    if (!shared.empty())
        r.shared = plain(shared, "--shared");
    const std::string schema = lowerAscii(office);
    r.adminRole = plain(adminRole.empty() ? "kvo_admin_" + schema : adminRole, "--admin-role");
    r.captureRole =
        plain(captureRole.empty() ? "kvo_capture_" + schema : captureRole, "--capture-role");
    if (r.adminRole == r.captureRole)
        throw std::runtime_error("The administrator and the capture need roles of their own");
    return r;
}

std::vector<std::string> schemaStatements(const std::string &office, const std::string &shared) {
    std::vector<std::string> out;
    // Not CREATE SCHEMA IF NOT EXISTS: that wants the right to create schemas even when there
    // is one, which an office's administrator lacks.
    for (const std::string &s : {office, shared})
        if (!s.empty())
            out.push_back("DO $$BEGIN IF NOT EXISTS (SELECT 1 FROM pg_namespace WHERE nspname = '" +
                          lowerAscii(s) + "') THEN CREATE SCHEMA " + q(lowerAscii(s)) +
                          "; END IF; END$$");
    return out;
}

std::vector<std::string> rolesStatements(const OfficeRoles &r) {
    const std::string o = q(lowerAscii(r.office)), adm = q(r.adminRole), cap = q(r.captureRole);
    std::vector<std::string> out = {createRole(r.adminRole, "LOGIN"),
                                    createRole(r.captureRole, "LOGIN")};
    for (const auto &s : schemaStatements(r.office, r.shared))
        out.push_back(s);
    out.push_back("GRANT USAGE, CREATE ON SCHEMA " + o + " TO " + adm);
    out.push_back("GRANT USAGE ON SCHEMA " + o + " TO " + cap);
    // No rights on the office's tables made later: a new call table takes those of DIAL when
    // the engine makes it, and nothing else is the capture's business.
    if (!r.shared.empty()) {
        const std::string s = q(r.shared), company = q(r.companyRole);
        out.push_back(createRole(r.companyRole, "NOLOGIN"));
        out.push_back("GRANT USAGE, CREATE ON SCHEMA " + s + " TO " + company);
        out.push_back("GRANT " + company + " TO " + adm);
        // The engine's types live there: the capture's tables use them.
        out.push_back("GRANT USAGE ON SCHEMA " + s + " TO " + cap);
        // Whichever office's administrator makes a shared table, every office may edit it.
        out.push_back("ALTER DEFAULT PRIVILEGES FOR ROLE " + adm + " IN SCHEMA " + s +
                      " GRANT SELECT, INSERT, UPDATE, DELETE ON TABLES TO " + company);
        out.push_back("ALTER DEFAULT PRIVILEGES FOR ROLE " + adm + " IN SCHEMA " + s +
                      " GRANT USAGE, SELECT, UPDATE ON SEQUENCES TO " + company);
    }
    return out;
}

std::vector<std::string> tableRightsStatements(const OfficeRoles &r) {
    const std::string schema = lowerAscii(r.office);
    const std::string o = q(schema), adm = q(r.adminRole), cap = q(r.captureRole);
    std::vector<std::string> out = {
        "GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + o + " TO " + adm,
        "GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA " + o + " TO " + adm,
        // The capture: inserts into the call tables and the journal, nothing else (the tables
        // beside a call table, "dial$...", are kept by its triggers, which run with their
        // owner's rights).
        "DO $$DECLARE t text; BEGIN FOR t IN SELECT tablename FROM pg_tables WHERE schemaname = "
        "'" +
            schema +
            "' AND (tablename LIKE 'dial%' OR tablename = 'buffer') AND position('$' in "
            "tablename) = 0 LOOP EXECUTE format('GRANT INSERT ON %I.%I TO " +
            cap + "', '" + schema + "', t); END LOOP; END$$",
        "GRANT USAGE ON ALL SEQUENCES IN SCHEMA " + o + " TO " + cap};
    if (!r.shared.empty()) {
        const std::string s = q(r.shared), company = q(r.companyRole);
        out.push_back("GRANT SELECT, INSERT, UPDATE, DELETE ON ALL TABLES IN SCHEMA " + s + " TO " +
                      company);
        out.push_back("GRANT USAGE, SELECT, UPDATE ON ALL SEQUENCES IN SCHEMA " + s + " TO " +
                      company);
    }
    return out;
}

void runOnServer(const std::string &connection, const std::vector<std::string> &statements) {
    const char *keys[] = {"dbname", "client_encoding", "fallback_application_name", nullptr};
    const char *values[] = {connection.c_str(), "UTF8", "kvo-install", nullptr};
    PGconn *c = PQconnectdbParams(keys, values, 1);
    struct Finish {
        PGconn *c;
        ~Finish() { PQfinish(c); }
    } finish{c};
    if (!c || PQstatus(c) != CONNECTION_OK)
        throw std::runtime_error("PostgreSQL: " +
                                 maskSecrets(c ? PQerrorMessage(c) : "no memory", connection));
    for (const auto &statement : statements) {
        PGresult *r = PQexec(c, statement.c_str());
        const bool ok = PQresultStatus(r) == PGRES_COMMAND_OK;
        const std::string error = ok ? "" : trimControls(PQresultErrorMessage(r));
        PQclear(r);
        if (!ok)
            throw std::runtime_error(statement + ": " + maskSecrets(error, connection));
    }
}

} // namespace kvo
