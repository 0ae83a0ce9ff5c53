// Parameter values of one execution and the data-at-execution places among them.
#include "statement/parameter_sets.h"

#include "util/zassert.h"

namespace zodbc {

void ParameterSets::reset(SQLULEN set_count) {
  count = set_count;
  sets.assign(static_cast<std::size_t>(set_count), Json::Value(Json::arrayValue));
  slots.clear();
  current = -1;
  piece = Pieces();
}

void ParameterSets::append(SQLULEN set, Json::Value value) {
  ZASSERT(set < count);
  sets[static_cast<std::size_t>(set)].append(std::move(value));
}

void ParameterSets::append_deferred(SQLULEN set, int parameter) {
  // The null holds the parameter's index, so values appended after it land in their own places and
  // supply can overwrite it later.
  append(set, Json::Value());
  slots.push_back(Slot{set, parameter});
}

bool ParameterSets::open_next_slot() {
  // Stops at slots.size(): with two slots, current goes -1, 0, 1, 2, and further calls stay at 2
  // and return false.
  if (current < static_cast<int>(slots.size())) ++current;
  piece = Pieces();
  return slot_open();
}

void ParameterSets::supply(Json::Value value) {
  ZASSERT(slot_open());
  const Slot &s = slot();
  // Parameter 3 goes to index 2, which holds only if the set was filled in order from parameter 1.
  sets[static_cast<std::size_t>(s.set)][static_cast<Json::ArrayIndex>(s.parameter - 1)] =
      std::move(value);
}

void ParameterSets::move_into_body(Json::Value &body) {
  if (count == 1) {
    body["positionalParameters"] = std::move(sets[0]);
  } else if (count > 1) {
    Json::Value list(Json::arrayValue);
    for (Json::Value &values : sets) {
      Json::Value set(Json::objectValue);
      set["positionalParameters"] = std::move(values);
      list.append(std::move(set));
    }
    body["parameterSets"] = std::move(list);
  }
  sets.clear();
  // From here set_count() gives 0, which is why execute_with_parameters reads it before the move.
  count = 0;
}

}  // namespace zodbc
