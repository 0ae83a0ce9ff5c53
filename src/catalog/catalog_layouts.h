#pragma once
// The result columns of each catalog function as ODBC lists them: name, type (names are
// VARCHAR(128)) and whether the column may be NULL. The catalog functions describe their results
// with these, whatever types the service's metadata commands give the columns.

#include <json/value.h>

#include <cstddef>

namespace zodbc {

enum class CatalogColumnType { kText, kSmallint, kInteger };

struct CatalogColumn {
  const char *name;
  CatalogColumnType type;
  int size;  // characters, for text
  bool nullable;
};

struct CatalogLayout {
  const CatalogColumn *columns;
  std::size_t count;
};

extern const CatalogLayout kTablesLayout;
extern const CatalogLayout kColumnsLayout;
extern const CatalogLayout kPrimaryKeysLayout;
extern const CatalogLayout kForeignKeysLayout;
extern const CatalogLayout kStatisticsLayout;
extern const CatalogLayout kTablePrivilegesLayout;
extern const CatalogLayout kColumnPrivilegesLayout;
extern const CatalogLayout kProceduresLayout;
extern const CatalogLayout kProcedureColumnsLayout;
extern const CatalogLayout kSpecialColumnsLayout;
extern const CatalogLayout kTypeInfoLayout;

// The service's result schema with each column that the layout has at the same place (same
// name, compared without case) described as the layout says: its "dataType" and "nullable"
// replaced and the names of its origin dropped (the result is the driver's, not a table's).
// Other columns are left as the service described them.
Json::Value catalog_result_schema(const Json::Value &service_schema, const CatalogLayout &layout);

}  // namespace zodbc
