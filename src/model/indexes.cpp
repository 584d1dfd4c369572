// Implements indexes.h.
// Layer model; it may use base.

#include "model/indexes.h"

#include "model/name_rules.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"

#include <algorithm>
#include <array>

// ---------------------------------------------------------------- udb_index

udb_index::udb_index(std::u16string name, bool unique, bool primary, std::vector<std::u16string> columns)
    : m_name(std::move(name)), m_unique(unique), m_primary(primary), m_columns(std::move(columns))
{
}

// ---------------------------------------------------------------- udb_indexes

const udb_index* udb_indexes::find(const std::u16string& name) const
{
    // A linear scan in list order that ignores case, so a later index whose name differs only in
    // case is never returned.
    for (const udb_index& index : m_indexes) {
        if (tk_equal_nocase(index.get_name(), name))
            return &index;
    }
    return nullptr;
}

bool udb_indexes::is_acceptable_name(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_indexes::is_acceptable_name(%ls)", name.c_str());
    // A name is refused when any index already has it, regardless of letter case.
    return find(name) == nullptr;
}

const udb_index& udb_indexes::get_index(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_indexes::get_index(%ls)", name.c_str());
    const udb_index* index = find(name);
    // A missing name fails the assertion; callers check with is_acceptable_name first.
    TK_ASSERT(index != nullptr);
    return *index;
}

udb_index& udb_indexes::get_index(const std::u16string& name)
{
    // Reuses the const lookup; casting the constness away is sound because this object itself is
    // not const.
    return const_cast<udb_index&>(static_cast<const udb_indexes&>(*this).get_index(name));
}

// udb_at raises std::out_of_range with the position and the list size.
udb_index& udb_indexes::at(std::size_t pos) { return udb_at(m_indexes, pos); }

const udb_index& udb_indexes::at(std::size_t pos) const { return udb_at(m_indexes, pos); }
