#pragma once
// Read-only access to the members of a service answer that the statement relies on. Each
// returns null (or false) when the body has another shape, so that a wrong answer becomes a
// diagnostic instead of an exception or a read of something that is not there.

#include <json/json.h>

#include <string>

#include "statement/result_page.h"
#include "util/json_util.h"

namespace zodbc {

// doc["data"] when doc is an object whose "data" is an object.
const Json::Value *response_data(const Json::Value &doc);
// Element `index` of data.rows[0] when rows is a non-empty array whose first row is an array
// that long.
const Json::Value *first_row_element(const Json::Value &doc, Json::ArrayIndex index);
// An integral JSON number that fits 32 bits.
bool json_to_int(const Json::Value &value, int &out);
// Compact request bodies come from to_compact_json in util/json_util.h.

// What a page request's answer is held to while it is read (ResultPage::expect): the columns
// of the schema already known (none: the page's own schema decides, checked afterwards), at
// most rows_asked rows, first_row naming the rows in messages.
ResultPage::Expectation page_expectation(const Json::Value &known_schema, int first_row,
                                         int rows_asked);

// What is wrong with a page of rows, "" when nothing: data (response_data of the page's
// document) must hold a "rows" array of at most rows_asked rows, each an array, a "totalRows"
// integer of -1 or more, a "schema" with a "columns" array when one was requested or sent (at
// most ResultPage::kMaxColumns of them, as many as each row has values),
// and no text that is not valid UTF-8 (nor unpaired surrogates or raw control characters) in
// any string. Rows are named by their number in the result: start is the page's first row.
std::string page_shape_problem(const Json::Value *data, bool schema_requested,
                               const ResultPage &page, int start, int rows_asked);

}  // namespace zodbc
