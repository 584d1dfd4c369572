/*
 * Implements case-free lookups over a table's indexes and over foreign-key relationships, with
 * every name compared by tk_equal_nocase. udb_indexes keeps its indexes in insertion order. Its
 * private find walks them and returns the first index whose name matches, and both get_index
 * overloads and is_acceptable_name rest on that walk. has_index_on_fields asks each index whether
 * its leading columns equal a given list. udb_relationships checks its names the same way and
 * builds a fresh foreign-key name by lengthening a base name until is_acceptable_name accepts it.
 * Positional access goes through udb_at, which throws std::out_of_range.
 */
#include "UDB/udb_idx.h"

#include "UDB/udb_vali.h"

#include "TK/tk_except.h"
#include "TK/tk_trace.h"
#include "TK/tk_utils.h"

#include <algorithm>
#include <array>

// ---------------------------------------------------------------- udb_index

udb_index::udb_index(std::u16string name, bool unique, bool primary, std::vector<std::u16string> columns)
    : m_name(std::move(name)), m_unique(unique), m_primary(primary), m_columns(std::move(columns))
{
}

bool udb_index::consists_of_fields(const std::vector<std::u16string>& names) const
{
    tk_wtrace(2, u"udb_index(%ls)::consists_of_fields", m_name.c_str());
    // A list longer than the index cannot be its leading part, and this check also keeps
    // std::equal from reading past the end of m_columns.
    if (names.size() > m_columns.size())
        return false;
    // Compares names with the first names.size() columns: columns (A, B, C) match (a, b) but not
    // (b); an empty names list matches every index.
    return std::equal(names.begin(), names.end(), m_columns.begin(),
                      [](const std::u16string& a, const std::u16string& b) { return tk_equal_nocase(a, b); });
}

// ---------------------------------------------------------------- udb_indexes

const udb_index* udb_indexes::find(const std::u16string& name) const
{
    // The first match in insertion order wins, so of two indexes whose names differ only in case
    // the earlier one is returned.
    for (const udb_index& index : m_indexes) {
        if (tk_equal_nocase(index.get_name(), name))
            return &index;
    }
    return nullptr;
}

bool udb_indexes::is_acceptable_name(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_indexes::is_acceptable_name(%ls)", name.c_str());
    return find(name) == nullptr;
}

const udb_index& udb_indexes::get_index(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_indexes::get_index(%ls)", name.c_str());
    const udb_index* index = find(name);
    // A name with no index breaks the precondition and is reported through TK_ASSERT rather than
    // as an empty result.
    TK_ASSERT(index != nullptr);
    return *index;
}

udb_index& udb_indexes::get_index(const std::u16string& name)
{
    // The element lives in m_indexes of a non-const object, so dropping const from the shared
    // lookup's result gives a modifiable index.
    return const_cast<udb_index&>(static_cast<const udb_indexes&>(*this).get_index(name));
}

bool udb_indexes::has_index_on_fields(const std::vector<std::u16string>& names) const
{
    tk_trace(2, "udb_indexes::has_index_on_fields");
    // With an empty names list every index matches, so the result is then true exactly when at
    // least one index exists.
    return std::any_of(m_indexes.begin(), m_indexes.end(),
                       [&names](const udb_index& index) { return index.consists_of_fields(names); });
}

bool udb_indexes::is_idx_field(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_indexes::is_idx_field(%ls)", name.c_str());
    // Scans every column of every index, whether the column leads its index or not.
    for (const udb_index& index : m_indexes) {
        for (const std::u16string& column : index.get_columns()) {
            if (tk_equal_nocase(column, name)) {
                tk_trace(1, "index field");
                return true;
            }
        }
    }
    tk_trace(1, "non-index field");
    return false;
}

udb_index& udb_indexes::at(std::size_t pos)
{
    return udb_at(m_indexes, pos);
}

const udb_index& udb_indexes::at(std::size_t pos) const
{
    return udb_at(m_indexes, pos);
}

// ---------------------------------------------------------------- relationships

bool udb_relationships::is_acceptable_name(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_relationships::is_acceptable_name(%ls)", name.c_str());
    // An empty list accepts every name.
    return std::none_of(m_items.begin(), m_items.end(),
                        [&name](const udb_relationship& item) { return tk_equal_nocase(item.name, name); });
}

std::u16string udb_relationships::gen_relship_name(const udb_relationship& relationship) const
{
    tk_trace(2, "udb_relationships::gen_relship_name");
    // Each try appends one more piece, so a candidate is never tried twice
    // and the walk ends once the candidates outgrow every taken name.
    static constexpr std::array<const char16_t*, 6> pieces{u"_", u"1", u"_", u"2", u"_", u"3"};
    // Parent first, then child: parent Orders and child Lines give FK_Orders_Lines.
    std::u16string candidate = u"FK_" + relationship.parent_table + u"_" + relationship.child_table;
    // next wraps by modulo. With FK_A_B and FK_A_B_ taken, the result is FK_A_B_1; after six
    // pieces the suffix is _1_2_3 and the next piece is again an underscore.
    for (std::size_t next = 0; !is_acceptable_name(candidate); next = (next + 1) % pieces.size()) {
        tk_wtrace(2, u"%ls is not acceptable as a FK name", candidate.c_str());
        candidate += pieces[next];
    }
    return candidate;
}

const udb_relationship& udb_relationships::at(std::size_t pos) const
{
    // A position at or past size() throws std::out_of_range from udb_at.
    return udb_at(m_items, pos);
}
