#pragma once
// The work of the descriptor functions, apart from the handle: reading and writing one field
// (SQLGetDescFieldW, SQLSetDescFieldW), one record (SQLGetDescRecW, SQLSetDescRecW) and copying
// a whole descriptor (SQLCopyDesc). Which fields exist, their level and their widths are one
// table in descriptor_fields.cpp.

#include <sql.h>
#include <sqlext.h>

#include "descriptor/descriptor.h"

namespace zodbc {

// Header fields whatever rec_number is; record fields from that record, never created (no
// record: nothing written, SQL_SUCCESS). Strings are stored as UTF-16 into buffer_length bytes;
// a cut string gives 01004 and *string_length the full length in bytes.
SQLRETURN get_desc_field(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT field,
                         SQLPOINTER value, SQLINTEGER buffer_length, SQLINTEGER *string_length);

// Record fields create their record when missing (raising SQL_DESC_COUNT). Integers are read
// from value itself, or through it when buffer_length is SQL_IS_POINTER; strings are UTF-16 of
// buffer_length units (or SQL_NTS), ending early at a terminating zero. Refused with a record
// and the descriptor unchanged: a null string, a negative SQL_DESC_COUNT, a negative record
// number, SQL_DESC_ALLOC_TYPE, fields the driver does not keep.
SQLRETURN set_desc_field(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT field,
                         SQLPOINTER value, SQLINTEGER buffer_length);

// Record rec_number's name, verbose type, interval code (datetime and interval types only),
// octet length, precision, scale and nullability, each where its pointer is given. No record:
// nothing written, SQL_SUCCESS.
SQLRETURN get_desc_rec(Descriptor &desc, SQLSMALLINT rec_number, SQLWCHAR *name,
                       SQLSMALLINT buffer_length, SQLSMALLINT *string_length, SQLSMALLINT *type,
                       SQLSMALLINT *sub_type, SQLLEN *length, SQLSMALLINT *precision,
                       SQLSMALLINT *scale, SQLSMALLINT *nullable);

// Sets the type (with its derived fields), length, precision, scale and the three pointers of
// record rec_number, creating it. The sub type is not used: the interval code follows the type.
SQLRETURN set_desc_rec(Descriptor &desc, SQLSMALLINT rec_number, SQLSMALLINT type,
                       SQLSMALLINT sub_type, SQLLEN length, SQLSMALLINT precision,
                       SQLSMALLINT scale, SQLPOINTER data, SQLLEN *string_length,
                       SQLLEN *indicator);

}  // namespace zodbc
