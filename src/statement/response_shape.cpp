/*
 * Picks members out of a parsed service answer and decides whether a page of rows can be used.
 * page_expectation sets the limits that the page parser enforces while it reads;
 * page_shape_problem then checks the finished page, taking the counts and schema from the document
 * and the rows from the ResultPage. Nothing here keeps state, and the returned pointers point into
 * the caller's document, so they must not outlive it.
 */
#include "statement/response_shape.h"

#include <string>

#include "statement/result_page.h"

namespace zodbc {

const Json::Value *response_data(const Json::Value &doc) {
  if (!doc.isObject()) return nullptr;
  const Json::Value &data = doc["data"];
  return data.isObject() ? &data : nullptr;
}

const Json::Value *first_row_element(const Json::Value &doc, Json::ArrayIndex index) {
  const Json::Value *data = response_data(doc);
  if (data == nullptr) return nullptr;
  // A document filled by ResultPage::parse keeps data.rows as an empty array, so no element is
  // found in one.
  const Json::Value &rows = (*data)["rows"];
  if (!rows.isArray() || rows.empty()) return nullptr;
  const Json::Value &row = rows[0];
  if (!row.isArray() || row.size() <= index) return nullptr;
  return &row[index];
}

bool json_to_int(const Json::Value &value, int &out) {
  if (!value.isInt()) return false;  // isInt: integral and within 32 bits (also for 3.0)
  out = value.asInt();
  return true;
}

ResultPage::Expectation page_expectation(const Json::Value &known_schema, int first_row,
                                         int rows_asked) {
  ResultPage::Expectation e;
  if (known_schema.isObject() && known_schema["columns"].isArray())
    e.columns = known_schema["columns"].size();
  // Zero or a negative count becomes a limit of 0, at which the parser refuses the first row.
  e.max_rows = rows_asked > 0 ? static_cast<std::size_t>(rows_asked) : 0;
  e.first_row = first_row;
  return e;
}

std::string page_shape_problem(const Json::Value *data, bool schema_requested,
                               const ResultPage &page, int start, int rows_asked) {
  if (data == nullptr) return "no \"data\" object";
  // The const operator[] gives null for a missing member, so absence fails the same test as a
  // wrong type.
  if (!(*data)["rows"].isArray()) return "\"rows\" is not an array";
  const Json::Value &total = (*data)["totalRows"];
  if (!total.isInt()) return "\"totalRows\" is not an integer";
  if (total.asInt() < -1) return "\"totalRows\" is " + std::to_string(total.asInt());
  if (page.row_count() > static_cast<std::size_t>(rows_asked))
    return std::to_string(page.row_count()) + " rows where at most " + std::to_string(rows_asked) +
           " were asked for";
  // Result rows are numbered from 1 in messages.
  auto row_name = [start](std::size_t index) {
    // Widened before adding, so that a start near the int limit cannot overflow: start 100 and
    // index 0 give "row 101".
    return "row " +
           std::to_string(static_cast<long long>(start) + static_cast<long long>(index) + 1);
  };
  if (page.first_row_not_an_array() != ResultPage::kNoRow)
    return row_name(page.first_row_not_an_array()) + " is not an array";
  const ResultPage::TextFault &fault = page.text_fault();
  if (fault.what != nullptr) {
    std::string where;
    if (fault.in_row)
      where = row_name(fault.row) + ", column " + std::to_string(fault.column + 1);
    else if (fault.in_rows)
      where = row_name(fault.row);
    else
      where = "the text at byte " + std::to_string(fault.byte);
    return where + " holds " + fault.what;
  }
  const Json::Value &schema = (*data)["schema"];
  if (schema.isNull()) return schema_requested ? "no \"schema\" although one was requested" : "";
  if (!schema.isObject() || !schema["columns"].isArray())
    return "schema without a \"columns\" array";
  const std::size_t columns = schema["columns"].size();
  if (columns > ResultPage::kMaxColumns)
    return "the schema has " + std::to_string(columns) + " columns, more than the " +
           std::to_string(ResultPage::kMaxColumns) + " a result may have";
  // parse() leaves the column count of a page without rows unknown, so the two counts are compared
  // only when there are rows.
  if (page.row_count() > 0 && page.columns() != columns)
    return "the schema has " + std::to_string(columns) + " columns but the rows have " +
           std::to_string(page.columns()) + " values";
  return "";
}

}  // namespace zodbc
