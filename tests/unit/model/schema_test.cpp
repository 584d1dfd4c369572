// Tests of model/schema.h.
#include "model/schema.h"

#include "base/exceptions.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Builds a schema column from only a name, type and size. The constructor takes the size first,
// and the remaining arguments are left false, false and 0.
udb_schema_field column(const std::u16string& name, VARTYPE type, std::int32_t size)
{
    return udb_schema_field(size, name, type, false, false, 0);
}

TEST(udb_field, holds_its_value_and_description)
{
    // Arguments in order are name, size, value, not-null and auto-increment, as the checks below
    // read them back.
    const udb_field field(u"City", 6, ole_variant(std::u16string(u"Berlin")), true, false);
    EXPECT_EQ(field.get_type(), VT_BSTR);
    EXPECT_EQ(field.to_wstring(), u"Berlin");
    EXPECT_EQ(field.get_name(), u"City");
    EXPECT_EQ(field.get_size(), 6);
    EXPECT_TRUE(field.is_not_null());
    EXPECT_FALSE(field.is_auto_increment());

    // Through the base, the value's own operations still answer.
    const ole_variant& value = field;
    EXPECT_EQ(value.to_string(), "Berlin");

    // A default field holds VT_EMPTY and an empty name.
    const udb_field empty;
    EXPECT_EQ(empty.get_type(), VT_EMPTY);
    EXPECT_TRUE(empty.get_name().empty());
}

// A reader of many rows names its fields by a name it holds once: no copy
// per value, and a value replaced keeps name and size.
TEST(udb_field, a_held_name_is_not_copied_and_survives_a_new_value)
{
    const std::u16string name = u"A column name longer than any small-string buffer";
    // Passing a pointer makes the field refer to that string rather than copy it. The address
    // checks prove this, so the named string must outlive the field and every copy of it.
    udb_field field(&name, 4, ole_variant(std::u16string(u"text")));
    EXPECT_EQ(&field.get_name(), &name);
    // This constructor takes no flags and leaves not-null false.
    EXPECT_FALSE(field.is_not_null());
    // set_value replaces only the value part. The name pointer and the size set at construction
    // stay.
    field.set_value(ole_variant(2.5));
    EXPECT_EQ(field.get_type(), VT_R8);
    EXPECT_EQ(&field.get_name(), &name);
    EXPECT_EQ(field.get_size(), 4);
    // The copy is compared by content only. Whether it shares the pointer is not checked here.
    const udb_field copy(field);
    EXPECT_EQ(copy.get_name(), name);
}

TEST(udb_schema_field, made_from_a_field)
{
    const udb_field id(u"id", 11, ole_variant(42), true, true);
    // The type is taken from the field's value, and the second argument is stored as the type
    // detail. In the case below, 3 is read back unchanged.
    const udb_schema_field from_id(id, 0);
    EXPECT_EQ(from_id.get_type(), VT_I4);
    EXPECT_EQ(from_id.get_name(), u"id");
    EXPECT_EQ(from_id.get_size(), 11);
    EXPECT_TRUE(from_id.is_not_null());
    EXPECT_TRUE(from_id.is_auto_increment());

    const udb_field nothing(u"note", 0, ole_variant(), false, false);
    const udb_schema_field from_nothing(nothing, 3);
    EXPECT_EQ(from_nothing.get_type(), VT_EMPTY);
    EXPECT_EQ(from_nothing.get_type_detail(), 3);
}

class udb_schema_test : public testing::Test {
protected:
    void SetUp() override
    {
        // The first two columns differ only in letter case, and the third starts with a non-ASCII
        // capital, so lookups must fold case beyond ASCII.
        schema.add_field(std::make_unique<udb_schema_field>(column(u"Id", VT_I4, 11)));
        schema.add_field(std::make_unique<udb_schema_field>(column(u"ID", VT_BSTR, 20)));
        schema.add_field(std::make_unique<udb_schema_field>(column(u"\u00C4nderung", VT_DATE, 19)));
    }
    // true makes the schema the owner that deletes its fields.
    udb_schema schema{true};
};

TEST_F(udb_schema_test, lookups_ignore_case_and_the_first_wins)
{
    EXPECT_TRUE(schema.find_field(u"id"));
    // "id" matches both "Id" and "ID". The first field added wins, so the I4 column of size 11
    // answers, never the BSTR column of size 20.
    EXPECT_EQ(schema.get_field(u"id").get_name(), u"Id");
    EXPECT_EQ(&schema.get_field(u"iD"), &schema.at(0));
    EXPECT_EQ(schema.get_field_size(u"ID"), 11);
    EXPECT_EQ(schema.get_field_type(u"ID"), VT_I4);
    // U+00E4 matches U+00C4, so folding covers Latin-1 letters as well as ASCII.
    EXPECT_EQ(schema.get_field_type(u"\u00E4NDERUNG"), VT_DATE);
    EXPECT_FALSE(schema.find_field(u"name"));
}

TEST_F(udb_schema_test, missing_names_and_positions)
{
    // A failed name lookup raises tk_mail_assertion rather than returning a default. find_field is
    // the way to probe for a name without raising.
    EXPECT_THROW((void)schema.get_field(u"name"), tk_mail_assertion);
    EXPECT_THROW((void)schema.get_field_size(u"name"), tk_mail_assertion);
    EXPECT_THROW((void)schema.get_field_type(u"name"), tk_mail_assertion);
    // at checks its bounds and reports both the position and the count, so the exact message is
    // compared.
    try {
        (void)schema.at(3);
        FAIL() << "position 3 of three fields";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "Position 3 is outside a list of 3 items.");
    }
    // A null pointer is refused even by an owning schema.
    EXPECT_THROW(schema.add_field(static_cast<udb_schema_field*>(nullptr)), tk_mail_assertion);
}

TEST(udb_schema, ownership)
{
    // A schema that does not own its fields only forgets them: the fields
    // stay usable afterwards (AddressSanitizer reports a use after free).
    std::vector<std::unique_ptr<udb_schema_field>> kept;
    kept.push_back(std::make_unique<udb_schema_field>(column(u"a", VT_I4, 4)));
    kept.push_back(std::make_unique<udb_schema_field>(column(u"b", VT_R8, 8)));
    {
        // false makes the schema borrow the fields: it must not delete them when it is destroyed.
        udb_schema borrowing(false);
        for (const auto& field : kept)
            borrowing.add_field(field.get());
        EXPECT_EQ(borrowing.size(), 2u);
        EXPECT_EQ(borrowing.get_field_type(u"B"), VT_R8);
        // Handing over ownership to a schema that cannot take it would lose
        // the field.
        EXPECT_THROW(borrowing.add_field(std::make_unique<udb_schema_field>(column(u"c", VT_I4, 4))),
                     tk_mail_assertion);
    }
    // The borrowing schema is already gone here. Touching the fields would show as a use after
    // free if it had deleted them.
    kept[1]->set_size(16);
    EXPECT_EQ(kept[0]->get_name(), u"a");
    EXPECT_EQ(kept[1]->get_size(), 16);

    // An owning schema deletes them (LeakSanitizer reports a leak otherwise).
    udb_schema owning(true);
    // An owning schema accepts both a raw pointer and a unique_ptr, and takes over either one.
    owning.add_field(new udb_schema_field(column(u"a", VT_I4, 4)));
    owning.add_field(std::make_unique<udb_schema_field>(column(u"b", VT_I4, 4)));
    EXPECT_EQ(owning.size(), 2u);
}

// A field that counts how many of its kind are alive.
class counted_field : public udb_field {
public:
    counted_field(const std::u16string& name, int value, int& alive)
        : udb_field(name, 4, ole_variant(value), false, false), m_alive(alive)
    {
        ++m_alive;
    }
    // Because this destructor is declared override, udb_field's destructor is virtual, so deleting
    // through the base reaches this one.
    ~counted_field() override { --m_alive; }

private:
    int& m_alive;
};

TEST(udb_record, owns_its_fields)
{
    int alive = 0;
    {
        udb_record record;
        // Two names that differ only in case are both kept, and size counts them separately.
        record.add_field(std::make_unique<counted_field>(u"Qty", 3, alive));
        record.add_field(std::make_unique<counted_field>(u"QTY", 4, alive));
        EXPECT_EQ(alive, 2);
        EXPECT_EQ(record.size(), 2u);
        EXPECT_TRUE(record.find_field(u"qty"));
        EXPECT_FALSE(record.find_field(u"price"));
        // at(1) is the second field added, "QTY" holding 4.
        EXPECT_EQ(record.at(1).to_string(), "4");
        EXPECT_THROW((void)record.at(2), std::out_of_range);
        // A null field is refused with an assertion, not stored.
        EXPECT_THROW(record.add_field(nullptr), tk_mail_assertion);
    }
    // Leaving the scope destroys the record, which must delete both fields through the base class
    // and bring the count back to 0.
    EXPECT_EQ(alive, 0);
}

} // namespace
