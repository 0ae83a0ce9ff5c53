/*
 * Answers catalog queries about schemas, tables, columns, keys, indexes, privileges and types
 * through read-only SQLite virtual tables. One generic module serves them all: a ShowDef pairs a
 * column list with a producer, and register_catalog registers each under its name. x_best_index
 * decides whether the two hidden arguments reach x_filter, x_filter runs the producer to fill the
 * cursor's rows, and x_next and x_column walk that finished list. Cells are matched to columns by
 * position alone, so a producer and its column list must be changed together.
 */
#include "catalog.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sql_rewrite.hpp"
#include "types.hpp"

namespace kyvo {
namespace {

// `kind` says which member counts: i for Int, s for Text, neither for Null. A default-made Cell is
// Null.
struct Cell {
  enum Kind { Null, Int, Text } kind = Null;
  int64_t i = 0;
  std::string s;
};
Cell null_cell() {
  return {};
}
Cell int_cell(int64_t v) {
  return {Cell::Int, v, {}};
}
// A negative number means that there is no value and becomes NULL; 0 is a real value and is kept.
Cell int_or_null(int v) {
  return v < 0 ? null_cell() : int_cell(v);
}
Cell text_cell(std::string v) {
  return {Cell::Text, 0, std::move(v)};
}
Cell text_or_null(const char *v) {
  return v ? text_cell(v) : null_cell();
}
using Row = std::vector<Cell>;

// Both names are ignored while `given` is false. When it is true, an empty table name matches
// every table, just as an empty schema matches every schema.
struct Filter {
  bool given = false;
  std::string schema;  // service name; empty: any
  std::string table;
};

using Producer = std::function<void(CatalogContext &, const Filter &, std::vector<Row> &)>;

struct ShowDef {
  const char *name;
  std::vector<const char *> columns;  // "name TYPE"
  Producer produce;
};

// RAII for statements run inside the producers.
struct Stmt {
  sqlite3_stmt *s = nullptr;
  // A failed prepare leaves `s` null; step then reports no row, so the caller sees an empty
  // result.
  Stmt(sqlite3 *db, const std::string &sql) {
    sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr);
  }
  ~Stmt() { sqlite3_finalize(s); }
  Stmt(const Stmt &) = delete;
  Stmt &operator=(const Stmt &) = delete;
  bool step() { return s && sqlite3_step(s) == SQLITE_ROW; }
  // Copies the text, because SQLite's pointer is good only until the next step or the finalize.
  // NULL reads as an empty string, so callers that need the difference ask is_null.
  std::string text(int c) const {
    auto p = sqlite3_column_text(s, c);
    return p ? reinterpret_cast<const char *>(p) : "";
  }
  bool is_null(int c) const { return sqlite3_column_type(s, c) == SQLITE_NULL; }
  int64_t integer(int c) const { return sqlite3_column_int64(s, c); }
  // Parameters count from 1, while the columns read by text and integer count from 0.
  // SQLITE_TRANSIENT makes SQLite take its own copy, so a temporary may be passed.
  void bind(int i, const std::string &v) {
    sqlite3_bind_text(s, i, v.c_str(), -1, SQLITE_TRANSIENT);
  }
};

// A schema name can't be bound as a parameter and has to go into the SQL text. Doubling an inner
// quote keeps it inside the identifier: a"b becomes "a""b".
std::string quote_ident(const std::string &s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out.push_back('"');
    out.push_back(c);
  }
  return out + "\"";
}

// Folds ASCII letters only. The sizes are compared first because sqlite3_stricmp stops at a NUL
// byte.
bool iequal(const std::string &a, const std::string &b) {
  return a.size() == b.size() && sqlite3_stricmp(a.c_str(), b.c_str()) == 0;
}

struct SchemaName {
  std::string sqlite;   // name SQLite knows it by
  std::string service;  // name clients know it by
};

// Lists the databases in SQLite's order and translates their names. With a default schema "app",
// main is listed as app, and a filter has to say app to find it.
std::vector<SchemaName> schemas(CatalogContext &ctx, const Filter &f) {
  std::vector<SchemaName> out;
  Stmt st(ctx.db, "SELECT name FROM pragma_database_list ORDER BY seq");
  while (st.step()) {
    std::string n = st.text(0);
    // The producers that list database objects get their schemas from here, so temporary tables
    // appear in none of them.
    if (n == "temp") continue;
    SchemaName s{n, n == "main" ? ctx.default_schema : n};
    if (f.given && !f.schema.empty() && !iequal(f.schema, s.service)) continue;
    out.push_back(std::move(s));
  }
  return out;
}

struct TableName {
  SchemaName schema;
  std::string name;
  std::string type;  // "table" or "view"
};

// Every database has its own sqlite_schema, hence one query per schema. The escaped underscore is
// matched literally: sqlite_sequence is hidden, a table called sqlitex is not.
std::vector<TableName> tables(CatalogContext &ctx, const Filter &f) {
  std::vector<TableName> out;
  for (auto &s : schemas(ctx, f)) {
    Stmt st(ctx.db, "SELECT name, type FROM " + quote_ident(s.sqlite) +
                        ".sqlite_schema WHERE type IN ('table', 'view') AND name NOT LIKE "
                        "'sqlite\\_%' ESCAPE '\\' ORDER BY name");
    while (st.step()) {
      std::string name = st.text(0);
      if (f.given && !f.table.empty() && !iequal(f.table, name)) continue;
      out.push_back({s, name, st.text(1)});
    }
  }
  return out;
}

// `pk` is the column's place in the primary key counting from 1, or 0 outside the key. `dflt` is
// the SQL text of the default and is unset when there is none.
struct ColumnMeta {
  int ordinal;
  std::string name;
  std::string decl;
  bool notnull;
  std::optional<std::string> dflt;
  int pk;
};

// Works for tables and views. SQLite's cid counts from 0 and `ordinal` from 1. The schema is bound
// as well, because several databases may hold a table of the same name.
std::vector<ColumnMeta> columns_of(CatalogContext &ctx, const TableName &t) {
  std::vector<ColumnMeta> out;
  Stmt st(ctx.db,
          "SELECT cid, name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1, ?2)");
  st.bind(1, t.name);
  st.bind(2, t.schema.sqlite);
  while (st.step()) {
    ColumnMeta c{static_cast<int>(st.integer(0)) + 1,
                 st.text(1),
                 st.text(2),
                 st.integer(3) != 0,
                 std::nullopt,
                 static_cast<int>(st.integer(5))};
    if (!st.is_null(4)) c.dflt = st.text(4);
    out.push_back(std::move(c));
  }
  // An INTEGER PRIMARY KEY is the rowid and can never hold NULL.
  int pk_count = 0;
  // The rowid rule holds for a key of one column only; an INTEGER column in a two-column key keeps
  // the nullability SQLite reports. The type must be exactly INTEGER in any case, as INT PRIMARY
  // KEY is not the rowid.
  for (auto &c : out) pk_count += c.pk > 0;
  for (auto &c : out)
    if (pk_count == 1 && c.pk == 1 && sqlite3_stricmp(c.decl.c_str(), "INTEGER") == 0)
      c.notnull = true;
  return out;
}

void produce_schemas(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  for (auto &s : schemas(ctx, f)) {
    rows.push_back({text_cell(s.service), text_cell(s.service),
                    text_cell(s.sqlite == "main" ? "default schema" : "")});
  }
}

void produce_tables(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  for (auto &t : tables(ctx, f)) {
    rows.push_back(
        {text_cell(t.schema.service), text_cell(t.name), text_cell(t.type), null_cell()});
  }
}

// Gives one row per column, views included, by mapping the declared type to a service type and
// that to its ODBC figures. Nullability appears twice, as 0 or 1 and as NO or YES, both from the
// notnull that columns_of has corrected.
void produce_columns(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  for (auto &t : tables(ctx, f)) {
    for (auto &c : columns_of(ctx, t)) {
      ServiceType st = map_declared_type(c.decl.c_str());
      if (st.name.empty()) st.name = "STRING";  // no declared type: any value, shown as text
      // Comes after the STRING fallback so that the figures are asked for the same type whose name
      // is reported.
      const OdbcColumnInfo o = odbc_info(st);
      rows.push_back(
          {text_cell(t.schema.service), text_cell(t.name), text_cell(c.name), text_cell(st.name),
           int_or_null(st.size), int_cell(o.data_type), text_cell(st.name), int_cell(o.column_size),
           int_cell(o.buffer_length), int_or_null(o.decimal_digits), int_or_null(o.radix),
           int_cell(c.notnull ? 0 : 1), null_cell(), c.dflt ? text_cell(*c.dflt) : null_cell(),
           int_cell(o.sql_data_type), int_or_null(o.datetime_sub), int_or_null(o.char_octet_length),
           int_cell(c.ordinal), text_cell(c.notnull ? "NO" : "YES")});
    }
  }
}

// The primary key's declared constraint name, else pk_<table>.
// The CREATE TABLE text of a table ("" when there is none).
std::string create_sql(CatalogContext &ctx, const SchemaName &schema, const std::string &table) {
  // NOCASE, because a foreign key may spell its parent's name in another case than the parent's
  // own declaration does. Views don't match and give "".
  Stmt st(ctx.db, "SELECT sql FROM " + quote_ident(schema.sqlite) +
                      ".sqlite_schema WHERE type = 'table' AND name = ?1 COLLATE NOCASE");
  st.bind(1, table);
  return st.step() ? st.text(0) : "";
}

std::string primary_key_name(CatalogContext &ctx, const SchemaName &schema,
                             const std::string &table) {
  const std::string declared = primary_key_constraint_name(create_sql(ctx, schema, table));
  return declared.empty() ? "pk_" + table : declared;
}

// The name of each foreign key of a table by SQLite's id, its declared constraint name or
// fk_<table>_<id>. SQLite numbers a table's foreign keys from the last declared.
std::vector<std::string> foreign_key_names(CatalogContext &ctx, const TableName &t) {
  std::vector<std::string> declared =
      foreign_key_constraint_names(create_sql(ctx, t.schema, t.name));
  Stmt count(ctx.db, "SELECT count(DISTINCT id) FROM pragma_foreign_key_list(?1, ?2)");
  count.bind(1, t.name);
  count.bind(2, t.schema.sqlite);
  const size_t n = count.step() ? static_cast<size_t>(count.integer(0)) : 0;
  std::vector<std::string> names(n);
  // With three keys declared as A, B, C, id 0 takes declared[2], which is C, and id 2 takes A. In
  // a table t, an unnamed key with id 1 becomes fk_t_1.
  for (size_t id = 0; id < n; ++id) {
    // Declared names are used only when the text shows as many keys as SQLite has.
    const std::string &d = declared.size() == n ? declared[n - 1 - id] : std::string();
    names[id] = d.empty() ? "fk_" + t.name + "_" + std::to_string(id) : d;
  }
  return names;
}

void produce_keys(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  for (auto &t : tables(ctx, f)) {
    if (t.type != "table") continue;
    auto cols = columns_of(ctx, t);
    // columns_of returns table order, but the rows should follow the key: PRIMARY KEY (b, a) gives
    // b, then a. Columns outside the key have pk 0, sort to the front and are skipped below.
    std::sort(cols.begin(), cols.end(), [](auto &a, auto &b) { return a.pk < b.pk; });
    const std::string name = primary_key_name(ctx, t.schema, t.name);
    for (auto &c : cols) {
      if (c.pk <= 0) continue;
      rows.push_back({text_cell(t.schema.service), text_cell(t.name), text_cell(c.name),
                      int_cell(c.pk), text_cell(name)});
    }
  }
}

// Turns SQLite's action text into the ODBC rule codes; text that matches none of the four
// comparisons gives 3.
int rule_code(const std::string &r) {
  if (iequal(r, "CASCADE")) return 0;
  if (iequal(r, "RESTRICT")) return 1;
  if (iequal(r, "SET NULL")) return 2;
  if (iequal(r, "SET DEFAULT")) return 4;
  return 3;  // NO ACTION
}

// SQLite lists foreign keys from the referencing side only, so each table is read as a possible
// child and its rows are then tested against the wanted parent.
void produce_foreign_keys(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  // The filter names the primary (referenced) table; every table may refer to it.
  Filter all;
  for (auto &t : tables(ctx, all)) {
    if (t.type != "table") continue;
    const std::vector<std::string> fk_names = foreign_key_names(ctx, t);
    Stmt st(ctx.db,
            "SELECT id, seq, \"table\", \"from\", \"to\", on_update, on_delete "
            "FROM pragma_foreign_key_list(?1, ?2) ORDER BY id, seq");
    st.bind(1, t.name);
    st.bind(2, t.schema.sqlite);
    while (st.step()) {
      const std::string parent = st.text(2);
      if (f.given) {
        if (!f.table.empty() && !iequal(parent, f.table)) continue;
        // A foreign key stays within one database in SQLite, so the child's schema is also the
        // parent's and fills both schema columns.
        if (!f.schema.empty() && !iequal(f.schema, t.schema.service)) continue;
      }
      std::string to = st.text(4);
      const int seq = static_cast<int>(st.integer(1));
      if (st.is_null(4)) {
        // No column named: the reference is to the parent's primary key, in order.
        TableName p{t.schema, parent, "table"};
        // seq counts from 0 and pk from 1, so seq 1 takes the parent column with pk 2. If the
        // parent has no such column, `to` stays empty.
        auto cols = columns_of(ctx, p);
        for (auto &c : cols)
          if (c.pk == seq + 1) to = c.name;
      }
      rows.push_back({text_cell(t.schema.service), text_cell(parent), text_cell(to),
                      text_cell(t.schema.service), text_cell(t.name), text_cell(st.text(3)),
                      int_cell(seq + 1), int_cell(rule_code(st.text(5))),
                      int_cell(rule_code(st.text(6))),
                      text_cell(static_cast<size_t>(st.integer(0)) < fk_names.size()
                                    ? fk_names[static_cast<size_t>(st.integer(0))]
                                    : "fk_" + t.name + "_" + std::to_string(st.integer(0))),
                      text_cell(primary_key_name(ctx, t.schema, parent)), int_cell(7)});
    }
  }
}

// Gives one row per indexed column. PRIMARY KEY and UNIQUE constraints show up through the indexes
// SQLite builds for them; an INTEGER PRIMARY KEY has no such index and adds no row.
void produce_statistics(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  for (auto &t : tables(ctx, f)) {
    if (t.type != "table") continue;
    Stmt il(ctx.db,
            "SELECT name, \"unique\", partial FROM pragma_index_list(?1, ?2) ORDER BY "
            "\"unique\" DESC, name");
    il.bind(1, t.name);
    il.bind(2, t.schema.sqlite);
    while (il.step()) {
      const std::string index = il.text(0);
      const bool unique = il.integer(1) != 0;
      // key = 1 leaves out the extra columns SQLite appends to an index to locate the table row.
      // An indexed expression has no column name, which becomes NULL below.
      Stmt ix(ctx.db,
              "SELECT seqno, name, \"desc\" FROM pragma_index_xinfo(?1, ?2) WHERE key = 1 "
              "ORDER BY seqno");
      ix.bind(1, index);
      ix.bind(2, t.schema.sqlite);
      while (ix.step()) {
        rows.push_back(
            {text_cell(t.schema.service), text_cell(t.name), int_cell(unique ? 0 : 1),
             text_cell(t.schema.service), text_cell(index), int_cell(3),
             int_cell(ix.integer(0) + 1), ix.is_null(1) ? null_cell() : text_cell(ix.text(1)),
             text_cell(ix.integer(2) ? "D" : "A"), null_cell(), null_cell(), null_cell()});
      }
    }
  }
}

// A filter that names a table gets one row per column and privilege; otherwise the rows are per
// table, with a NULL column name. Views are listed with SELECT only.
void produce_privileges(CatalogContext &ctx, const Filter &f, std::vector<Row> &rows) {
  // SQLite has no grants: every logged-in user may do everything to every table.
  static const char *const kTable[] = {"DELETE", "INSERT", "REFERENCES", "SELECT", "UPDATE"};
  // DELETE is absent because it acts on whole rows and has no column form.
  static const char *const kColumn[] = {"INSERT", "REFERENCES", "SELECT", "UPDATE"};
  for (auto &t : tables(ctx, f)) {
    const bool view = t.type == "view";
    if (f.given && !f.table.empty()) {
      for (auto &c : columns_of(ctx, t))
        for (const char *p : kColumn) {
          if (view && std::strcmp(p, "SELECT") != 0) continue;
          rows.push_back({text_cell(t.schema.service), text_cell(t.name), text_cell(c.name),
                          null_cell(), text_cell(ctx.user), text_cell("NO"), text_cell(p)});
        }
    } else {
      for (const char *p : kTable) {
        if (view && std::strcmp(p, "SELECT") != 0) continue;
        rows.push_back({text_cell(t.schema.service), text_cell(t.name), null_cell(), null_cell(),
                        text_cell(ctx.user), text_cell("NO"), text_cell(p)});
      }
    }
  }
}

// The list is the same for every database and user, so context and filter go unused. auto_unique
// is 0 for types with a radix and NULL for the rest.
void produce_types(CatalogContext &, const Filter &, std::vector<Row> &rows) {
  for (const TypeRow &t : service_type_rows()) {
    const bool numeric = t.radix > 0;
    rows.push_back({text_cell(t.type_name), int_cell(t.odbc_type), int_cell(t.column_size),
                    text_or_null(t.literal_prefix), text_or_null(t.literal_suffix),
                    text_or_null(t.create_params), int_cell(1), int_cell(t.case_sensitive),
                    int_cell(t.searchable), int_or_null(t.unsigned_attr), int_cell(0),
                    numeric ? int_cell(0) : null_cell(), text_cell(t.type_name),
                    int_or_null(t.min_scale), int_or_null(t.max_scale), int_or_null(t.datetime_sub),
                    int_or_null(t.radix), null_cell()});
  }
}

// Built on first use and not changed afterwards; the registered modules keep pointers to its
// elements, so it must not be resized.
const std::vector<ShowDef> &show_defs() {
  static const std::vector<ShowDef> defs = {
      {"kyvo_show_schemas", {"schema_name TEXT", "name TEXT", "description TEXT"}, produce_schemas},
      {"kyvo_show_tables",
       {"schema_name TEXT", "name TEXT", "type TEXT", "description TEXT"},
       produce_tables},
      {"kyvo_show_columns",
       {"schema_name TEXT", "table_name TEXT", "column_name TEXT", "type TEXT", "size INTEGER",
        "odbc_data_type SMALLINT", "odbc_type_name TEXT", "odbc_column_size INTEGER",
        "odbc_buffer_length INTEGER", "scale SMALLINT", "odbc_radix SMALLINT", "nullable SMALLINT",
        "description TEXT", "default_value TEXT", "odbc_sql_data_type SMALLINT",
        "odbc_sql_date_time_sub_type SMALLINT", "octet_length INTEGER", "ordinal INTEGER",
        "is_nullable TEXT"},
       produce_columns},
      {"kyvo_show_keys",
       {"schema_name TEXT", "table_name TEXT", "column_name TEXT", "ordinal SMALLINT", "name TEXT"},
       produce_keys},
      {"kyvo_show_foreign_keys",
       {"primary_schema_name TEXT", "primary_table_name TEXT", "primary_column_name TEXT",
        "foreign_schema_name TEXT", "foreign_table_name TEXT", "foreign_column_name TEXT",
        "ordinal SMALLINT", "update_rule SMALLINT", "delete_rule SMALLINT", "foreign_name TEXT",
        "primary_name TEXT", "deferrability SMALLINT"},
       produce_foreign_keys},
      {"kyvo_show_statistics",
       {"schema_name TEXT", "table_name TEXT", "non_unique SMALLINT", "index_qualifier TEXT",
        "index_name TEXT", "type SMALLINT", "ordinal SMALLINT", "column_name TEXT",
        "asc_or_desc TEXT", "cardinality INTEGER", "pages INTEGER", "filter_condition TEXT"},
       produce_statistics},
      {"kyvo_show_privileges",
       {"schema_name TEXT", "table_name TEXT", "column_name TEXT", "grantor TEXT", "grantee TEXT",
        "privilege TEXT", "type TEXT"},
       produce_privileges},
      {"kyvo_show_types",
       {"type_name TEXT", "odbc_sql_data_type SMALLINT", "odbc_column_size INTEGER",
        "literal_prefix TEXT", "literal_suffix TEXT", "create_parameters TEXT", "nullable SMALLINT",
        "case_sensitive SMALLINT", "searchable SMALLINT", "unsigned_attr SMALLINT",
        "scaled SMALLINT", "auto_unique SMALLINT", "localized_type_name TEXT",
        "minimum_scale SMALLINT", "maximum_scale SMALLINT", "odbc_sql_data_sub_type SMALLINT",
        "radix INTEGER", "interval_precision SMALLINT"},
       produce_types},
  };
  return defs;
}

// ---- the generic virtual table ----------------------------------------------------

struct ModuleAux {
  // Neither pointer is owned: `def` points into the static list of show_defs, `ctx` belongs to the
  // caller of register_catalog.
  const ShowDef *def;
  CatalogContext *ctx;
};

// `base` must stay the first member, since SQLite hands back its address and the callbacks cast
// that to VTab. `ncols` counts the visible columns, which also makes it the index of arg_schema.
struct VTab {
  sqlite3_vtab base{};
  ModuleAux *aux = nullptr;
  int ncols = 0;
};

// Holds the complete result of one scan. As in VTab, `base` has to come first for the casts.
struct VCursor {
  sqlite3_vtab_cursor base{};
  std::vector<Row> rows;
  size_t pos = 0;
};

// Declares the visible columns and then two hidden ones, which SQLite fills from call syntax:
// kyvo_show_keys('s', 't') sets arg_schema and arg_table. That table has 5 visible columns, so the
// hidden ones are columns 5 and 6.
int x_connect(sqlite3 *db, void *paux, int, const char *const *, sqlite3_vtab **out, char **) {
  auto aux = static_cast<ModuleAux *>(paux);
  std::string ddl = "CREATE TABLE x(";
  for (const char *c : aux->def->columns) ddl.append(c).append(", ");
  ddl.append("arg_schema HIDDEN, arg_table HIDDEN)");
  const int rc = sqlite3_declare_vtab(db, ddl.c_str());
  if (rc != SQLITE_OK) return rc;
  // Created only once the declaration has succeeded. release() passes ownership to SQLite, which
  // returns the object through x_disconnect.
  auto v = std::make_unique<VTab>();
  v->aux = aux;
  v->ncols = static_cast<int>(aux->def->columns.size());
  *out = &v.release()->base;
  return SQLITE_OK;
}

int x_disconnect(sqlite3_vtab *p) {
  delete reinterpret_cast<VTab *>(p);
  return SQLITE_OK;
}

// Chooses between two plans: idxNum 1 hands both arguments to x_filter, idxNum 0 produces the
// unfiltered list. The much lower cost steers SQLite to the first when both are offered.
int x_best_index(sqlite3_vtab *p, sqlite3_index_info *info) {
  auto v = reinterpret_cast<VTab *>(p);
  int schema_c = -1, table_c = -1;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto &c = info->aConstraint[i];
    if (c.op != SQLITE_INDEX_CONSTRAINT_EQ) continue;
    if (!c.usable) {
      // The value comes from a table that this join order reads later. Refusing the plan makes
      // SQLite look for an order in which the value is known first.
      if (c.iColumn >= v->ncols) return SQLITE_CONSTRAINT;  // wait for the argument
      continue;
    }
    if (c.iColumn == v->ncols) schema_c = i;
    if (c.iColumn == v->ncols + 1) table_c = i;
  }
  if (schema_c >= 0 && table_c >= 0) {
    // argvIndex counts from 1 and fixes the order in x_filter: schema in argv[0], table in
    // argv[1]. `omit` asks SQLite not to repeat the comparison, which would fail because x_column
    // returns NULL for the hidden columns.
    info->aConstraintUsage[schema_c].argvIndex = 1;
    info->aConstraintUsage[schema_c].omit = 1;
    info->aConstraintUsage[table_c].argvIndex = 2;
    info->aConstraintUsage[table_c].omit = 1;
    info->idxNum = 1;
    info->estimatedCost = 10;
  } else {
    info->idxNum = 0;
    info->estimatedCost = 1000;
  }
  return SQLITE_OK;
}

int x_open(sqlite3_vtab *, sqlite3_vtab_cursor **out) {
  *out = &(new VCursor)->base;
  return SQLITE_OK;
}

int x_close(sqlite3_vtab_cursor *c) {
  delete reinterpret_cast<VCursor *>(c);
  return SQLITE_OK;
}

// Starts a scan and runs the producer to its end. SQLite may call it again on the same cursor, for
// example once per outer row of a join, so rows and position are reset first.
int x_filter(sqlite3_vtab_cursor *pc, int idx, const char *, int argc, sqlite3_value **argv) {
  auto c = reinterpret_cast<VCursor *>(pc);
  auto v = reinterpret_cast<VTab *>(pc->pVtab);
  Filter f;
  if (idx == 1 && argc == 2) {
    // A NULL argument becomes an empty string and so matches everything.
    auto text = [](sqlite3_value *x) {
      auto p = sqlite3_value_text(x);
      return p ? std::string(reinterpret_cast<const char *>(p)) : std::string();
    };
    f.given = true;
    f.schema = text(argv[0]);
    f.table = text(argv[1]);
  }
  c->rows.clear();
  c->pos = 0;
  try {
    v->aux->def->produce(*v->aux->ctx, f, c->rows);
  } catch (const std::exception &e) {
    // An exception must not travel through SQLite's C code, so it ends here as an error message.
    // SQLite releases that message with sqlite3_free, hence sqlite3_mprintf; a message left from
    // before is freed first.
    sqlite3_free(v->base.zErrMsg);
    v->base.zErrMsg = sqlite3_mprintf("%s", e.what());
    return SQLITE_ERROR;
  }
  return SQLITE_OK;
}

int x_next(sqlite3_vtab_cursor *pc) {
  ++reinterpret_cast<VCursor *>(pc)->pos;
  return SQLITE_OK;
}

int x_eof(sqlite3_vtab_cursor *pc) {
  auto c = reinterpret_cast<VCursor *>(pc);
  // An empty result is at its end at once, as 0 >= 0, so x_column is not asked for a row.
  return c->pos >= c->rows.size();
}

int x_column(sqlite3_vtab_cursor *pc, sqlite3_context *ctx, int col) {
  auto c = reinterpret_cast<VCursor *>(pc);
  const Row &r = c->rows[c->pos];
  // The hidden arguments lie beyond the last cell of a row and end up here.
  if (col < 0 || static_cast<size_t>(col) >= r.size()) {
    sqlite3_result_null(ctx);
    return SQLITE_OK;
  }
  const Cell &v = r[col];
  switch (v.kind) {
    case Cell::Int:
      sqlite3_result_int64(ctx, v.i);
      break;
    case Cell::Text:
      // SQLite copies the text, because the row goes away with the next x_filter or x_close.
      sqlite3_result_text(ctx, v.s.c_str(), static_cast<int>(v.s.size()), SQLITE_TRANSIENT);
      break;
    default:
      sqlite3_result_null(ctx);
  }
  return SQLITE_OK;
}

// The list position is unique within one scan only; it does not identify an object from one query
// to the next.
int x_rowid(sqlite3_vtab_cursor *pc, sqlite3_int64 *rowid) {
  *rowid = static_cast<sqlite3_int64>(reinterpret_cast<VCursor *>(pc)->pos);
  return SQLITE_OK;
}

// Callbacks not set here stay null. Without xUpdate the tables are read-only, and xDestroy can
// share x_disconnect because nothing is stored that would need dropping.
sqlite3_module make_module() {
  sqlite3_module m{};
  m.iVersion = 0;
  m.xCreate = nullptr;  // eponymous only: no CREATE VIRTUAL TABLE
  m.xConnect = x_connect;
  m.xBestIndex = x_best_index;
  m.xDisconnect = x_disconnect;
  m.xDestroy = x_disconnect;
  m.xOpen = x_open;
  m.xClose = x_close;
  m.xFilter = x_filter;
  m.xNext = x_next;
  m.xEof = x_eof;
  m.xColumn = x_column;
  m.xRowid = x_rowid;
  return m;
}

}  // namespace

// `ctx` is kept as a plain pointer and read on every scan, so it must live as long as the
// connection can run these modules. After a failure the modules registered before it remain.
int register_catalog(sqlite3 *db, CatalogContext *ctx) {
  // Static because SQLite keeps the pointer to the module instead of copying it.
  static const sqlite3_module module = make_module();
  for (const ShowDef &d : show_defs()) {
    auto aux = new ModuleAux{&d, ctx};
    // SQLite owns `aux` from this call on and runs the deleter even when registration fails, so
    // the error return must not delete it again.
    const int rc = sqlite3_create_module_v2(db, d.name, &module, aux,
                                            [](void *p) { delete static_cast<ModuleAux *>(p); });
    if (rc != SQLITE_OK) return rc;
  }
  return SQLITE_OK;
}

}  // namespace kyvo
