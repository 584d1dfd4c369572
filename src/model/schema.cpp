// Implements schema.h.
// Layer model; it may use base.

#include "model/schema.h"

#include "model/name_rules.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"

// ---------------------------------------------------------------- udb_field

udb_field::udb_field() { tk_trace(2, "udb_field::empty ctor"); }

// Copies value into the variant base; the field holds its own copy of the name.
udb_field::udb_field(const std::u16string& name, std::int32_t size, const ole_variant& value, bool not_null,
                     bool auto_increment)
    : ole_variant(value), m_size(size), m_name(name), m_not_null(not_null), m_auto_increment(auto_increment)
{
    tk_trace(1, "udb_field::ctor #2");
    tk_wtrace(1, u"name=%ls, size=%d", m_name.c_str(), m_size);
}

// Moves value in, leaving the caller's variant moved-from; otherwise the same as the copying
// constructor.
udb_field::udb_field(const std::u16string& name, std::int32_t size, ole_variant&& value, bool not_null,
                     bool auto_increment)
    : ole_variant(std::move(value)), m_size(size), m_name(name), m_not_null(not_null), m_auto_increment(auto_increment)
{
    tk_trace(1, "udb_field::ctor #2");
    tk_wtrace(1, u"name=%ls, size=%d", m_name.c_str(), m_size);
}

// m_name stays empty and get_name() reads through held_name; not_null and auto_increment stay
// false.
udb_field::udb_field(const std::u16string* held_name, std::int32_t size, ole_variant&& value)
    : ole_variant(std::move(value)), m_size(size), m_held_name(held_name)
{
    TK_TRACE(1, "udb_field::ctor #3");
}

// The kind is that of the value held at the moment, so a set_value() with a value of another kind
// changes it.
VARTYPE udb_field::get_type() const { return ole_variant::get_vt(); }

// ---------------------------------------------------------------- udb_schema_field

udb_schema_field::udb_schema_field(std::int32_t size, const std::u16string& name, VARTYPE type, bool not_null,
                                   bool auto_increment, std::int32_t type_detail)
    : m_size(size), m_name(name), m_type(type), m_auto_increment(auto_increment), m_not_null(not_null),
      m_type_detail(type_detail)
{
    trace_got_field();
}

// The column's type is taken from field's current value rather than given separately.
udb_schema_field::udb_schema_field(const udb_field& field, std::int32_t type_detail)
    : m_size(field.get_size()), m_name(field.get_name()), m_type(field.get_type()),
      m_auto_increment(field.is_auto_increment()), m_not_null(field.is_not_null()), m_type_detail(type_detail)
{
    trace_got_field();
}

void udb_schema_field::trace_got_field() const
{
    tk_wtrace(1, u"Got field '%ls', vartype=%d, size=%d, b_not_null=%d", m_name.c_str(), static_cast<int>(m_type),
              m_size, static_cast<int>(m_not_null));
}

// ---------------------------------------------------------------- udb_schema

udb_schema::udb_schema(bool owns_fields) : m_owns(owns_fields) {}

udb_schema::~udb_schema()
{
    // A non-owning schema leaves its definitions to their owner.
    if (!m_owns)
        return;
    for (udb_schema_field* field : m_fields)
        delete field;
}

void udb_schema::add_field(udb_schema_field* field)
{
    TK_ASSERT(field != nullptr);
    if (!m_owns) {
        m_fields.push_back(field);
        return;
    }
    // Owned from here on, even if the list cannot grow.
    std::unique_ptr<udb_schema_field> owner(field);
    // If push_back throws, owner deletes field, so an owning schema never leaks a definition it
    // was handed.
    m_fields.push_back(field);
    // Released only after push_back succeeded, which hands ownership to m_fields.
    static_cast<void>(owner.release()); // the list holds it now
}

void udb_schema::add_field(std::unique_ptr<udb_schema_field> field)
{
    // A non-owning schema would lose the field at once.
    TK_ASSERT(m_owns);
    TK_ASSERT(field != nullptr);
    // Same order as above: if push_back throws, field still owns the definition and deletes it.
    m_fields.push_back(field.get());
    static_cast<void>(field.release()); // the list holds it now
}

// Linear search in schema order; tk_equal_nocase lets "ID" find "id", and of two names that differ
// only in case the earlier one always wins.
udb_schema_field* udb_schema::lookup(const std::u16string& name) const
{
    for (udb_schema_field* field : m_fields) {
        tk_wtrace(1, u"Processing %ls", field->get_name().c_str());
        if (tk_equal_nocase(field->get_name(), name))
            return field;
    }
    return nullptr;
}

bool udb_schema::find_field(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_schema::find_field(%ls)", name.c_str());
    return lookup(name) != nullptr;
}

udb_schema_field& udb_schema::get_field(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_schema::find_field(%ls)", name.c_str());
    udb_schema_field* field = lookup(name);
    TK_ASSERT(field != nullptr);
    return *field;
}

std::int32_t udb_schema::get_field_size(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_schema::get_field_size(%ls)", name.c_str());
    const udb_schema_field* field = lookup(name);
    TK_ASSERT(field != nullptr);
    // Uses the same lookup as get_field(), so the same case-insensitive, first-match rule applies.
    return field->get_size();
}

VARTYPE udb_schema::get_field_type(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_schema::get_field_type(%ls)", name.c_str());
    const udb_schema_field* field = lookup(name);
    TK_ASSERT(field != nullptr);
    return field->get_type();
}

// ---------------------------------------------------------------- udb_record

udb_record::udb_record() = default;

// Defaulted: each unique_ptr in m_fields deletes its field.
udb_record::~udb_record() = default;

void udb_record::add_field(std::unique_ptr<udb_field> field)
{
    // Null is refused because at() dereferences every entry.
    TK_ASSERT(field != nullptr);
    m_fields.push_back(std::move(field));
}

bool udb_record::find_field(const std::u16string& name) const
{
    tk_wtrace(2, u"udb_record::find_field(%ls)", name.c_str());
    // Same linear, case-insensitive, first-match search as udb_schema::lookup, reporting only
    // whether a match exists.
    for (const auto& field : m_fields) {
        tk_wtrace(1, u"Processing %ls", field->get_name().c_str());
        if (tk_equal_nocase(field->get_name(), name))
            return true;
    }
    return false;
}
