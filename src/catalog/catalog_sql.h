#pragma once
// The SQL text of each catalog function. The entry point converts its name arguments
// (catalog_arg), builds the text here and runs it on the statement like SQLExecDirectW does;
// the result columns are named by the aliases in the texts. Names are compared as given: " = "
// when the connection has SQL_ATTR_METADATA_ID set, " LIKE " otherwise.
//
// Application values reach the texts only through catalog_quote.h: as string literals
// (sql_literal) in conditions and as SHOW names (show_name).

#include <sqltypes.h>

#include <string>

#include "catalog/catalog_args.h"

namespace zodbc {

// " = " or " LIKE ".
const char *compare_text(bool metadata_id);

// SQLTablesW. The catalog "%" alone lists no catalogs, the schema "%" alone lists the schemas,
// the table type "%" alone lists the one table type; otherwise the tables, restricted by every
// name that is neither empty nor "%" and by the table type list.
std::string tables_sql(const CatalogArg &catalog, const CatalogArg &schema, const CatalogArg &table,
                       const CatalogArg &table_type, bool metadata_id);

// SQLColumnsW. A schema or table with '%', or no table, reads every table's columns and filters
// them; otherwise it reads the one table, its escapes removed. The catalog is not used.
std::string columns_sql(const CatalogArg &schema, const CatalogArg &table, const CatalogArg &column,
                        bool metadata_id);

// SQLPrimaryKeysW. The catalog is not used.
std::string primary_keys_sql(const CatalogArg &schema, const CatalogArg &table);

// SQLForeignKeysW: the keys of the primary-key table when it is given, restricted to the
// foreign-key table and schema when those are given. The catalogs are not used.
std::string foreign_keys_sql(const CatalogArg &pk_schema, const CatalogArg &pk_table,
                             const CatalogArg &fk_schema, const CatalogArg &fk_table);

// SQLStatisticsW. The catalog, Unique and Reserved are not used.
std::string statistics_sql(const CatalogArg &schema, const CatalogArg &table);

// SQLTablePrivilegesW: the privileges of the tables that match schema and table (patterns). The
// catalog is not used.
std::string table_privileges_sql(const CatalogArg &schema, const CatalogArg &table,
                                 bool metadata_id);

// SQLColumnPrivilegesW: the column privileges of the table, restricted to the schema and to the
// columns that match column (a pattern). The catalog is not used.
std::string column_privileges_sql(const CatalogArg &schema, const CatalogArg &table,
                                  const CatalogArg &column, bool metadata_id);

// SQLProceduresW: the result columns of SQLProcedures and no rows, whatever the arguments.
std::string procedures_sql();
// SQLSpecialColumns and SQLProcedureColumns: empty results with ODBC's columns.
std::string special_columns_sql();
std::string procedure_columns_sql();

// SQLGetTypeInfoW: the rows of the driver's type table (info/type_info.h) for data_type (the
// ODBC 2 datetime codes standing for their ODBC 3 codes), or every row for SQL_ALL_TYPES, as an
// inline table in the table's order. With odbc2 (an application of ODBC 2) DATA_TYPE holds the
// ODBC 2 datetime codes.
std::string type_info_sql(SQLSMALLINT data_type, bool odbc2);

}  // namespace zodbc
