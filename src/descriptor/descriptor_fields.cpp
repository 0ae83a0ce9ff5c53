/*
 * Reads and writes descriptor fields for the ODBC entry points, driven by one table that gives
 * each supported field its widths, set rule and accessors. The single-field functions find the
 * row, carry the value in a FieldValue, and convert it on the application's side by the row's
 * width. Header fields act on the Descriptor itself; the others need a record, which reading only
 * looks up and setting creates. The two whole-record functions bypass the table and use the
 * DescriptorRecord members directly. Errors are added to the descriptor's own diagnostics as well
 * as returned.
 */
#include "descriptor/descriptor_fields.h"

#include <cstdint>
#include <string>
#include <type_traits>

#include "driver/const_names.h"
#include "driver/log.h"
#include "util/utf_strings.h"

namespace zodbc {

namespace {

// How a field's value crosses the boundary.
enum class Width { kInt16, kInt32, kUInt32, kInt64, kUInt64, kPointer, kString };

// What setting a field does beyond storing the value read with its set width.
enum class SetRule {
  kStore,
  kType,        // set_value_type: the concise type, the verbose type, the interval code
  kCount,       // set_entry_count: records above the count are removed
  kAutoUnique,  // read, not stored; true is refused with 01S02
  kIgnored,     // not stored; a warning in the log
  kReadOnly,    // HY091
};

// A field's value on its way in or out.
struct FieldValue {
  // Carries every integer width. An unsigned 64-bit value travels as its bit pattern: 2^64-1 is
  // held as -1, and the cast back to SQLULEN restores it.
  std::int64_t number = 0;
  void *pointer = nullptr;
  std::string text;
};

using Getter = FieldValue (*)(const Descriptor &, const DescriptorRecord &);
using Setter = void (*)(Descriptor &, DescriptorRecord &, const FieldValue &);

// One supported field. get_width and set_width are separate because ODBC callers may read and
// write a field in different sizes; the width picks which of FieldValue's members is used, so it
// must agree with what the accessors fill or take.
struct FieldRule {
  SQLSMALLINT id;
  // True for a field of the descriptor itself: the record number is then ignored and no record is
  // looked up or created.
  bool header;
  Width get_width;
  Width set_width;
  SetRule set_rule;
  Getter get;
  Setter set;        // null unless set_rule is kStore
  const char *note;  // the log line of kIgnored
};

// Taking the member as a template argument gives each instantiation the plain Getter signature, so
// its address can stand in the table. The member's type decides, at compile time, which part of
// FieldValue is filled.
template <auto Member>
FieldValue rec_get(const Descriptor &, const DescriptorRecord &r) {
  FieldValue v;
  using T = std::decay_t<decltype(r.*Member)>;
  if constexpr (std::is_same_v<T, std::string>) {
    v.text = r.*Member;
  } else if constexpr (std::is_pointer_v<T>) {
    v.pointer = reinterpret_cast<void *>(r.*Member);
  } else {
    v.number = static_cast<std::int64_t>(r.*Member);
  }
  return v;
}

// The counterpart of rec_get. The cast to the member's type does no range check; the value has
// already been limited by the row's set_width when it was read.
template <auto Member>
void rec_set(Descriptor &, DescriptorRecord &r, const FieldValue &v) {
  using T = std::decay_t<decltype(r.*Member)>;
  if constexpr (std::is_same_v<T, std::string>) {
    r.*Member = v.text;
  } else if constexpr (std::is_pointer_v<T>) {
    r.*Member = reinterpret_cast<T>(v.pointer);
  } else {
    r.*Member = static_cast<T>(v.number);
  }
}

FieldValue number(std::int64_t n) {
  FieldValue v;
  v.number = n;
  return v;
}
FieldValue pointer(void *p) {
  FieldValue v;
  v.pointer = p;
  return v;
}

// Expands to two table entries, getter and setter, for a member that is stored as given.
#define ZREC(member) rec_get<&DescriptorRecord::member>, rec_set<&DescriptorRecord::member>
// Has a null setter, so it fits only rows whose rule is handled before the setter would be called.
// With kStore, set_desc_field would call through null.
#define ZREC_GET(member) rec_get<&DescriptorRecord::member>, nullptr

using W = Width;
using S = SetRule;

// find_field scans from the top and takes the first row with the id, so the order matters only if
// an id were listed twice. A field without a row is answered with ERR_NOT_IMPLEMENTED for both
// reading and setting.
const FieldRule kFields[] = {
    {SQL_DESC_CONCISE_TYPE, false, W::kInt16, W::kInt16, S::kType, ZREC_GET(concise_type), ""},
    // An SQLLEN, as ODBC defines it.
    {SQL_DESC_DISPLAY_SIZE, false, W::kInt64, W::kInt64, S::kStore, ZREC(display_size), ""},
    {SQL_DESC_UNSIGNED, false, W::kInt16, W::kInt16, S::kStore, ZREC(unsigned_flag), ""},
    {SQL_DESC_FIXED_PREC_SCALE, false, W::kInt16, W::kInt16, S::kStore, ZREC(fixed_prec_scale), ""},
    {SQL_DESC_UPDATABLE, false, W::kInt16, W::kInt16, S::kStore, ZREC(updatable), ""},
    {SQL_DESC_AUTO_UNIQUE_VALUE, false, W::kInt32, W::kInt32, S::kAutoUnique,
     ZREC_GET(auto_unique_value), ""},
    {SQL_DESC_CASE_SENSITIVE, false, W::kInt32, W::kInt32, S::kIgnored, ZREC_GET(case_sensitive),
     "TODO:  Don't support SQL_DESC_CASE_SENSITIVE yet"},
    // Describes a result column only: set by the driver, read-only for applications.
    {SQL_DESC_SEARCHABLE, false, W::kInt16, W::kInt16, S::kReadOnly, ZREC_GET(searchable), ""},
    {SQL_DESC_NUM_PREC_RADIX, false, W::kInt32, W::kInt32, S::kStore, ZREC(num_prec_radix), ""},
    {SQL_DESC_TYPE_NAME, false, W::kString, W::kString, S::kStore, ZREC(type_name), ""},
    {SQL_DESC_TABLE_NAME, false, W::kString, W::kString, S::kStore, ZREC(table_name), ""},
    {SQL_DESC_SCHEMA_NAME, false, W::kString, W::kString, S::kStore, ZREC(schema_name), ""},
    {SQL_DESC_CATALOG_NAME, false, W::kString, W::kString, S::kIgnored, ZREC_GET(catalog_name),
     "TODO:  Don't support SQL_DESC_CATALOG_NAME yet"},
    {SQL_DESC_LABEL, false, W::kString, W::kString, S::kStore, ZREC(label), ""},
    {SQL_DESC_ARRAY_SIZE, true, W::kUInt64, W::kUInt64, S::kStore,
     [](const Descriptor &d, const DescriptorRecord &) {
       return number(static_cast<std::int64_t>(d.get_array_size()));
     },
     [](Descriptor &d, DescriptorRecord &, const FieldValue &v) {
       d.set_array_size(static_cast<SQLULEN>(v.number));
     },
     ""},
    {SQL_DESC_ARRAY_STATUS_PTR, true, W::kPointer, W::kPointer, S::kStore,
     [](const Descriptor &d, const DescriptorRecord &) {
       return pointer(d.get_array_status_ptr());
     },
     [](Descriptor &d, DescriptorRecord &, const FieldValue &v) {
       d.set_array_status_ptr(static_cast<SQLUSMALLINT *>(v.pointer));
     },
     ""},
    {SQL_DESC_BASE_COLUMN_NAME, false, W::kString, W::kString, S::kStore, ZREC(base_column_name),
     ""},
    {SQL_DESC_BASE_TABLE_NAME, false, W::kString, W::kString, S::kStore, ZREC(base_table_name), ""},
    {SQL_DESC_BIND_OFFSET_PTR, true, W::kPointer, W::kPointer, S::kStore,
     [](const Descriptor &d, const DescriptorRecord &) { return pointer(d.get_bind_offset_ptr()); },
     [](Descriptor &d, DescriptorRecord &, const FieldValue &v) {
       d.set_bind_offset_ptr(static_cast<SQLLEN *>(v.pointer));
     },
     ""},
    {SQL_DESC_BIND_TYPE, true, W::kUInt32, W::kInt32, S::kStore,
     [](const Descriptor &d, const DescriptorRecord &) {
       return number(static_cast<std::int64_t>(d.get_bind_type()));
     },
     [](Descriptor &d, DescriptorRecord &, const FieldValue &v) {
       // Read as a signed 32-bit number but kept and reported unsigned: a row size of 24 stays 24,
       // and -1 would become 4294967295.
       d.set_bind_type(static_cast<SQLUINTEGER>(v.number));
     },
     ""},
    // Read as 16 bits, kept in a 32-bit field.
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, false, W::kInt32, W::kInt16, S::kStore,
     ZREC(datetime_interval_precision), ""},
    {SQL_DESC_LITERAL_PREFIX, false, W::kString, W::kString, S::kStore, ZREC(literal_prefix), ""},
    {SQL_DESC_LITERAL_SUFFIX, false, W::kString, W::kString, S::kStore, ZREC(literal_suffix), ""},
    {SQL_DESC_LOCAL_TYPE_NAME, false, W::kString, W::kString, S::kStore, ZREC(local_type_name), ""},
    {SQL_DESC_PARAMETER_TYPE, false, W::kInt16, W::kInt16, S::kStore, ZREC(parameter_type), ""},
    {SQL_DESC_ROWS_PROCESSED_PTR, true, W::kPointer, W::kPointer, S::kStore,
     [](const Descriptor &d, const DescriptorRecord &) {
       return pointer(d.get_rows_processed_ptr());
     },
     [](Descriptor &d, DescriptorRecord &, const FieldValue &v) {
       d.set_rows_processed_ptr(static_cast<SQLULEN *>(v.pointer));
     },
     ""},
    {SQL_DESC_COUNT, true, W::kInt16, W::kInt16, S::kCount,
     [](const Descriptor &d, const DescriptorRecord &) { return number(d.get_entry_count()); },
     nullptr, ""},
    {SQL_DESC_TYPE, false, W::kInt16, W::kInt16, S::kType, ZREC_GET(type), ""},
    {SQL_DESC_LENGTH, false, W::kUInt64, W::kUInt64, S::kStore, ZREC(length), ""},
    {SQL_DESC_OCTET_LENGTH_PTR, false, W::kPointer, W::kPointer, S::kStore, ZREC(octet_length_ptr),
     ""},
    {SQL_DESC_PRECISION, false, W::kInt16, W::kInt16, S::kStore, ZREC(precision), ""},
    {SQL_DESC_SCALE, false, W::kInt16, W::kInt16, S::kStore, ZREC(scale), ""},
    {SQL_DESC_DATETIME_INTERVAL_CODE, false, W::kInt16, W::kInt16, S::kStore,
     ZREC(datetime_interval_code), ""},
    {SQL_DESC_NULLABLE, false, W::kInt16, W::kInt16, S::kStore, ZREC(nullable), ""},
    {SQL_DESC_INDICATOR_PTR, false, W::kPointer, W::kPointer, S::kStore, ZREC(indicator_ptr), ""},
    {SQL_DESC_DATA_PTR, false, W::kPointer, W::kPointer, S::kStore, ZREC(data_ptr), ""},
    {SQL_DESC_NAME, false, W::kString, W::kString, S::kStore, ZREC(name), ""},
    {SQL_DESC_UNNAMED, false, W::kInt16, W::kInt16, S::kStore, ZREC(unnamed), ""},
    {SQL_DESC_OCTET_LENGTH, false, W::kInt64, W::kInt64, S::kStore, ZREC(octet_length), ""},
    {SQL_DESC_ALLOC_TYPE, true, W::kInt16, W::kInt16, S::kReadOnly,
     [](const Descriptor &d, const DescriptorRecord &) { return number(d.get_alloc_type()); },
     nullptr, ""},
};

#undef ZREC
#undef ZREC_GET

const FieldRule *find_field(SQLSMALLINT id) {
  for (const FieldRule &f : kFields) {
    if (f.id == id) return &f;
  }
  return nullptr;
}

// Common answer of get_desc_field and set_desc_field for an id that has no row in kFields.
SQLRETURN unsupported(Descriptor &desc, SQLSMALLINT field) {
  LOG_WARN("Unrecognized/unsupported descriptor field ID %s (%d).", descfield_to_str(field), field);
  desc.add_error(ERR_NOT_IMPLEMENTED);
  return SQL_ERROR;
}

// Stores text into a byte-counted buffer; a cut text gives 01004 and its full length.
SQLRETURN store_text(Descriptor &desc, const std::string &text, SQLPOINTER value,
                     SQLINTEGER buffer_length, SQLINTEGER *string_length) {
  if (store_sqlwstr(static_cast<SQLWCHAR *>(value), buffer_length, string_length, text)) {
    return SQL_SUCCESS;
  }
  // The second call has no buffer to fill; it is made for the length alone, so that string_length
  // tells the application how large a buffer the whole text needs.
  store_sqlwstr(static_cast<SQLWCHAR *>(nullptr), 0, string_length, text);
  desc.add_error(ERR_DATA_TRUNCATED);
  return SQL_SUCCESS_WITH_INFO;
}

// Writes exactly as many bytes as the width says, so a wrong get_width in the table would overrun
// the application's variable or leave part of it unset.
void store_number(Width width, const FieldValue &v, SQLPOINTER out) {
  switch (width) {
    case Width::kInt16:
      store_value(out, static_cast<SQLSMALLINT>(v.number));
      break;
    case Width::kInt32:
      store_value(out, static_cast<SQLINTEGER>(v.number));
      break;
    case Width::kUInt32:
      store_value(out, static_cast<SQLUINTEGER>(v.number));
      break;
    case Width::kInt64:
      store_value(out, static_cast<SQLLEN>(v.number));
      break;
    case Width::kUInt64:
      store_value(out, static_cast<SQLULEN>(v.number));
      break;
    case Width::kPointer:
      store_value(out, v.pointer);
      break;
    // Text never comes this way: get_desc_field sends string fields to store_text first.
    case Width::kString:
      break;
  }
}

// Reads an integer of the given width by the attribute-value rule.
std::int64_t read_number(Width width, SQLPOINTER value, SQLINTEGER buffer_length,
                         const char *name) {
  // Each case reads into a variable of the exact type, since read_value works from the type of its
  // target. Widening to 64 bits afterwards keeps the sign of the signed widths.
  switch (width) {
    case Width::kInt16: {
      SQLSMALLINT v = 0;
      read_value(value, buffer_length, v, name);
      return v;
    }
    case Width::kInt32: {
      SQLINTEGER v = 0;
      read_value(value, buffer_length, v, name);
      return v;
    }
    case Width::kUInt32: {
      SQLUINTEGER v = 0;
      read_value(value, buffer_length, v, name);
      return v;
    }
    case Width::kInt64: {
      SQLLEN v = 0;
      read_value(value, buffer_length, v, name);
      return v;
    }
    case Width::kUInt64: {
      SQLULEN v = 0;
      read_value(value, buffer_length, v, name);
      return static_cast<std::int64_t>(v);
    }
    // set_desc_field handles pointers and strings itself, so these cases only complete the switch.
    case Width::kPointer:
    case Width::kString:
      break;
  }
  return 0;
}

// The UTF-16 text of a string field: SQL_NTS or a count of units, ending early at a zero so that
// a count given in bytes never reads past the terminator of the application's text.
std::string read_text(const SQLWCHAR *value, SQLINTEGER buffer_length) {
  std::size_t units = 0;
  // For the five-letter text "Hello" with a length of 10 bytes, the count stops at the terminator
  // after 5 units; a length of 3 gives "Hel".
  if (buffer_length == SQL_NTS) {
    units = basic_strlen(value);
  } else {
    while (units < static_cast<std::size_t>(buffer_length) && value[units] != 0) ++units;
  }
  return sqlwchar_to_utf8(value, static_cast<SQLINTEGER>(units));
}

}  // namespace

SQLRETURN get_desc_field(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT field,
                         SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER *string_length) {
  // Cleared first so that the length is 0 on the paths that store no text: numbers, unknown fields
  // and missing records.
  if (string_length != nullptr) *string_length = 0;
  const FieldRule *rule = find_field(field);
  if (rule == nullptr) return unsupported(desc, field);
  SPDescriptorRecord rec;
  if (!rule->header) {
    // Reading never creates a record, so a query cannot raise the entry count. A negative number
    // finds nothing and takes the same path as any absent record.
    rec = desc.get_record(rec_number, false);
    if (!rec) {
      LOG("No descriptor record found!");
      // The value buffer is left as the application had it; success here does not mean that
      // something was written.
      return SQL_SUCCESS;
    }
  }
  // Only header fields arrive without a record. Their getters ignore the second argument, but the
  // reference must refer to something, and -1 looks up key 65535, which no record has, and so
  // gives the default record.
  const DescriptorRecord &r = rec ? *rec : desc.get_record_or_default(-1);
  const FieldValue v = rule->get(desc, r);
  if (rule->get_width == Width::kString) {
    return store_text(desc, v.text, value, buffer_length, string_length);
  }
  store_number(rule->get_width, v, value);
  return SQL_SUCCESS;
}

SQLRETURN set_desc_field(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT field,
                         SQLPOINTER value, SQLINTEGER buffer_length) {
  const FieldRule *rule = find_field(field);
  if (rule == nullptr) return unsupported(desc, field);
  const char *name = descfield_to_str(field);
  // Refused before the value is looked at, so the pointer may be anything, and no record is
  // created for the attempt.
  if (rule->set_rule == SetRule::kReadOnly) {
    LOG_WARN("%s attribute is read-only", name);
    desc.add_error(ERR_INVALID_DESC_FIELD_ID, "%s attribute is read-only", name);
    return SQL_ERROR;
  }

  // Read and check the value before anything changes.
  FieldValue v;
  if (rule->set_width == Width::kString) {
    // A null is an error for text only; for a pointer field it is a valid value that clears the
    // address, and for integers read_value decides.
    if (value == nullptr) {
      desc.add_error(ERR_INVALID_NULL_POINTER, "No string value given for %s", name);
      return SQL_ERROR;
    }
    v.text = read_text(static_cast<const SQLWCHAR *>(value), buffer_length);
  } else if (rule->set_width == Width::kPointer) {
    v.pointer = value;
  } else {
    v.number = read_number(rule->set_width, value, buffer_length, name);
  }

  if (rule->set_rule == SetRule::kCount) {
    // The cast loses nothing, as the field is read with 16-bit width. With records 0, 1 and 3, a
    // count of 1 leaves 0 and 1, while a count of 5 keeps all three and creates none.
    if (!desc.set_entry_count(static_cast<SQLSMALLINT>(v.number))) {
      desc.add_error(ERR_INVALID_ATTR_VALUE, "SQL_DESC_COUNT cannot be negative (%d)",
                     static_cast<int>(v.number));
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  }
  // The setter is called without looking at the set rule again, so every header row that gets here
  // must have one. The count and the allocation type, which have none, were dealt with above.
  if (rule->header) {
    DescriptorRecord unused(-1);  // header setters take no record
    rule->set(desc, unused, v);
    return SQL_SUCCESS;
  }

  // Checked here because get_record answers a negative number with null, which would otherwise be
  // reported below as an allocation failure.
  if (rec_number < 0) {
    desc.add_error(ERR_INVALID_DESC_INDEX, "Invalid descriptor record number %d", rec_number);
    return SQL_ERROR;
  }
  // The record is created before the rule is applied, so even setting an ignored field brings the
  // record into being and may raise the entry count.
  SPDescriptorRecord rec = desc.get_record(rec_number, true);
  if (!rec) {
    desc.add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  switch (rule->set_rule) {
    case SetRule::kType:
      // Goes through the record's own method rather than a plain store, because the concise type,
      // verbose type and interval code have to change together. SQL_DESC_TYPE and
      // SQL_DESC_CONCISE_TYPE both end here.
      rec->set_value_type(static_cast<SQLSMALLINT>(v.number));
      return SQL_SUCCESS;
    case SetRule::kAutoUnique:
      if (v.number == SQL_TRUE) {
        desc.add_error(ERR_OPTION_VALUE_CHANGED,
                       "SQL_DESC_AUTO_UNIQUE_VALUE cannot be set to true");
        return SQL_SUCCESS_WITH_INFO;
      }
      // Any value other than SQL_TRUE is accepted and dropped, so a later read still gives what
      // the record held before.
      return SQL_SUCCESS;
    case SetRule::kIgnored:
      LOG_WARN("%s", rule->note);
      return SQL_SUCCESS;
    // Only kStore is left at this point: kCount and kReadOnly returned earlier. A new rule needs
    // its own case, or it falls in here and needs a setter.
    default:
      rule->set(desc, *rec, v);
      return SQL_SUCCESS;
  }
}

SQLRETURN get_desc_rec(Descriptor &desc, SQLSMALLINT rec_number, SQLWCHAR *name,
                       SQLSMALLINT buffer_length, SQLSMALLINT *string_length, SQLSMALLINT *type,
                       SQLSMALLINT *sub_type, SQLLEN *length, SQLSMALLINT *precision,
                       SQLSMALLINT *scale, SQLSMALLINT *nullable) {
  if (string_length != nullptr) *string_length = 0;
  // As in get_desc_field, an absent record is not created and gives success, with the outputs
  // other than string_length untouched.
  SPDescriptorRecord rec = desc.get_record(rec_number, false);
  if (!rec) {
    LOG("No descriptor record found!");
    return SQL_SUCCESS;
  }
  SQLRETURN rc = SQL_SUCCESS;
  // The name is skipped only when neither the text nor its length is wanted; a null name with a
  // length pointer still asks for the length.
  if (name != nullptr || string_length != nullptr) {
    if (!store_sqlwstr(name, buffer_length, string_length, rec->name)) {
      desc.add_error(ERR_DATA_TRUNCATED);
      // A cut name is just a warning, so the remaining outputs are still filled and the code is
      // returned at the end.
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  store_sqlsmallint(type, rec->type);
  // The subtype has a meaning only for the verbose datetime and interval types. For others, such
  // as SQL_INTEGER, the application's variable keeps its old content.
  if (rec->type == SQL_DATETIME || rec->type == SQL_INTERVAL) {
    store_sqlsmallint(sub_type, rec->datetime_interval_code);
  }
  if (length != nullptr) *length = rec->octet_length;
  store_sqlsmallint(precision, rec->precision);
  store_sqlsmallint(scale, rec->scale);
  store_sqlsmallint(nullable, rec->nullable);
  return rc;
}

// Sets the main binding fields of one record in a single call. After the record has been obtained
// nothing can fail with a diagnostic, so the assignments are not undone or checked one by one.
SQLRETURN set_desc_rec(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT type,
                       SQLSMALLINT sub_type, SQLLEN length, SQLSMALLINT precision,
                       SQLSMALLINT scale, SQLPOINTER data, SQLLEN *string_length,
                       SQLLEN *indicator) {
  if (rec_number < 0) {
    desc.add_error(ERR_INVALID_DESC_INDEX, "Invalid descriptor record number %d", rec_number);
    return SQL_ERROR;
  }
  // Creates the record if needed and raises the entry count to its number: setting record 4 of an
  // empty descriptor gives a count of 4 with one record. Record 0, the bookmark, leaves the count
  // alone.
  SPDescriptorRecord rec = desc.get_record(rec_number, true);
  if (!rec) {
    desc.add_error(ERR_MEMORY_ALLOCATION);
    return SQL_ERROR;
  }
  // The type comes first so that the length, precision and scale given by the application are the
  // last ones written, whatever the type change does to the record.
  rec->set_value_type(type);
  rec->length = static_cast<SQLULEN>(length);
  rec->precision = precision;
  rec->scale = scale;
  // These three addresses are stored without being read; null is accepted and simply replaces an
  // earlier binding.
  rec->data_ptr = data;
  rec->octet_length_ptr = string_length;
  rec->indicator_ptr = indicator;
  return SQL_SUCCESS;
}

}  // namespace zodbc
