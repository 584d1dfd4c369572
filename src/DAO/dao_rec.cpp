/*
 * Maps DAO field types to VARIANT kinds and builds a dao_field, a udb_schema_field, from a DAO
 * Field. The public constructor delegates through read, which collects every property first, so
 * all DAO calls, and any dao_exception they raise, happen before the base class is built.
 */
#include "DAO/dao_rec.h"

#include "DAO/dao_engi.h"
#include "TK/tk_trace.h"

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
    // These type numbers are read as doubles, like dbDouble.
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
    default:
        // Binary, long binary and any type not listed above all give VT_BLOB.
        return VT_BLOB;
    }
}

struct dao_field::properties {
    std::wstring name;
    std::int32_t size = 0;
    VARTYPE kind = VT_EMPTY;
    bool not_null = false;
    bool auto_increment = false;
};

dao_field::properties dao_field::read(DAOField* field)
{
    tk_trace(2, "dao_field::ctor");
    TK_ASSERT(field != nullptr);
    properties p;
    BSTR name = nullptr;
    dao_exception::check(field->get_Name(&name));
    // Frees the name's BSTR on every path, including the throws of the later checks.
    const unique_bstr owned(name);
    p.name = bstr_to_wstring(name);
    long size = 0;
    dao_exception::check(field->get_Size(&size));
    // The long size is narrowed to 32 bits.
    p.size = static_cast<std::int32_t>(size);
    short type = 0;
    dao_exception::check(field->get_Type(&type));
    p.kind = dao_kind_of(type);
    VARIANT_BOOL required = VARIANT_FALSE;
    dao_exception::check(field->get_Required(&required));
    p.not_null = required != VARIANT_FALSE;
    long attributes = 0;
    dao_exception::check(field->get_Attributes(&attributes));
    // Only the auto-increment bit of Attributes is kept.
    p.auto_increment = (attributes & dbAutoIncrField) != 0;
    TK_WTRACE(1, L"Got DAO field: %s", p.name.c_str());
    return p;
}

dao_field::dao_field(DAOField* field, const ole_variant& default_value) : dao_field(read(field), default_value) {}

// The last base argument, the type detail, is 0 for every field read from DAO.
dao_field::dao_field(const properties& p, const ole_variant& default_value)
    : udb_schema_field(p.size, p.name, p.kind, p.not_null, p.auto_increment, default_value, 0)
{
}
