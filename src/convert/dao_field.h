// dao_field: a column definition learned from a sheet's column.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "model/schema.h"
#include "xls/workbook.h"

// The kind of value a DAO field type holds (Boolean VT_BOOL, ..., Text and
// Memo VT_BSTR, every binary or unknown type VT_BLOB).
VARTYPE dao_kind_of(short dao_type) noexcept;

class dao_field : public udb_schema_field {
public:
    // Name, size and the kind of its type; a sheet keeps no default, no
    // not-null flag and no auto-increment.
    explicit dao_field(const xls::column_def& column);
};
