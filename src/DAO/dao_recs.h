// dao_recordset: a sheet opened for appending rows, and
// dao_schema_initializer, which creates a new sheet's columns.
#pragma once

#include "DAO/dao_bstr.h"
#include "OLE/ole_ptr.h"
#include "UDB/udb_db.h"
#include "UDB/udb_vali.h"
#include "platform/jet/jet_dao.h"

#include <string>
#include <vector>

// The DAO type a column of this kind and size is created with: texts of 1 to
// 255 characters as Text, other texts as Memo, 64-bit and unsigned 32-bit
// integers and decimals as Double, and so on. A kind without a column type
// raises ole_type_exception.
// detail: the column's kind detail; a VT_DATE column of date and time (1)
// becomes Timestamp, of TIME (3) Time, any other Date/Time.
short dao_type_of(VARTYPE kind, std::int32_t size, std::int32_t detail = 0);

// A value as the driver takes it: VT_I1 as VT_I2, VT_UI2 as VT_I4, VT_UI4,
// VT_I8 and VT_UI8 as VT_R8 (through their text, so no digit is lost that a
// double can hold); any other kind unchanged.
ole_variant dao_get_valid_variant(const ole_variant& value);

class dao_recordset : public udb_recordset {
public:
    // Learns the columns and the row count from the definition. A missing
    // recordset or definition is an internal error; a failing DAO call
    // raises dao_exception.
    dao_recordset(const std::wstring& name, ole_com_ptr<DAORecordset> recordset, ole_com_ptr<DAOTableDef> tabledef);
    // Closes the Recordset if close() was not called; a failure there is only
    // traced (a destructor cannot report it).
    ~dao_recordset() override;

    // Appends one row: every value converted to its column's kind, then
    // AddNew, each value into its column, Update. A record whose number of
    // values is not the number of columns raises a level-0 tk_exception; a
    // failing DAO call raises dao_exception, except "Record is too large."
    // on one value, which leaves that cell empty and keeps the row.
    void append_record(udb_record& record) override;
    bool is_eof() const override { return m_eof; }

    // Closes the Recordset now; a failure raises dao_exception. Later calls
    // do nothing.
    void close();

private:
    void init_schema();
    void set_value(std::size_t column, const udb_schema_field& field, udb_field& value);
    void put(std::size_t column, const VARIANT& value);

    ole_com_ptr<DAORecordset> m_recordset;
    ole_com_ptr<DAOTableDef> m_tabledef;
    // The column names as DAO items, made once rather than per value.
    std::vector<dao_bstr> m_items;
    bool m_eof = true;
    bool m_closed = false;
};

// Creates the columns of a new sheet. The names are made acceptable first
// (dao_fn_validator); names that had to change are in names().
class dao_schema_initializer {
public:
    dao_schema_initializer(DAOTableDef* tabledef, const udb_schema& fields);

    // CreateField and Append for each column, in order; a failing DAO call
    // raises dao_exception.
    void initialize();

    const udb_schema& schema() const { return m_schema; }
    const t_names_map& names() const { return m_names; }

private:
    void put_default(DAOField& field, const udb_schema_field& column);

    DAOTableDef* m_tabledef;
    udb_schema m_schema{true};
    t_names_map m_names;
};

// A default value as DAO's DefaultValue text takes it: in double quotation
// marks, quotation marks inside doubled.
std::wstring quote_def_value(const std::wstring& text);
