/*
 * Implements dao_database over a DAO Database and its TableDefs collection. The constructor
 * fetches TableDefs and lists into m_tables the names of sheets that are neither linked nor system
 * tables; an error on one sheet goes to the installed reporter, and the listing goes on.
 * is_table_exist asks TableDefs for a single item by name. create_table builds a TableDef with its
 * columns through dao_schema_initializer, appends it, and reopens it through get_table. get_table
 * opens a dynaset through a nameless SELECT * QueryDef and hands it, with the TableDef, to a
 * dao_recordset. close releases TableDefs before closing the Database and does nothing once the
 * Database is gone.
 */
#include "DAO/dao_db.h"

#include "DAO/dao_bstr.h"
#include "DAO/dao_engi.h"
#include "DAO/dao_recs.h"
#include "TK/tk_trace.h"
#include "platform/jet/jet_errors.h"

namespace {

constexpr long linked_table = dbAttachedTable;
constexpr long system_table = dbSystemObject;

// True when either the linked or the system bit is set in a TableDef's Attributes. is_table_exist
// and get_table use it, so they skip the same sheets that read_table_names leaves out of the list.
bool is_skipped(long attributes)
{
    return (attributes & linked_table) != 0 || (attributes & system_table) != 0;
}

// The reporter the converter installed, if any.
dao_error_reporter& reporter()
{
    // A function-local static that every dao_database shares. An empty std::function means no
    // reporter is installed, and report_table_error tests for that before calling it.
    static dao_error_reporter r;
    return r;
}

void report_table_error(const tk_exception& error, const std::wstring& table)
{
    // The trace is written whether or not a reporter is installed.
    tk_trace(2, "Failed to read a table definition: %s", error.what());
    if (reporter())
        reporter()(error, table);
}

} // namespace

dao_database::dao_database(ole_com_ptr<DAODatabase> database, const std::wstring& path, int mode)
    : udb_database(path, mode, false), m_database(std::move(database))
{
    TK_WTRACE(2, L"dao_database::dao_database( %s )", path.c_str());
    TK_ASSERT(m_database);
    // TableDefs is fetched once and kept in m_tabledefs; every later lookup goes through it.
    dao_exception::check(m_database->get_TableDefs(m_tabledefs.out()));
    if (!m_tabledefs)
        throw tk_exception("Unknown exception", tk_level_fatal);
    // Runs last because the listing reads m_tabledefs, which must be set first.
    read_table_names();
}

void dao_set_error_reporter(dao_error_reporter reporter_fn)
{
    // Replaces any reporter installed before, and an empty function returns to trace only. There
    // is one shared static, so the new reporter also applies to databases already open.
    reporter() = std::move(reporter_fn);
}

void dao_database::read_table_names()
{
    // DAO counts are shorts, and a count of zero lists nothing.
    short count = 0;
    dao_exception::check(m_tabledefs->get_Count(&count));
    for (short i = 0; i < count; ++i) {
        // Declared outside the try so the catch can name the sheet. A failure before get_Name
        // leaves the name empty.
        std::wstring name;
        try {
            ole_com_ptr<DAOTableDef> def;
            dao_exception::check(m_tabledefs->get_Item(dao_arg_short(i), def.out()));
            TK_ASSERT(def);
            BSTR text = nullptr;
            dao_exception::check(def->get_Name(&text));
            // Frees the name's BSTR when the iteration ends, whether by continue, a throw or the
            // end of the loop body.
            const unique_bstr owned(text);
            name = bstr_to_wstring(text);
            long attributes = 0;
            dao_exception::check(def->get_Attributes(&attributes));
            // The linked bit is tested first, so an object carrying both bits is traced as linked.
            if (attributes & linked_table) {
                TK_WTRACE(1, L"Skip linked table '%s'", name.c_str());
                continue;
            }
            if (attributes & system_table) {
                TK_WTRACE(1, L"Skip system table '%s'", name.c_str());
                continue;
            }
            TK_WTRACE(1, L"Got table: '%s'", name.c_str());
            m_tables.push_back(name);
        } catch (const dao_exception& e) {
            report_table_error(e, name);
        }
    }
}

dao_database::~dao_database()
{
    tk_trace(2, "dao_database::~dao_database");
    try {
        // The destructor must not throw, so a failing close is traced and swallowed.
        close();
    } catch (const std::exception& e) {
        tk_trace(2, "Failed to close the workbook: %s", e.what());
    }
}

void dao_database::close()
{
    // A second close, or a close after a failed one, finds m_database released and returns.
    if (!m_database)
        return;
    // TableDefs is released first, so no reference into the Database is held when the Database is
    // closed.
    m_tabledefs.release();
    const HRESULT hr = m_database->Close();
    if (FAILED(hr)) {
        // Released before raising, so neither a later close() nor the destructor tries to close
        // the Database again.
        m_database.release();
        dao_exception::raise();
    }
    m_database.release();
}

bool dao_database::is_table_exist(const std::wstring& name) const
{
    TK_WTRACE(1, L"dao_database::is_table_exist(%s)", name.c_str());
    TK_ASSERT(m_tabledefs);
    // One lookup by the workbook's own rule for sheet names, instead of a
    // comparison with every name of the list: a workbook of many sheets is
    // asked once per sheet written.
    const dao_bstr item(name);
    ole_com_ptr<DAOTableDef> def;
    // The not-found HRESULT is compared before check(), so a missing name yields false instead of
    // raising.
    const HRESULT hr = m_tabledefs->get_Item(item.variant(), def.out());
    if (hr == jet::dao_hresult(jet::err::item_not_found))
        return false;
    dao_exception::check(hr);
    TK_ASSERT(def);
    long attributes = 0;
    dao_exception::check(def->get_Attributes(&attributes));
    // A name that matches a linked or system table reports false, matching the listing, which
    // skipped it.
    return !is_skipped(attributes);
}

std::unique_ptr<udb_recordset> dao_database::create_table(const std::wstring& name, const udb_schema& schema,
                                                          const udb_indexes& indexes)
{
    TK_WTRACE(2, L"dao_database::create_table (%s)", name.c_str());
    TK_ASSERT((m_mode & dao_mode_read_only) == 0);
    // An existing name is reopened only in reuse mode; the assertion makes any other case an
    // internal error. dao_mode_reuse (0x08) lacks the read-only bit, so the sheet opens append
    // only.
    if (is_table_exist(name)) {
        TK_ASSERT((m_mode & dao_mode_reuse) != 0);
        return get_table(name, dao_mode_reuse);
    }
    TK_ASSERT(m_database);
    const dao_bstr table_name(name);
    const dao_bstr empty(L"");
    ole_com_ptr<DAOTableDef> def;
    // CreateTableDef receives the name, zero attributes, and empty source-table and connect
    // strings.
    dao_exception::check(m_database->CreateTableDef(table_name.variant(), dao_arg_long(0), empty.variant(),
                                                    empty.variant(), def.out()));
    if (!def)
        throw tk_exception("Unknown exception", tk_level_fatal);
    dao_schema_initializer columns(def.get(), schema);
    // The columns go onto the TableDef before it is appended to TableDefs.
    columns.initialize();
    // No index is ever asked of a workbook; a sheet could not hold one.
    tk_trace(1, "Got %d indexes to create", static_cast<int>(indexes.size()));
    dao_exception::check(m_tabledefs->Append(def.get()));
    // After Append the collection holds the TableDef, so this reference is dropped; get_table
    // fetches the TableDef again by name.
    def.release();
    // Updated only after Append succeeds, so a failure leaves the list unchanged.
    m_tables.push_back(name);
    // Mode 2 lacks the read-only bit 0x01, so the new sheet opens append only.
    return get_table(name, 2);
}

std::unique_ptr<udb_recordset> dao_database::get_table(const std::wstring& name, int mode)
{
    TK_WTRACE(2, L"dao_database::get_table(%s, %d)", name.c_str(), mode);
    TK_ASSERT(m_tabledefs);
    TK_ASSERT(is_table_exist(name));
    // The brackets let a sheet name containing spaces or punctuation stand as one identifier in
    // the SQL.
    const dao_bstr sql(L"SELECT * FROM [" + name + L"]");
    const dao_bstr item(name);
    ole_com_ptr<DAOTableDef> def;
    dao_exception::check(m_tabledefs->get_Item(item.variant(), def.out()));
    tk_trace(1, "Right after tdfs->getItem");
    TK_ASSERT(def);
    long attributes = 0;
    dao_exception::check(def->get_Attributes(&attributes));
    // A linked or system table gives a null pointer, not an exception.
    if (is_skipped(attributes))
        return nullptr;
    const dao_bstr no_name(L"");
    ole_com_ptr<DAOQueryDef> query;
    // An empty name gives a temporary QueryDef that DAO does not add to the workbook's QueryDefs.
    dao_exception::check(m_database->CreateQueryDef(no_name.variant(), sql.variant(), query.out()));
    tk_trace(1, "Right after src->CreateQueryDef");
    if (!query)
        throw tk_exception("Unknown exception", tk_level_fatal);
    // Only bit 0x01 selects dbReadOnly; every other mode, 2 or 8 for example, opens for adding
    // rows only.
    const long options = (mode & dao_mode_read_only) ? dbReadOnly : dbAppendOnly;
    ole_com_ptr<DAORecordset> recordset;
    dao_exception::check(query->OpenRecordset(dao_arg_long(dbOpenDynaset), dao_arg_long(options),
                                              dao_arg_missing(), recordset.out()));
    if (!recordset)
        throw tk_exception("Unknown exception", tk_level_fatal);
    // The recordset also receives the TableDef, from which it reads the record count and the field
    // definitions.
    return std::make_unique<dao_recordset>(name, std::move(recordset), std::move(def));
}

std::unique_ptr<udb_recordset> dao_database::get_query(const std::wstring&, const std::wstring&, int)
{
    TK_MAIL_ASSERT();
}

bool dao_database::test_query(const std::wstring&)
{
    // A workbook has no queries, so every SQL text reports false.
    return false;
}
