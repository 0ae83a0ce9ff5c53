#pragma once
// Read-only access to the members of a service answer that the statement relies on. Each
// returns null (or false) when the body has another shape, so that a wrong answer becomes a
// diagnostic instead of an exception or a read of something that is not there.

#include <json/json.h>

#include <string>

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

}  // namespace zodbc
