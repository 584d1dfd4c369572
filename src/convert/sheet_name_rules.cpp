// Implements sheet_name_rules.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/sheet_name_rules.h"

#include "base/trace.h"

namespace {

constexpr char16_t apostrophe = u'\'';

} // namespace

// ---------------------------------------------------------------- sheets

xls_tn_validator::xls_tn_validator(const std::vector<std::u16string>& selected,
                                   const std::vector<std::u16string>& source)
    : udb_validator(max_sheet_name)
{
    tk_trace(2, "xls_tn_validator::ctor");
    for (const char16_t c : {u'\\', u'?', u'*', u':', u'$', u'/', u'[', u']'})
        add_illegal_char(c);
    // Control characters (a table named with U+0003) make a sheet name
    // that spreadsheet programs refuse or show as garbage.
    for (char16_t c = 0; c < 0x20; ++c)
        add_illegal_char(c);
    for (char16_t c = 0x7F; c < 0xA0; ++c)
        add_illegal_char(c);
    for (const std::u16string& name : selected)
        add_used_name(name);
    for (const std::u16string& name : source)
        add_used_name(name);
}

bool xls_tn_validator::is_acceptable(const std::u16string& name) const
{
    if (name.empty() || name.front() == apostrophe || name.back() == apostrophe)
        return false;
    return udb_validator::is_acceptable(name);
}

std::u16string xls_tn_validator::get_safe_name(const std::u16string& name) const
{
    // An apostrophe at either end is what Excel cannot tell from its own
    // quoting of sheet names in references.
    std::u16string base = name;
    if (!base.empty() && base.front() == apostrophe)
        base.front() = u'_';
    if (!base.empty() && base.back() == apostrophe)
        base.back() = u'_';
    // A sheet name may use all of its 31 characters: a longer name keeps
    // its first 31 when they are free.
    if (base.size() > max_sheet_name)
        base.resize(max_sheet_name);
    return udb_validator::get_safe_name(base);
}

// ---------------------------------------------------------------- columns

// A column name is the text of its header cell, which holds any text: the
// name stays as the source spells it (dots, brackets, spaces at either end
// and all), and only an empty name has to be made up.
xls_fn_validator::xls_fn_validator(const udb_schema& fields)
{
    tk_trace(2, "xls_fn_validator::ctor");
    for (std::size_t i = 0; i < fields.size(); ++i)
        add_used_name(fields.at(i).get_name());
}

bool xls_fn_validator::is_acceptable(const std::u16string& name) const
{
    TK_WTRACE(2, u"xls_fn_validator::is_acceptable(%s)", name.c_str());
    if (name.empty())
        return false;
    return udb_validator::is_acceptable(name);
}

std::u16string xls_fn_validator::get_safe_name(const std::u16string& name) const
{
    TK_WTRACE(2, u"xls_fn_validator::get_safe_name(%s)", name.c_str());
    return udb_validator::get_safe_name(name);
}
