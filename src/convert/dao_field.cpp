// Implements dao_field.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/dao_field.h"

#include "base/text_service.h"
#include "base/trace.h"
#include "xls/field_types.h"

VARTYPE dao_kind_of(short dao_type) noexcept
{
    switch (dao_type) {
    case dbBoolean:
        return VT_BOOL;
    case dbByte:
        return VT_UI1;
    case dbInteger:
        return VT_I2;
    case dbLong:
        return VT_I4;
    case dbCurrency:
        return VT_CY;
    case dbSingle:
        return VT_R4;
    case dbDouble:
    // DAO types 19 to 21 all become doubles.
    case 19: // Numeric
    case 20: // Decimal
    case 21: // Float
        return VT_R8;
    case dbDate:
    case dbTime:
    case dbTimeStamp:
        return VT_DATE;
    case dbText:
    case dbMemo:
        return VT_BSTR;
    // Any type not listed above, binary types included, is treated as a blob.
    default:
        return VT_BLOB;
    }
}

dao_field::dao_field(const xls::column_def& column)
    : udb_schema_field(column.size, column.name, dao_kind_of(column.dao_type), false, false, 0)
{
    TK_WTRACE(1, u"Got DAO field: %s", get_name().c_str());
}
