// Implements dao_database.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/dao_database.h"

#include "base/text_service.h"
#include "base/trace.h"
#include "convert/dao_engine.h"
#include "convert/dao_recordset.h"
#include "xls/errors.h"

dao_database::dao_database(xls::open_workbook book, const std::u16string& path, int mode, bool read_only)
    : udb_database(path, mode, false), m_book(std::move(book)), m_read_only(read_only)
{
    TK_WTRACE(2, u"dao_database::dao_database( %s )", path.c_str());
    TK_ASSERT(m_book.book != nullptr);
    // Sheet names are cached in m_tables in workbook order.
    for (std::size_t i = 0; i < m_book.book->sheet_count(); ++i) {
        std::u16string name = m_book.book->sheet_at(i).name;
        TK_WTRACE(1, u"Got table: '%s'", name.c_str());
        m_tables.push_back(std::move(name));
    }
}

dao_database::~dao_database()
{
    tk_trace(2, "dao_database::~dao_database");
    close();
}

// After the reset, book() asserts, so nothing may use the database after close; a second call
// resets an empty pointer and does nothing.
void dao_database::close() noexcept { m_book.book.reset(); }

void dao_database::set_look(const std::u16string& title, bool wrap_text)
{
    // Both values live on the workbook itself, not on this database.
    book().title = title;
    book().wrap_text = wrap_text;
}

xls::workbook& dao_database::book() const
{
    TK_ASSERT(m_book.book != nullptr);
    return *m_book.book;
}

bool dao_database::is_table_exist(const std::u16string& name) const
{
    TK_WTRACE(1, u"dao_database::is_table_exist(%s)", name.c_str());
    return book().find_sheet(name) >= 0;
}

std::unique_ptr<udb_recordset> dao_database::create_table(const std::u16string& name, const udb_schema& schema,
                                                          const udb_indexes& indexes)
{
    TK_WTRACE(2, u"dao_database::create_table (%s)", name.c_str());
    TK_ASSERT((m_mode & dao_mode_read_only) == 0);
    // An existing name is accepted only in reuse mode, where the current sheet is reopened with
    // reuse mode as its get_table mode.
    if (is_table_exist(name)) {
        TK_ASSERT((m_mode & dao_mode_reuse) != 0);
        return get_table(name, dao_mode_reuse);
    }
    xls::workbook& workbook = book();
    dao_schema_initializer columns(schema);
    // No index is ever asked of a workbook; a sheet could not hold one.
    tk_trace(1, "Got %d indexes to create", static_cast<int>(indexes.size()));
    // add_sheet answers a nonzero DAO error number on failure; the name is converted with
    // substitution, so even an unconvertible name still gives the message a subject.
    if (const int e = workbook.add_sheet(name, columns.columns())) {
        std::string subject;
        (void)win32_utf16_to_utf8(name, subject, win32_text_errors::substitute);
        throw dao_exception::of(e, subject);
    }
    // The name is recorded only once the sheet exists, so a failed add leaves m_tables unchanged.
    m_tables.push_back(name);
    // Mode 2 lacks the read-only bit 0x01, so the new sheet is opened for appending unless the
    // whole database was opened read-only.
    return get_table(name, 2);
}

std::unique_ptr<udb_recordset> dao_database::get_table(const std::u16string& name, int mode)
{
    TK_WTRACE(2, u"dao_database::get_table(%s, %d)", name.c_str(), mode);
    const long index = book().find_sheet(name);
    TK_ASSERT(index >= 0);
    // Either source makes the sheet read-only: a database opened read-only ignores the mode, and
    // mode 0x09 on a writable database still gives read-only.
    const bool read_only = m_read_only || (mode & dao_mode_read_only) != 0;
    return std::make_unique<dao_recordset>(name, m_book.book, static_cast<std::size_t>(index), read_only);
}

std::unique_ptr<udb_recordset> dao_database::get_query(const std::u16string&, const std::u16string&, int)
{
    TK_MAIL_ASSERT();
}

bool dao_database::test_query(const std::u16string&) { return false; }
