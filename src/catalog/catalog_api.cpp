// The catalog functions: each builds its SQL text (catalog_sql.h) and runs it on the statement
// (catalog_exec.h). SQLSpecialColumnsW and SQLProcedureColumnsW answer empty results.

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include "catalog/catalog_exec.h"
#include "catalog/catalog_sql.h"
#include "driver/const_names.h"
#include "driver/entry_frame.h"
#include "statement/statement.h"

using namespace zodbc;

namespace {

// Handles are logged with %lx, which takes an unsigned long, so the pointer is converted here once
// for all callers. The cast compiles only where unsigned long can hold a pointer, as on LP64
// systems.
unsigned long handle_value(SQLHSTMT h) {
  return reinterpret_cast<unsigned long>(h);
}

// The frame of a catalog function. The names are converted first (the conversion touches no
// handle, so it needs no lock); the converted names go into the entry and exit lines, which
// `entry` writes through catalog_frame, which takes the statement's call lock.
template <typename Entry>
SQLRETURN with_names(std::initializer_list<CatalogArgs::Name> names, Entry &&entry) noexcept {
  // The function is noexcept, so an exception leaving it would end the application's process
  // through std::terminate. The catch turns anything that gets past the inner frame into a return
  // code.
  try {
    // The constructor stores a failed name conversion instead of throwing it, so the entry still
    // runs and can report it on the statement. args must live until entry returns: the pointers
    // from a.log() point into its strings, and the log lines use them.
    const CatalogArgs args(names);
    return entry(args);
  } catch (...) {
    // No Statement is known at this level, so this path returns the code without adding a
    // diagnostic record.
    return SQL_ERROR;
  }
}

// Runs build on the Statement behind the handle, inside handle_entry. args_fmt must begin with the
// conversion for the handle, followed by one conversion for each of log_args in the same order,
// because handle_value(handle) is put in front of them. The strings in log_args are passed as bare
// pointers, so they rely on args outliving the call.
template <typename Build, typename... LogArgs>
SQLRETURN catalog_frame(SQLHSTMT handle, const char *function, const char *args_fmt,
                        const CatalogArgs &args, Build &&build, LogArgs... log_args) {
  return handle_entry<Statement>(
      handle, {function, args_fmt, ExitStyle::kNumericRc},
      [&](Statement &s) -> SQLRETURN {
        // This must come before build. A name that failed to convert is stored as absent, and an
        // absent name restricts nothing, so going on would run a wider query than the one asked
        // for. With NameLength3 = -5 in SQLTablesW, for example, a[2] is empty and the exception
        // rethrown here stops the call before any SQL is built.
        args.check();
        return build(s);
      },
      handle_value(handle), log_args...);
}

}  // namespace

// The one function here that passes the catalog name, a[0], on to its SQL text. The others that
// convert a catalog name only check and log it.
extern "C" SQLRETURN SQL_API SQLTablesW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                        SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                        SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                        SQLSMALLINT NameLength3, SQLWCHAR *TableType,
                                        SQLSMALLINT NameLength4) {
  return with_names(
      {{CatalogName, NameLength1},
       {SchemaName, NameLength2},
       {TableName, NameLength3},
       {TableType, NameLength4}},
      [&](const CatalogArgs &a) {
        // Written before catalog_frame is entered, hence before the statement's lock is taken. The
        // lengths are resolved for reading: the name "abc" with SQL_NTS shows as 3, while a null
        // name with SQL_NTS shows as -3, and an invalid length appears as the application gave it.
        LOG("NameLengths: %d, %d, %d, %d", resolve_name_length(CatalogName, NameLength1),
            resolve_name_length(SchemaName, NameLength2),
            resolve_name_length(TableName, NameLength3),
            resolve_name_length(TableType, NameLength4));
        return catalog_frame(
            StatementHandle, "SQLTablesW", "%lx, %s, %s, %s, %s", a,
            [&](Statement &s) {
              // The attribute belongs to the connection, which is reached through the statement,
              // so it is read inside the frame. True selects " = " and false selects " LIKE " for
              // comparing names; the second argument asks for a log line with that choice.
              const bool id = catalog_metadata_id(s, true);
              return run_catalog_sql(s, tables_sql(a[0], a[1], a[2], a[3], id), kTablesLayout);
            },
            a.log(0), a.log(1), a.log(2), a.log(3));
      });
}

// The indexes follow the order of the list given to with_names: a[1] is the schema, a[2] the table
// and a[3] the column. The catalog name a[0] is converted, checked and logged but takes no part in
// the query.
extern "C" SQLRETURN SQL_API SQLColumnsW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                         SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                         SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                         SQLSMALLINT NameLength3, SQLWCHAR *ColumnName,
                                         SQLSMALLINT NameLength4) {
  return with_names({{CatalogName, NameLength1},
                     {SchemaName, NameLength2},
                     {TableName, NameLength3},
                     {ColumnName, NameLength4}},
                    [&](const CatalogArgs &a) {
                      return catalog_frame(
                          StatementHandle, "SQLColumnsW", "%lx, %s, %s, %s, %s", a,
                          [&](Statement &s) {
                            const bool id = catalog_metadata_id(s, true);
                            // run_columns_sql supplies kColumnsLayout itself, so no layout is
                            // passed. It differs from run_catalog_sql only when the prepare fails:
                            // the statement's records are then replaced by one general error,
                            // while the prepare's return code is still handed back.
                            return run_columns_sql(s, columns_sql(a[1], a[2], a[3], id));
                          },
                          a.log(0), a.log(1), a.log(2), a.log(3));
                    });
}

// SQL_ATTR_METADATA_ID is not consulted here, and primary_keys_sql receives just the schema and
// table names.
extern "C" SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                             SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                             SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                             SQLSMALLINT NameLength3) {
  return with_names(
      {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}},
      [&](const CatalogArgs &a) {
        return catalog_frame(
            StatementHandle, "SQLPrimaryKeysW", "%lx, %s, %s, %s", a,
            [&](Statement &s) {
              return run_catalog_sql(s, primary_keys_sql(a[1], a[2]), kPrimaryKeysLayout);
            },
            a.log(0), a.log(1), a.log(2));
      });
}

// Six names fill CatalogArgs completely; its add() asserts that there is no seventh. Indexes 0 to
// 2 hold the primary key side and 3 to 5 the foreign key side.
extern "C" SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR *PKCatalogName,
                                             SQLSMALLINT NameLength1, SQLWCHAR *PKSchemaName,
                                             SQLSMALLINT NameLength2, SQLWCHAR *PKTableName,
                                             SQLSMALLINT NameLength3, SQLWCHAR *FKCatalogName,
                                             SQLSMALLINT NameLength4, SQLWCHAR *FKSchemaName,
                                             SQLSMALLINT NameLength5, SQLWCHAR *FKTableName,
                                             SQLSMALLINT NameLength6) {
  return with_names({{PKCatalogName, NameLength1},
                     {PKSchemaName, NameLength2},
                     {PKTableName, NameLength3},
                     {FKCatalogName, NameLength4},
                     {FKSchemaName, NameLength5},
                     {FKTableName, NameLength6}},
                    [&](const CatalogArgs &a) {
                      return catalog_frame(
                          StatementHandle, "SQLForeignKeysW", "%lx, %s, %s, %s, %s, %s, %s", a,
                          [&](Statement &s) {
                            // Schema and table of the primary key side are a[1] and a[2], those of
                            // the foreign key side a[4] and a[5]. Swapping the pairs would still
                            // compile, since all four have the same type, but would reverse the
                            // direction of the lookup.
                            return run_catalog_sql(s, foreign_keys_sql(a[1], a[2], a[4], a[5]),
                                                   kForeignKeysLayout);
                          },
                          a.log(0), a.log(1), a.log(2), a.log(3), a.log(4), a.log(5));
                    });
}

extern "C" SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                            SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                            SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                            SQLSMALLINT NameLength3, SQLUSMALLINT Unique,
                                            SQLUSMALLINT Reserved) {
  return with_names(
      {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}},
      [&](const CatalogArgs &a) {
        // Unique and Reserved go to the log line, while the query is built from the schema and
        // table names alone. They are widened to unsigned because a 16-bit value passed through
        // variable arguments would arrive as int, and the format says %u.
        return catalog_frame(
            StatementHandle, "SQLStatisticsW", "%lx, %s, %s, %s, %u, %u", a,
            [&](Statement &s) {
              return run_catalog_sql(s, statistics_sql(a[1], a[2]), kStatisticsLayout);
            },
            a.log(0), a.log(1), a.log(2), static_cast<unsigned>(Unique),
            static_cast<unsigned>(Reserved));
      });
}

extern "C" SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                                 SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                                 SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                                 SQLSMALLINT NameLength3) {
  return with_names(
      {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {TableName, NameLength3}},
      [&](const CatalogArgs &a) {
        return catalog_frame(
            StatementHandle, "SQLTablePrivilegesW", "%lx, %s, %s, %s", a,
            [&](Statement &s) {
              // The attribute still decides how names are compared; false only leaves out the
              // separate log line that SQLTablesW and SQLColumnsW write.
              const bool id = catalog_metadata_id(s, false);
              return run_catalog_sql(s, table_privileges_sql(a[1], a[2], id),
                                     kTablePrivilegesLayout);
            },
            a.log(0), a.log(1), a.log(2));
      });
}

// Takes the same four names as SQLColumnsW, but goes through run_catalog_sql, so a failed prepare
// keeps the records that the prepare left on the statement.
extern "C" SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                                  SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                                  SQLSMALLINT NameLength2, SQLWCHAR *TableName,
                                                  SQLSMALLINT NameLength3, SQLWCHAR *ColumnName,
                                                  SQLSMALLINT NameLength4) {
  return with_names({{CatalogName, NameLength1},
                     {SchemaName, NameLength2},
                     {TableName, NameLength3},
                     {ColumnName, NameLength4}},
                    [&](const CatalogArgs &a) {
                      return catalog_frame(
                          StatementHandle, "SQLColumnPrivilegesW", "%lx, %s, %s, %s, %s", a,
                          [&](Statement &s) {
                            const bool id = catalog_metadata_id(s, false);
                            return run_catalog_sql(s, column_privileges_sql(a[1], a[2], a[3], id),
                                                   kColumnPrivilegesLayout);
                          },
                          a.log(0), a.log(1), a.log(2), a.log(3));
                    });
}

// procedures_sql takes no arguments, so the names do not narrow the result. They are still
// converted and checked: a length such as -5 fails the call before anything is prepared.
extern "C" SQLRETURN SQL_API SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR *CatalogName,
                                            SQLSMALLINT NameLength1, SQLWCHAR *SchemaName,
                                            SQLSMALLINT NameLength2, SQLWCHAR *ProcName,
                                            SQLSMALLINT NameLength3) {
  return with_names(
      {{CatalogName, NameLength1}, {SchemaName, NameLength2}, {ProcName, NameLength3}},
      [&](const CatalogArgs &a) {
        return catalog_frame(
            StatementHandle, "SQLProceduresW", "%lx, %s, %s, %s", a,
            [&](Statement &s) { return run_catalog_sql(s, procedures_sql(), kProceduresLayout); },
            a.log(0), a.log(1), a.log(2));
      });
}

// There are no names to convert, so the function enters handle_entry directly, without with_names
// or catalog_frame.
extern "C" SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLGetTypeInfoW", "%lx, %s (%d)", ExitStyle::kNumericRc},
      [&](Statement &s) {
        // The ODBC version is found through the statement's connection and that connection's
        // environment, which is why it is read inside the frame. If either is absent, the
        // application counts as not being ODBC 2.
        return run_catalog_sql(s, type_info_sql(DataType, catalog_odbc2_application(s)),
                               kTypeInfoLayout);
      },
      handle_value(StatementHandle), sqltype_to_str(DataType), static_cast<int>(DataType));
}

// The name parameters are left unnamed and never converted, so their lengths and text cannot fail
// the call. The "..." in the format is literal text standing for them in the log. The layout is
// still passed, so that an empty result describes its columns.
extern "C" SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT StatementHandle,
                                                SQLUSMALLINT IdentifierType, SQLWCHAR *,
                                                SQLSMALLINT, SQLWCHAR *, SQLSMALLINT, SQLWCHAR *,
                                                SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLSpecialColumnsW", "%lx, %u, ..."},
      [&](Statement &s) {
        return run_catalog_sql(s, special_columns_sql(), kSpecialColumnsLayout);
      },
      handle_value(StatementHandle), static_cast<unsigned>(IdentifierType));
}

// Only the handle is logged; the names and their lengths are ignored, as in SQLSpecialColumnsW.
extern "C" SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR *, SQLSMALLINT,
                                                  SQLWCHAR *, SQLSMALLINT, SQLWCHAR *, SQLSMALLINT,
                                                  SQLWCHAR *, SQLSMALLINT) {
  return handle_entry<Statement>(
      StatementHandle, {"SQLProcedureColumnsW", "%lx, ..."},
      [&](Statement &s) {
        return run_catalog_sql(s, procedure_columns_sql(), kProcedureColumnsLayout);
      },
      handle_value(StatementHandle));
}
