#pragma once
// The parameter values of one execution, set by set, with the places of the values that the
// application supplies during data-at-execution (SQLParamData/SQLPutData), in the order they
// are asked for: set by set, parameter by parameter.

#include <json/json.h>
#include <sqltypes.h>

#include <string>
#include <vector>

namespace zodbc {

class ParameterSets {
 public:
  struct Slot {
    SQLULEN set;    // 0-based
    int parameter;  // 1-based
  };
  // The pieces of the value being supplied.
  struct Pieces {
    std::string bytes;
    bool null = false;
    int calls = 0;  // SQLPutData calls for this value
  };

  // Starts the values of an execution with `set_count` sets (0: a statement without
  // parameters). Forgets any dialogue.
  void reset(SQLULEN set_count);
  SQLULEN set_count() const { return count; }
  // Appends the next value of set `set`; sets are filled one after the other.
  void append(SQLULEN set, Json::Value value);
  // Appends a place for the value of `parameter` that SQLPutData will supply.
  void append_deferred(SQLULEN set, int parameter);
  bool has_deferred() const { return !slots.empty(); }

  // The dialogue: false before the first SQLParamData, true while a slot is being supplied.
  bool slot_open() const { return current >= 0 && current < static_cast<int>(slots.size()); }
  // Opens the next slot (with empty pieces); false when every slot has been supplied.
  bool open_next_slot();
  const Slot &slot() const { return slots[static_cast<std::size_t>(current)]; }
  Pieces &pieces() { return piece; }
  // Stores the value of the open slot.
  void supply(Json::Value value);

  // Moves the values into the parameter members of the execute request: "positionalParameters"
  // for one set, "parameterSets" (each {"positionalParameters": [...]}) for several, nothing
  // for none. The sets are empty afterwards.
  void move_into_body(Json::Value &body);

 private:
  SQLULEN count = 0;
  std::vector<Json::Value> sets;  // one array of values per set
  std::vector<Slot> slots;
  int current = -1;
  Pieces piece;
};

}  // namespace zodbc
