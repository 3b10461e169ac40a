#pragma once
// Roles and rights of one office on a PostgreSQL server, as statements a superuser (or a role
// with CREATEROLE that may create schemas) runs: an administrator role that reads and writes
// the office's tables and, through the company role, the shared ones; a capture role that may
// only insert into the office's call tables and error journal. Every statement can run again
// without harm. Names are plain (checked): schemas and roles in lower case.
#include <string>
#include <vector>

namespace kvo {

struct OfficeRoles {
    std::string office;      // as written ("A"); its schema is the name in lower case
    std::string shared;      // "" : the office keeps the company's tables itself
    std::string adminRole;   // default kvo_admin_<office>
    std::string captureRole; // default kvo_capture_<office>
    std::string companyRole = "kvo_company"; // every office's administrator is a member
};

// The roles of an office with the default role names for those left empty. Throws
// std::runtime_error for a name that is not plain.
OfficeRoles officeRoles(const std::string &office, const std::string &shared,
                        const std::string &adminRole = {}, const std::string &captureRole = {});

// Before the tables are made: the roles (LOGIN, no password: set one with \password), the
// schemas, the rights on them and on the shared tables an administrator makes later.
std::vector<std::string> rolesStatements(const OfficeRoles &r);
// Once the tables exist: the rights on them.
std::vector<std::string> tableRightsStatements(const OfficeRoles &r);
// The schemas an office needs (CREATE SCHEMA IF NOT EXISTS).
std::vector<std::string> schemaStatements(const std::string &office, const std::string &shared);

// Runs the statements one by one on the server. Throws std::runtime_error with the statement
// that failed and the server's message (never a password of the connection).
void runOnServer(const std::string &connection, const std::vector<std::string> &statements);

} // namespace kvo
