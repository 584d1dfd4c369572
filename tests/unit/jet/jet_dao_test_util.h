// Small owners and builders for tests that drive the Excel driver's DAO
// objects the way the workbook writer does.
#pragma once

#include "platform/jet/jet_dao.h"
#include "platform/jet/jet_biff.h"
#include "platform/win32/win32_com.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace jet_dao_test {

// Owns one VARIANT and clears it on destruction; copying makes a deep copy with VariantCopy.
class var {
public:
    var() { VariantInit(&v_); }
    var(const char16_t* s) : var() { v_.vt = VT_BSTR; v_.bstrVal = SysAllocString(s); }
    var(const std::u16string& s) : var()
    {
        v_.vt = VT_BSTR;
        v_.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    }
    var(long l) : var() { v_.vt = VT_I4; v_.lVal = l; }
    var(int l) : var(static_cast<long>(l)) {}
    // Named builders for types whose constructors would clash, since a double can stand for a real
    // or a date and a bool would convert to int.
    static var real(double d) { var r; r.v_.vt = VT_R8; r.v_.dblVal = d; return r; }
    static var date(double d) { var r; r.v_.vt = VT_DATE; r.v_.date = d; return r; }
    static var boolean(bool b) { var r; r.v_.vt = VT_BOOL; r.v_.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; return r; }
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the COM form of an omitted optional argument;
    // open_rows passes it as the last argument of OpenRecordset.
    static var missing() { var r; r.v_.vt = VT_ERROR; r.v_.scode = DISP_E_PARAMNOTFOUND; return r; }
    var(const var& o) : var() { VariantCopy(&v_, &o.v_); }
    ~var() { VariantClear(&v_); }
    // Returns the VARIANT by value without copying its BSTR, so the var must outlive the call it
    // is passed to.
    operator VARIANT() const { return v_; }  // a shallow view, as COM passes by value

private:
    VARIANT v_;
};

class bstr {
public:
    explicit bstr(const std::string& s)
    {
        // Widens byte by byte: each char becomes one UTF-16 unit.
        std::u16string u(s.begin(), s.end());
        b_ = SysAllocStringLen(u.data(), static_cast<UINT>(u.size()));
    }
    ~bstr() { SysFreeString(b_); }
    operator BSTR() const { return b_; }

private:
    BSTR b_;
};

inline std::u16string text_of(BSTR b)
{
    // Takes ownership of b: it copies SysStringLen units and then frees b, so the caller must not
    // use b afterwards.
    std::u16string s(b, SysStringLen(b));
    SysFreeString(b);
    return s;
}

// Narrows by casting each UTF-16 unit to char.
inline std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

inline const char16_t* connect_of(jet::biff_version v)
{
    return v == jet::biff_version::biff8 ? u"Excel 8.0;" : u"Excel 5.0;";
}

// One column as create_sheet hands it to CreateField: its name, DAO type and size.
struct column {
    const char16_t* name;
    short type;
    long size;
};

// A new engine, as the writer creates it.
inline void make_engine(com_ptr<DAODBEngine>& engine)
{
    void* p = nullptr;
    ASSERT_EQ(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p), S_OK);
    *engine.out() = static_cast<DAODBEngine*>(p);
}

// Item 0 of the engine's Errors as "number: description".
inline std::string last_error(DAODBEngine* engine)
{
    com_ptr<DAOErrors> errs;
    com_ptr<DAOError> e;
    long number = 0;
    BSTR d = nullptr;
    if (FAILED(engine->get_Errors(errs.out())) || FAILED(errs->get_Item(var(0), e.out())) ||
        FAILED(e->get_Number(&number)) || FAILED(e->get_Description(&d)))
        return "no error";
    // Falls back to "no error" above if any step fails, for example when Errors has no item 0.
    return std::to_string(number) + ": " + narrow(text_of(d));
}

// Creates a sheet the way the writer does: CreateTableDef, CreateField and
// Append for each column, Append of the definition.
inline HRESULT create_sheet(DAODatabase* db, const std::u16string& name, const std::vector<column>& cols)
{
    com_ptr<DAOTableDef> def;
    HRESULT hr = db->CreateTableDef(var(name), var(0), var(u""), var(u""), def.out());
    if (FAILED(hr))
        return hr;
    com_ptr<DAOFields> fields;
    if (FAILED(hr = def->get_Fields(fields.out())))
        return hr;
    for (const column& c : cols) {
        com_ptr<DAOField> f;
        // Required and AllowZeroLength are set only after the field is appended, and any failure
        // stops the sheet before the definition is appended.
        if (FAILED(hr = def->CreateField(var(c.name), var(static_cast<long>(c.type)), var(c.size), f.out())) ||
            FAILED(hr = fields->Append(f.get())) || FAILED(hr = f->put_Required(VARIANT_FALSE)) ||
            FAILED(hr = f->put_AllowZeroLength(VARIANT_TRUE)))
            return hr;
    }
    com_ptr<DAOTableDefs> defs;
    if (FAILED(hr = db->get_TableDefs(defs.out())))
        return hr;
    // Appending the definition to TableDefs is what creates the sheet.
    return defs->Append(def.get());
}

inline HRESULT open_rows(DAODatabase* db, const std::u16string& sheet, com_ptr<DAORecordset>& rs)
{
    com_ptr<DAOQueryDef> q;
    // The sheet name goes inside brackets in the SELECT.
    HRESULT hr = db->CreateQueryDef(var(u""), var(u"SELECT * FROM [" + sheet + u"]"), q.out());
    if (FAILED(hr))
        return hr;
    // Opens the rows as an append-only dynaset.
    return q->OpenRecordset(var(static_cast<long>(dbOpenDynaset)), var(dbAppendOnly), var::missing(), rs.out());
}

inline HRESULT add_row(DAORecordset* rs, const std::vector<std::pair<const char16_t*, var>>& values)
{
    HRESULT hr = rs->AddNew();
    if (FAILED(hr))
        return hr;
    for (const auto& [name, value] : values)
        if (FAILED(hr = rs->put_Collect(var(name), value)))
            return hr;
    // If a put_Collect fails, the function returns before Update and the row stays pending, which
    // lets a caller go on filling it.
    return rs->Update(dbUpdateRegular, VARIANT_FALSE);
}

}  // namespace jet_dao_test
