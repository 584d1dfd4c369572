// dao_field: a column definition learned from a DAO Field.
#pragma once

#include "UDB/udb_sche.h"
#include "platform/jet/jet_dao.h"

// The kind of value a DAO field type holds (Boolean VT_BOOL, ..., Text and
// Memo VT_BSTR, every binary or unknown type VT_BLOB).
VARTYPE dao_kind_of(short dao_type) noexcept;

class dao_field : public udb_schema_field {
public:
    // Name, size, Required as the not-null flag, the auto-increment bit of
    // Attributes, the kind of its Type. A null field is an internal error; a
    // failing DAO call raises dao_exception.
    dao_field(DAOField* field, const ole_variant& default_value);

private:
    struct properties;
    dao_field(const properties& p, const ole_variant& default_value);
    static properties read(DAOField* field);
};
