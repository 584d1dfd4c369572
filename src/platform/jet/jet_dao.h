// DAO, as far as the workbook writer uses it, over this program's own Excel
// driver: the DBEngine with its Errors, Database, TableDefs, TableDef, Fields,
// Field, QueryDef and Recordset, in their COM shapes (reference counted,
// HRESULT results, values as VARIANT, names and SQL as BSTR).
//
// A connect string "Excel 5.0;" makes a BIFF5 workbook (stream "Book"),
// "Excel 8.0;" a BIFF8 one (stream "Workbook"). Each table is a worksheet
// whose row 0 holds the column names; each record is the next row.
//
// Failures return DAO's HRESULT for the error (0x800A0000 + number) and leave
// the error, with DAO's description, as item 0 of the engine's Errors. The
// limits of a sheet have numbers of their own: 3434 "Cannot expand named
// range." for a row beyond the last one (16 384 rows in Excel 5.0, 65 536 in
// Excel 8.0, the header included), 3190 for a column beyond the 255th, 3047
// "Record is too large." for a text longer than a cell holds (255 bytes,
// 32 767 UTF-16 units), 3349 for a date the sheet cannot show (before
// 1900-01-01 other than a time of day, or after 9999-12-31).
//
// Writing. Workbooks are kept open by their DBEngine after Database.Close, so
// that a conversion which opens and closes the workbook once per table does
// not rewrite it each time; rows go to temporary files as they are added.
// The workbook file is written, complete, by DBEngine.Idle(dbRefreshCache),
// by JetFlushWorkbook(s) and when the last DBEngine reference is released;
// never at process exit (what was not flushed was not finished). It is
// written beside the destination and renamed over it, so the destination is
// always either the previous complete file or the new one. Call
// Idle(dbRefreshCache) before anything else opens the file, and check its
// result: it is where a full disk is reported.
//
// Threads: each DBEngine owns the workbooks its databases open, and an engine
// with everything it made is used by one thread at a time (see
// jet_book_set.h).
#pragma once

#include "platform/jet/jet_dao_types.h"
#include "platform/oleaut/oleaut.h"
#include "platform/storage/storage.h"

// TableDef and Field attributes.
constexpr long dbAttachedTable = 0x40000000;
constexpr long dbSystemObject = static_cast<long>(0x80000002u);
constexpr long dbAutoIncrField = 0x10;

// Recordset types and options, update types, Idle actions.
constexpr short dbOpenDynaset = 2;
constexpr long dbReadOnly = 4;
constexpr long dbAppendOnly = 8;
constexpr long dbUpdateRegular = 1;
constexpr long dbRefreshCache = 8;

constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

struct DAOError : IUnknown {
    virtual HRESULT get_Number(long* pl) = 0;
    virtual HRESULT get_Description(BSTR* pbstr) = 0;
};

struct DAOErrors : IUnknown {
    virtual HRESULT get_Count(short* c) = 0;
    virtual HRESULT get_Item(VARIANT Item, DAOError** ppError) = 0;
};

struct DAOField : IUnknown {
    virtual HRESULT get_Name(BSTR* pbstr) = 0;
    virtual HRESULT put_Name(BSTR bstr) = 0;
    virtual HRESULT get_Type(short* ps) = 0;
    virtual HRESULT put_Type(short s) = 0;
    virtual HRESULT get_Size(long* pl) = 0;
    virtual HRESULT put_Size(long l) = 0;
    virtual HRESULT get_Required(VARIANT_BOOL* pb) = 0;
    virtual HRESULT put_Required(VARIANT_BOOL b) = 0;
    virtual HRESULT get_Attributes(long* pl) = 0;
    virtual HRESULT put_Attributes(long l) = 0;
    virtual HRESULT get_DefaultValue(VARIANT* pv) = 0;
    virtual HRESULT put_DefaultValue(VARIANT v) = 0;
    virtual HRESULT get_AllowZeroLength(VARIANT_BOOL* pb) = 0;
    virtual HRESULT put_AllowZeroLength(VARIANT_BOOL b) = 0;
    // The number format the column's number and date cells show in (an
    // Excel format code, "0.00"); empty for the writer's own. Set before the
    // field's table is appended.
    virtual HRESULT get_Format(BSTR* pbstr) = 0;
    virtual HRESULT put_Format(BSTR bstr) = 0;
};

struct DAOFields : IUnknown {
    virtual HRESULT get_Count(short* c) = 0;
    // Item: the position (VT_I2/VT_I4) or the name (VT_BSTR, case ignored).
    virtual HRESULT get_Item(VARIANT Item, DAOField** ppfld) = 0;
    // Object: a field made by this TableDef's CreateField.
    virtual HRESULT Append(IUnknown* Object) = 0;
};

struct DAOTableDef : IUnknown {
    virtual HRESULT get_Name(BSTR* pbstr) = 0;
    virtual HRESULT put_Name(BSTR bstr) = 0;
    virtual HRESULT get_Attributes(long* pl) = 0;
    virtual HRESULT put_Attributes(long l) = 0;
    virtual HRESULT get_RecordCount(long* pl) = 0;
    virtual HRESULT get_Fields(DAOFields** ppflds) = 0;
    virtual HRESULT CreateField(VARIANT Name, VARIANT Type, VARIANT Size, DAOField** ppfld) = 0;
};

struct DAOTableDefs : IUnknown {
    virtual HRESULT get_Count(short* c) = 0;
    virtual HRESULT get_Item(VARIANT Item, DAOTableDef** pptdf) = 0;
    // Object: a TableDef made by this database's CreateTableDef; appending it
    // creates the worksheet.
    virtual HRESULT Append(IUnknown* Object) = 0;
};

struct DAORecordset : IUnknown {
    virtual HRESULT AddNew() = 0;
    virtual HRESULT get_Collect(VARIANT Item, VARIANT* pvar) = 0;
    virtual HRESULT put_Collect(VARIANT Item, VARIANT value) = 0;
    virtual HRESULT Update(long UpdateType, VARIANT_BOOL Force) = 0;
    virtual HRESULT get_EOF(VARIANT_BOOL* pb) = 0;
    virtual HRESULT Close() = 0;
};

struct DAOQueryDef : IUnknown {
    virtual HRESULT OpenRecordset(VARIANT Type, VARIANT Options, VARIANT LockEdit, DAORecordset** pprst) = 0;
};

struct DAODatabase : IUnknown {
    virtual HRESULT get_TableDefs(DAOTableDefs** pptdfs) = 0;
    virtual HRESULT CreateTableDef(VARIANT Name, VARIANT Attributes, VARIANT SourceTableName, VARIANT Connect,
                                   DAOTableDef** pptdf) = 0;
    // SQLText: "SELECT * FROM [sheet]"; Name empty (a temporary query).
    virtual HRESULT CreateQueryDef(VARIANT Name, VARIANT SQLText, DAOQueryDef** ppqdf) = 0;
    virtual HRESULT Close() = 0;
};

struct DAODBEngine : IUnknown {
    // Name: the workbook path; Options: exclusive (ignored); ReadOnly;
    // Connect: "Excel 5.0;" or "Excel 8.0;". The file need not exist yet.
    virtual HRESULT OpenDatabase(BSTR Name, VARIANT Options, VARIANT ReadOnly, VARIANT Connect,
                                 DAODatabase** ppDb) = 0;
    virtual HRESULT get_Errors(DAOErrors** pperrs) = 0;
    // Action dbRefreshCache writes every workbook with pending changes.
    virtual HRESULT Idle(VARIANT Action) = 0;
};

// The class identifier of DAO 3.6's DBEngine and the interface it hands out.
constexpr CLSID CLSID_DAO36_DBEngine = {0x00000100, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
constexpr IID IID_DAO_DBEngine = {0x00000021, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};

// Creates a DBEngine, as CoCreateInstance would: only DAO 3.6's class is
// known (REGDB_E_CLASSNOTREG otherwise), asked for IID_DAO_DBEngine
// (E_NOINTERFACE otherwise). *ppv receives a DAODBEngine*.
HRESULT DaoCreateDBEngine(REFCLSID rclsid, const IID& riid, void** ppv);

// Writes every workbook with pending changes, of every DBEngine: for a
// program in which no other thread is adding rows at the time. S_OK, or the
// HRESULT of the first DAO error; *number and *description (each optional)
// receive it.
HRESULT JetFlushWorkbooks(long* number = nullptr, BSTR* description = nullptr);

// Writes the one workbook the engine has open at path if it has pending
// changes, and forgets it when no database holds it any more (a workbook that
// is finished need not stay in memory to the end of the run). S_OK also when
// none is open there.
HRESULT JetFlushWorkbook(DAODBEngine* engine, BSTR path, long* number = nullptr, BSTR* description = nullptr);

// Forgets the open workbook at path, in every DBEngine, without writing it:
// what a conversion that did not finish added must not reach the disk.
// Databases still open on it keep their copy. S_OK also when none is open.
// May be called from any thread.
HRESULT JetDiscardWorkbook(BSTR path);
