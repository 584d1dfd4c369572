// Implements database.h.
// Layer model; it may use base.

#include "model/database.h"

#include "model/name_rules.h"

#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/text.h"
#include "base/trace.h"

#include <cerrno>
#include <cstdio>

// ---------------------------------------------------------------- udb_engine

namespace {

// A name with a NUL inside would reach the file system cut short.
bool is_file_name(const std::u16string& name) { return !name.empty() && name.find(u'\0') == std::u16string::npos; }

} // namespace

// The name is refused before any conversion when it is empty, holds a NUL, or tk_u16_to_ansi_exact
// reports failure, so std::remove only ever receives the converted path of the whole name.
void udb_engine::db_delete(const std::u16string& name)
{
    tk_wtrace(2, u"udb_engine::db_delete(%ls)", name.c_str());
    std::string path;
    if (!is_file_name(name) || !tk_u16_to_ansi_exact(name, path)) {
        // No file carries such a name; deleting what a cut name denotes
        // would delete another file.
        errno = ENOENT;
        throw tk_exception_ex();
    }
    // std::remove returns nonzero on failure; the exception is then thrown with whatever errno
    // that failure left, just as a refused name throws with ENOENT set.
    if (std::remove(path.c_str()) != 0)
        throw tk_exception_ex();
}

bool udb_engine::is_db_exist(const std::u16string& name)
{
    tk_wtrace(2, u"udb_engine::is_db_exist(%ls)", name.c_str());
    // An empty or NUL-bearing name answers false without reaching tk_is_file_exist, matching the
    // names db_delete refuses.
    return is_file_name(name) && tk_is_file_exist(name.c_str(), tk_file_exists);
}

// ---------------------------------------------------------------- udb_database

udb_database::udb_database(const std::u16string& name, int mode, bool case_sensitive)
    : m_mode(mode), m_name(name), m_case_sensitive(case_sensitive)
{
    tk_wtrace(1, u"udb_database::ctor(%ls)", m_name.c_str());
}

udb_database::~udb_database() { tk_trace(2, "udb_database::dtor"); }

// A linear scan that compares exactly or through tk_equal_nocase, as m_case_sensitive decides; the
// size doubles as the not-found value, so callers test pos < size. Example: with tables {"Orders",
// "Items"} and case-insensitive comparison, "ITEMS" gives 1 and "Users" gives 2.
std::size_t udb_database::find_table(const std::u16string& name) const
{
    for (std::size_t i = 0; i < m_tables.size(); ++i) {
        const std::u16string& table = m_tables[i];
        tk_wtrace(1, u"Compare with %ls", table.c_str());
        const bool same = m_case_sensitive ? table == name : tk_equal_nocase(table, name);
        if (same)
            return i;
    }
    return m_tables.size();
}

bool udb_database::delete_tab(const std::u16string& name)
{
    tk_wtrace(2, u"udb_database::delete_tab (%ls)", name.c_str());
    const std::size_t pos = find_table(name);
    // The name must already be listed, and is_table_exist answers that with the same matching;
    // only the first match is erased, so a duplicate name stays in the list.
    TK_ASSERT(pos < m_tables.size());
    m_tables.erase(m_tables.begin() + static_cast<std::ptrdiff_t>(pos));
    return true;
}

std::unique_ptr<udb_recordset> udb_database::query(const std::u16string& sql)
{
    tk_wtrace(2, u"udb_database::query(%ls)", sql.c_str());
    TK_MAIL_ASSERT();
}

bool udb_database::is_table_exist(const std::u16string& name) const
{
    tk_wtrace(1, u"udb_database::is_table_exist(%ls)", name.c_str());
    if (find_table(name) < m_tables.size()) {
        tk_trace(1, "table exists");
        return true;
    }
    tk_trace(1, "table not found");
    return false;
}

void udb_database::plan_tables(const std::vector<std::u16string>&) {}

// ---------------------------------------------------------------- udb_recordset

udb_recordset::udb_recordset(const std::u16string& name, const std::u16string& sql, bool owns_fields)
    : m_name(name), m_sql(sql), m_schema(owns_fields)
{
    tk_wtrace(2, u"udb_recordset::ctor(%ls)", m_name.c_str());
}

udb_recordset::~udb_recordset() { tk_trace(2, "udb_recordset::dtor"); }

udb_record* udb_recordset::get_record() { return nullptr; }

bool udb_recordset::is_eof() const { return true; }

// A recordset counts as a query exactly when it was built with non-empty SQL; tables pass an empty
// string.
bool udb_recordset::is_query() const { return !m_sql.empty(); }

void udb_recordset::move_next() {}

void udb_recordset::move_prev() {}

void udb_recordset::move_first() {}

void udb_recordset::convert_record(udb_record& record) const
{
    tk_trace(1, "udb_recordset::convert_record");
    // Positions are matched one to one: value i takes the type of schema field i, so the record's
    // values must come in schema order.
    for (std::size_t i = 0; i < record.size(); ++i)
        record.at(i).change_type(m_schema.at(i).get_type());
}
