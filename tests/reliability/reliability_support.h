#pragma once
// Helpers shared by the reliability tests.

#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

namespace zrel {

// Secrets that must never be in a driver log: the password, and every access token or session
// id of kyvo-local (64 hexadecimal characters). Returns a description of the first leak, or
// the empty text.
std::string find_secret(const std::string &log, const std::vector<std::string> &passwords);

// The SQLSTATEs of every diagnostic record of a handle.
std::vector<std::string> sqlstates(SQLSMALLINT type, SQLHANDLE handle);

// Reads the whole of a text file.
std::string read_file(const std::string &path);

// "SELECT ..." over a table "nums" of 1..n with n rows: (id, id * 3, 'row-<id>').
std::string nums_seed_sql(int n);

}  // namespace zrel
