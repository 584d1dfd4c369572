// Implements dao_engine.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/dao_engine.h"

#include "base/text.h"
#include "base/text_service.h"
#include "base/trace.h"
#include "convert/dao_database.h"
#include "xls/errors.h"
#include "xls/xlsx_writer.h"

#include <cwctype>

namespace {

// The format a connect string names: "Excel 5.0;", "Excel 8.0;" or
// "Excel 12.0 Xml;", letter
// case and spaces around the name ignored. False for any other driver.
bool excel_version(std::u16string_view connect, xls::biff_version& v)
{
    // Takes the text before the first ';', or the whole string when there is none, because npos
    // makes substr take everything.
    std::u16string_view kind = connect.substr(0, connect.find(u';'));
    while (!kind.empty() && std::iswspace(static_cast<wint_t>(kind.front())))
        kind.remove_prefix(1);
    while (!kind.empty() && std::iswspace(static_cast<wint_t>(kind.back())))
        kind.remove_suffix(1);
    // Compares code unit by code unit after towlower, so " excel 8.0 ;DBQ=x" matches Excel 8.0,
    // while inner spaces must match exactly: "Excel  8.0" with two spaces fails.
    const auto is = [&kind](std::u16string_view name) {
        if (kind.size() != name.size())
            return false;
        for (std::size_t i = 0; i < name.size(); ++i)
            if (std::towlower(static_cast<wint_t>(kind[i])) != std::towlower(static_cast<wint_t>(name[i])))
                return false;
        return true;
    };
    if (is(u"Excel 5.0")) {
        v = xls::biff_version::biff5;
        return true;
    }
    if (is(u"Excel 8.0")) {
        v = xls::biff_version::biff8;
        return true;
    }
    if (is(u"Excel 12.0 Xml")) {
        v = xls::biff_version::ooxml;
        return true;
    }
    return false;
}

void check(const xls::file_error& e)
{
    // Zero means success; any other number is thrown with the subject the workbook layer gave.
    if (e.number != 0)
        throw dao_exception::of(e.number, e.subject);
}

} // namespace

// ---------------------------------------------------------------- exception

dao_exception::dao_exception(const std::string& description, long number)
    : tk_exception(tk_printable(description), tk_dao_code(static_cast<int>(number)), tk_level_item), m_number(number)
{
    tk_trace(2, "dao_exception::dao_exception");
}

dao_exception dao_exception::of(int number, std::string_view subject)
{
    // The description is UTF-8; a message is in the locale's code page.
    std::string description = tk_utf8_to_ansi(xls::dao_description(number, subject));
    tk_trace(1, "Got error: %s", description.c_str());
    tk_trace(1, "Got error code: %08lX", static_cast<unsigned long>(number));
    return dao_exception(description, number);
}

// ---------------------------------------------------------------- engine

dao_engine::dao_engine()
{
    tk_trace(2, "dao_engine::ctor");
    // Hands the xls layer xlsx::save_workbook as its writer for the ooxml version, once per engine
    // and before any workbook is opened through it.
    xls::set_ooxml_writer(&xlsx::save_workbook);
}

dao_engine::~dao_engine()
{
    tk_trace(2, "dao_engine::dtor");
    // Pending workbooks reach the disk; a failure has nobody to go to here,
    // so a caller that must hear it flushes first.
    if (m_books.flush_all().number != 0)
        tk_trace(2, "Failed to write pending workbooks");
}

std::unique_ptr<dao_database> dao_engine::open_dao_src(const std::u16string& path, const std::u16string& connect,
                                                       int mode)
{
    TK_WTRACE(2, u"dao_engine::open_dao_src(%s, %s)", path.c_str(), connect.c_str());
    // The read-only choice comes from bit 0x01, and the database gets 0x20 added: mode 0x01 gives
    // a read-only open with database mode 0x21.
    return open(path, connect, (mode & dao_mode_read_only) != 0, mode | dao_mode_not_access);
}

std::unique_ptr<dao_database> dao_engine::create_dao_src(const std::u16string& path, const std::u16string& connect)
{
    TK_WTRACE(2, u"dao_engine::create_dao_src(%s, %s)", path.c_str(), connect.c_str());
    // Mode 0x72 has neither 0x01 nor 0x08, so create_table may write, but an existing sheet name
    // there is an internal error.
    return open(path, connect, false, dao_mode_new);
}

std::unique_ptr<dao_database> dao_engine::open(const std::u16string& path, const std::u16string& connect,
                                               bool read_only, int db_mode)
{
    xls::biff_version version{};
    // An unknown driver is refused before the path is even looked at.
    if (!excel_version(connect, version))
        throw dao_exception::of(xls::err::installable_isam);
    // The name is converted first so that the invalid-path error can name it.
    const std::string name = tk_u16_to_utf8(path);
    // An empty path, or one with an embedded NUL, is refused as invalid.
    if (path.empty() || path.find(u'\0') != std::u16string::npos)
        throw dao_exception::of(xls::err::invalid_path, name);
    xls::open_workbook book;
    // The database is built only after workbook_set has opened the workbook without error;
    // otherwise check throws and nothing is made.
    check(m_books.open(name, version, read_only, book));
    return std::make_unique<dao_database>(std::move(book), path, db_mode, read_only);
}

void dao_engine::discard(const std::u16string& path) noexcept
{
    TK_WTRACE(2, u"dao_engine::discard(%s)", path.c_str());
    // Converting the path may throw; noexcept forbids letting that out, so the failure is
    // absorbed.
    try {
        m_books.discard(tk_u16_to_utf8(path));
    } catch (const std::exception&) {
        // No memory for the name: the workbook stays until its engine goes.
    }
}

bool dao_engine::written_code_page(const std::u16string& path, code_page_losses& out) const
{
    xls::code_page_report report;
    // When this is false, out is left untouched.
    if (!m_books.written_code_page(tk_u16_to_utf8(path), report))
        return false;
    out.code_page = report.code_page;
    // Clearing first keeps repeated calls from piling up sheets from an earlier report.
    out.sheets.clear();
    for (const auto& [name, lost] : report.sheets) {
        out.sheets.emplace_back(name, lost);
    }
    return true;
}

void dao_engine::flush(const std::u16string& path)
{
    TK_WTRACE(2, u"dao_engine::flush(%s)", path.c_str());
    check(m_books.flush(tk_u16_to_utf8(path)));
}

void dao_engine::flush()
{
    tk_trace(2, "dao_engine::flush");
    // This is the flush that reports failures, which the destructor's flush cannot do.
    check(m_books.flush_all());
}
