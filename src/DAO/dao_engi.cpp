/*
 * Holds the DAO engine, the dao_exception built from DAO's Errors collection, and the VARIANT
 * argument builders the DAO calls take. set_version_if looks a key up in a fixed version table,
 * creates that DBEngine through DaoCreateDBEngine and records the version. open_dao_src and
 * create_dao_src then go through the private open, which wraps the Database in a dao_database.
 * dao_exception::check turns a failed HRESULT into an exception by reading the first error from
 * the singleton's engine, so a raise with no engine loaded gives only "Unknown exception". flush()
 * and uninitialize write pending workbooks through Idle with dbRefreshCache.
 */
#include "DAO/dao_engi.h"

#include "DAO/dao_bstr.h"
#include "TK/tk_utils.h"
#include "DAO/dao_db.h"
#include "OLE/ole_misc.h"
#include "TK/tk_trace.h"
#include "platform/jet/jet_book_set.h"
#include "platform/win32/win32_text.h"

#include <array>

namespace {

// One row of the version table: the dao_version_* key, a name for traces, and the class and
// interface IDs passed to DaoCreateDBEngine.
struct dao_version_entry {
    int key;
    const char* name;
    CLSID clsid;
    IID iid;
};

// Searched in this order; the converter always asks for DAO 3.6.
const std::array<dao_version_entry, 4> dao_versions = {{
    {dao_version_30, "DAO 3.0",
     {0x00025E15, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}},
     {0x00025E17, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}}},
    {dao_version_35, "DAO 3.5",
     {0x00000010, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}},
     {0x00000021, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}}},
    {dao_version_36, "DAO 3.6", CLSID_DAO36_DBEngine, IID_DAO_DBEngine},
    {dao_version_12, "DAO 12",
     {0xCD7791B9, 0x43FD, 0x42C5, {0xAE, 0x42, 0x8D, 0xD2, 0x81, 0x1F, 0x04, 0x19}},
     {0x00000020, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}}},
}};

// The description and number of the first pending error; false (after the
// trace of the step that failed) when they cannot be read.
bool first_error(std::string& description, long& number)
{
    // The engine is reached through the singleton, and only if the singleton exists and holds a
    // DBEngine; otherwise step 1 fails.
    DAODBEngine* const engine = dao_engine::exists() ? dao_engine::instance().get_if_any() : nullptr;
    ole_com_ptr<DAOErrors> errors;
    if (!engine || FAILED(engine->get_Errors(errors.out())) || !errors) {
        tk_trace(1, "Failed on step #1");
        return false;
    }
    ole_com_ptr<DAOError> error;
    // Item 0 is the first pending error.
    if (FAILED(errors->get_Item(dao_arg_long(0), error.out())) || !error) {
        tk_trace(1, "Failed on step #2");
        return false;
    }
    BSTR text = nullptr;
    if (FAILED(error->get_Description(&text))) {
        tk_trace(1, "Failed on step #3");
        return false;
    }
    // Frees the description's BSTR on every return below.
    const unique_bstr owned(text);
    // The description is filled in before the number is read, so a failure at step 4 returns false
    // with the description already set.
    description = tk_wide_to_ansi(bstr_to_wstring(text));
    tk_trace(1, "Got error: %s", description.c_str());
    if (FAILED(error->get_Number(&number))) {
        tk_trace(1, "Failed on step #4");
        return false;
    }
    // The number is traced as eight hex digits of its unsigned bits.
    tk_trace(1, "Got error code: %08lX", static_cast<unsigned long>(number));
    return true;
}

} // namespace

// ---------------------------------------------------------------- arguments

VARIANT dao_arg_long(long value) noexcept
{
    // VariantInit sets the type to empty before the value is set. Nothing is allocated, so the
    // caller has nothing to clear.
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = static_cast<LONG>(value);
    return v;
}

VARIANT dao_arg_short(short value) noexcept
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I2;
    v.iVal = value;
    return v;
}

VARIANT dao_arg_bool(bool value) noexcept
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BOOL;
    // A COM true is VARIANT_TRUE (all bits set), not 1.
    v.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
    return v;
}

VARIANT dao_arg_missing() noexcept
{
    VARIANT v;
    VariantInit(&v);
    // VT_ERROR with DISP_E_PARAMNOTFOUND is the COM convention for an optional argument left out.
    v.vt = VT_ERROR;
    v.scode = DISP_E_PARAMNOTFOUND;
    return v;
}

// ---------------------------------------------------------------- exception

dao_exception::dao_exception(std::string description, long number)
    : tk_exception(tk_printable(description), tk_dao_code(static_cast<int>(number)), tk_level_item), m_number(number)
{
    // m_number keeps the raw DAO number, so callers such as dao_recordset::put can test for one
    // particular error.
    tk_trace(2, "dao_exception::dao_exception");
}

void dao_exception::raise()
{
    std::string description;
    long number = 0;
    // In this case the fatal-level tk_exception is thrown in place of a dao_exception, so handlers
    // that catch only dao_exception let it pass.
    if (!first_error(description, number))
        throw tk_exception("Unknown exception", tk_level_fatal);
    throw dao_exception(std::move(description), number);
}

// ---------------------------------------------------------------- engine

dao_engine::dao_engine(bool com_initialized) : m_com_initialized(com_initialized)
{
    tk_trace(2, "dao_engine::ctor");
    // COM itself needs no per-thread set-up on this platform: the DBEngine
    // is created directly by the driver, so there is nothing to initialise
    // whether or not the caller did.
}

dao_engine::~dao_engine()
{
    // Uninitializes only while a version is loaded; uninitialize is noexcept, so nothing can
    // escape the destructor.
    if (m_version != dao_version_none) {
        tk_trace(2, "dao_engine::dtor");
        uninitialize();
    }
}

void dao_engine::uninitialize() noexcept
{
    tk_trace(2, "dao_engine::uninitialize");
    // Idle is called only while a DBEngine is held; the release and the version reset happen
    // either way.
    if (m_engine) {
        // Releasing the last engine writes pending workbooks too, but
        // silently; flushing first leaves a trace of a failure.
        if (FAILED(m_engine->Idle(dao_arg_long(dbRefreshCache))))
            tk_trace(2, "Failed to write pending workbooks");
    }
    m_engine.release();
    m_version = dao_version_none;
}

bool dao_engine::set_version_if(int key)
{
    tk_trace(2, "dao_engine::set_version_if(%d)", key);
    // The loaded version is released first, so at most one DBEngine is held, and a failure below
    // leaves none loaded.
    if (m_version != dao_version_none)
        uninitialize();
    const dao_version_entry* entry = nullptr;
    // The loop does not stop at a match. The four keys in the table differ, so at most one entry
    // matches.
    for (const dao_version_entry& e : dao_versions)
        if (e.key == key)
            entry = &e;
    TK_ASSERT(entry != nullptr);
    void* object = nullptr;
    const HRESULT hr = DaoCreateDBEngine(entry->clsid, entry->iid, &object);
    // A class that is not registered means that DAO version is not installed, and the method
    // returns false with a trace. Any other failure, or a null object, also returns false, but
    // without a trace.
    if (hr == REGDB_E_CLASSNOTREG) {
        tk_trace(1, "Failed to create ClassFactory");
        return false;
    }
    if (FAILED(hr) || object == nullptr)
        return false;
    m_engine = ole_com_ptr<DAODBEngine>(static_cast<DAODBEngine*>(object));
    // Set only after the engine was created, so a failure leaves dao_version_none.
    m_version = key;
    return true;
}

DAODBEngine& dao_engine::get() const
{
    TK_ASSERT(m_version != dao_version_none);
    return *m_engine;
}

std::unique_ptr<dao_database> dao_engine::open_dao_src(const std::wstring& path, const std::wstring& connect,
                                                       int mode)
{
    TK_WTRACE(2, L"dao_engine::open_dao_src(%s, %s)", path.c_str(), connect.c_str());
    TK_ASSERT(m_version != dao_version_none);
    TK_ASSERT(m_engine);
    // The exclusive bit 0x10 and the read-only bit 0x01 become OpenDatabase's arguments, and the
    // stored mode gains 0x20. For example, mode 0x11 opens exclusive and read-only and stores
    // 0x31.
    return open(path, connect, (mode & dao_mode_exclusive) != 0, (mode & dao_mode_read_only) != 0,
                mode | dao_mode_not_access);
}

std::unique_ptr<dao_database> dao_engine::create_dao_src(const std::wstring& path, const std::wstring& connect)
{
    TK_WTRACE(2, L"dao_engine::create_dao_src(%s, %s)", path.c_str(), connect.c_str());
    TK_ASSERT(m_version != dao_version_none);
    TK_ASSERT(m_engine);
    // 0x72 holds bits 0x40, 0x20, 0x10 and 0x02 but neither 0x01 nor 0x08, so the database is
    // writable, and create_table on it may not reuse an existing sheet.
    return open(path, connect, false, false, dao_mode_new);
}

void dao_engine::discard(const std::wstring& path) noexcept
{
    TK_WTRACE(2, L"dao_engine::discard(%s)", path.c_str());
    try {
        const dao_bstr name(path);
        // The result of the discard is not checked.
        JetDiscardWorkbook(name.get());
    } catch (const std::exception&) {
        // No memory for the name: the workbook stays for the exit-time write.
    }
}

bool dao_engine::written_code_page(const std::wstring& path, code_page_losses& out)
{
    jet::code_page_report report;
    // The path goes to jet as UTF-8. When no report exists, false is returned and out is left
    // untouched.
    if (!jet::written_code_page(tk_wide_to_utf8(path), report))
        return false;
    out.code_page = report.code_page;
    // Cleared only once a report was found, so earlier contents survive a false return.
    out.sheets.clear();
    for (const auto& [name, lost] : report.sheets) {
        std::wstring wide;
        (void)win32_utf16_to_wide(name, wide, win32_text_errors::substitute);
        out.sheets.emplace_back(std::move(wide), lost);
    }
    return true;
}

std::unique_ptr<dao_database> dao_engine::open(const std::wstring& path, const std::wstring& connect,
                                               bool exclusive, bool read_only, int db_mode)
{
    // Both owners live for the whole call, so the VARIANT that borrows the connect string stays
    // valid.
    const dao_bstr name(path);
    const dao_bstr connect_text(connect);
    ole_com_ptr<DAODatabase> database;
    dao_exception::check(m_engine->OpenDatabase(name.get(), dao_arg_bool(exclusive), dao_arg_bool(read_only),
                                                connect_text.variant(), database.out()));
    if (!database)
        throw tk_exception("Unknown exception", tk_level_fatal);
    // The dao_database constructor reads the sheet list, so DAO errors from that listing surface
    // from this call.
    return std::make_unique<dao_database>(std::move(database), path, db_mode);
}

void dao_engine::flush(const std::wstring& path)
{
    TK_WTRACE(2, L"dao_engine::flush(%s)", path.c_str());
    // With no engine loaded there is nothing pending, so both flush overloads return quietly.
    if (!m_engine)
        return;
    const dao_bstr name(path);
    long number = 0;
    BSTR description = nullptr;
    // JetFlushWorkbook returns its own error number and description instead of filling the Errors
    // collection, so this overload builds the dao_exception itself rather than using check().
    if (SUCCEEDED(JetFlushWorkbook(m_engine.get(), name.get(), &number, &description)))
        return;
    // A null description gives an empty message. The BSTR is freed before the throw, and
    // SysFreeString accepts null.
    const std::wstring text = description != nullptr ? bstr_to_wstring(description) : std::wstring();
    SysFreeString(description);
    throw dao_exception(tk_wide_to_ansi(text), number);
}

void dao_engine::flush()
{
    tk_trace(2, "dao_engine::flush");
    if (!m_engine)
        return;
    // Unlike uninitialize, a failure of the same Idle call raises here.
    dao_exception::check(m_engine->Idle(dao_arg_long(dbRefreshCache)));
}
