/*
 * Walks a JSON answer one level at a time, checking each type before going deeper; the pointers
 * returned lead into the caller's document and last only as long as it does.
 */
#include "statement/response_shape.h"

namespace zodbc {

const Json::Value *response_data(const Json::Value &doc) {
  if (!doc.isObject()) return nullptr;
  const Json::Value &data = doc["data"];
  return data.isObject() ? &data : nullptr;
}

const Json::Value *first_row_element(const Json::Value &doc, Json::ArrayIndex index) {
  const Json::Value *data = response_data(doc);
  if (data == nullptr) return nullptr;
  const Json::Value &rows = (*data)["rows"];
  if (!rows.isArray() || rows.empty()) return nullptr;
  const Json::Value &row = rows[0];
  // Index 5 needs a row of at least 6 elements.
  if (!row.isArray() || row.size() <= index) return nullptr;
  return &row[index];
}

bool json_to_int(const Json::Value &value, int &out) {
  if (!value.isInt()) return false;  // isInt: integral and within 32 bits (also for 3.0)
  out = value.asInt();
  return true;
}

}  // namespace zodbc
