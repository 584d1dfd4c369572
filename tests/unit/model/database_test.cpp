// Tests of model/database.h.
#include "model/database.h"

#include "base/exceptions.h"
#include "model/value.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using names = std::vector<std::u16string>;

// The smallest database: only what the base does not offer, none of it used.
class list_database : public udb_database {
public:
    // Hands the base the name "db", mode 1 and the case flag, which base_defaults reads back. It
    // then fills m_tables, the list that is_table_exist, delete_tab and get_table_names work on.
    list_database(bool case_sensitive, names tables) : udb_database(u"db", 1, case_sensitive)
    {
        m_tables = std::move(tables);
    }
    // The abstract hooks are stubbed to return nothing; no test here calls them, so only the
    // base's own behaviour is exercised.
    std::unique_ptr<udb_recordset> create_table(const std::u16string&, const udb_schema&, const udb_indexes&) override
    {
        return nullptr;
    }
    std::unique_ptr<udb_recordset> get_table(const std::u16string&, int) override { return nullptr; }
    std::unique_ptr<udb_recordset> get_query(const std::u16string&, const std::u16string&, int) override
    {
        return nullptr;
    }
    bool test_query(const std::u16string&) override { return false; }
};

// The stored names are Customers, ORDERS and üBERSICHT. Ignoring case, "Orders" matches ORDERS and
// "Übersicht" matches üBERSICHT, so the folding reaches past ASCII. With case, only exact
// spellings match. "Order" shows that a prefix is not a match, and the empty name matches nothing.
TEST(udb_database, is_table_exist_with_the_case_flag)
{
    struct exist_case {
        bool case_sensitive;
        const char16_t* name;
        bool expected;
    };
    const std::vector<exist_case> cases = {
        {false, u"Orders", true},
        {true, u"Orders", false},
        {true, u"ORDERS", true},
        {false, u"\u00DCbersicht", true},
        {true, u"\u00DCbersicht", false},
        {false, u"Order", false},
        {false, u"", false},
    };
    for (const auto& c : cases) {
        // A new database is built for each case because the case flag is fixed at construction.
        const list_database db(c.case_sensitive, {u"Customers", u"ORDERS", u"\u00FCBERSICHT"});
        EXPECT_EQ(db.is_table_exist(c.name), c.expected)
            << testing::PrintToString(std::u16string(c.name)) << " case_sensitive=" << c.case_sensitive;
    }
}

TEST(udb_database, delete_tab)
{
    list_database db(false, {u"a", u"b", u"c"});
    // Ignoring case, "B" removes the stored "b" and the others keep their order. Asking again for
    // a name that is gone throws tk_mail_assertion and leaves the list as it was.
    EXPECT_TRUE(db.delete_tab(u"B"));
    EXPECT_EQ(db.get_table_names(), (names{u"a", u"c"}));
    EXPECT_THROW(db.delete_tab(u"b"), tk_mail_assertion);
    EXPECT_EQ(db.get_table_names(), (names{u"a", u"c"}));

    // With case, "Orders" and "orders" live side by side and only the exact spelling is removed;
    // "ORDERS" then matches neither and throws.
    list_database exact(true, {u"Orders", u"orders"});
    EXPECT_TRUE(exact.delete_tab(u"orders"));
    EXPECT_EQ(exact.get_table_names(), (names{u"Orders"}));
    EXPECT_THROW(exact.delete_tab(u"ORDERS"), tk_mail_assertion);
}

TEST(udb_database, base_defaults)
{
    list_database db(false, {});
    // The base has no query support of its own: calling it throws instead of returning an empty
    // result.
    EXPECT_THROW(db.query(u"SELECT 1"), tk_mail_assertion);
    EXPECT_EQ(db.get_name(), u"db");
    EXPECT_EQ(db.get_mode(), 1);
}

// append_record only runs the base's convert_record, so the test sees the base's in-place
// conversion to the schema.
class plain_recordset : public udb_recordset {
public:
    plain_recordset(const std::u16string& sql, bool owns_fields) : udb_recordset(u"rs", sql, owns_fields) {}
    void append_record(udb_record& record) override { convert_record(record); }
};

TEST(udb_recordset, base_reads_nothing)
{
    // Nothing is appended, so move_first lands on eof at once, the loop body never runs and
    // get_record stays null. is_query is decided by the SQL text alone: empty gives false, "SELECT
    // 1" gives true.
    plain_recordset rs(u"", true);
    int read = 0;
    for (rs.move_first(); !rs.is_eof(); rs.move_next()) {
        ASSERT_NE(rs.get_record(), nullptr);
        ++read;
    }
    EXPECT_EQ(read, 0);
    EXPECT_EQ(rs.get_record(), nullptr);
    EXPECT_FALSE(rs.is_query());
    EXPECT_TRUE(plain_recordset(u"SELECT 1", true).is_query());
}

TEST(udb_recordset, convert_record_to_the_schema)
{
    plain_recordset rs(u"", true);
    rs.get_schema().add_field(std::make_unique<udb_schema_field>(4, u"n", VT_I4, false, false, 0));
    rs.get_schema().add_field(std::make_unique<udb_schema_field>(20, u"s", VT_BSTR, false, false, 0));

    udb_record record;
    // The record's kinds are crossed with the schema's: the text "42" becomes the VT_I4 42 and the
    // integer 7 becomes the VT_BSTR "7", changed in the record itself.
    record.add_field(std::make_unique<udb_field>(u"n", 2, ole_variant(std::u16string(u"42")), false, false));
    record.add_field(std::make_unique<udb_field>(u"s", 1, ole_variant(7), false, false));
    rs.append_record(record);
    EXPECT_EQ(record.at(0).get_type(), VT_I4);
    EXPECT_EQ(record.at(0).to_long(), 42);
    EXPECT_EQ(record.at(1).get_type(), VT_BSTR);
    EXPECT_EQ(record.at(1).to_wstring(), u"7");

    // A value that cannot take the column's kind.
    udb_record wrong;
    wrong.add_field(std::make_unique<udb_field>(u"n", 2, ole_variant(std::u16string(u"x")), false, false));
    // "x" has no integer reading, so the conversion throws ole_type_exception instead of storing a
    // zero.
    EXPECT_THROW(rs.append_record(wrong), ole_type_exception);

    // More values than columns.
    udb_record longer;
    for (const char16_t* name : {u"n", u"s", u"extra"})
        longer.add_field(std::make_unique<udb_field>(name, 1, ole_variant(1), false, false));
    // The third value has no schema column at position 2, so convert_record throws
    // std::out_of_range instead of dropping it.
    EXPECT_THROW(rs.append_record(longer), std::out_of_range);
}

// Only the two factory hooks are stubbed, so is_db_exist and db_delete below are the base's file
// operations.
class file_engine : public udb_engine {
public:
    std::unique_ptr<udb_database> create_db(const std::u16string&) override { return nullptr; }
    std::unique_ptr<udb_database> open_db(const std::u16string&, int) override { return nullptr; }
};

TEST(udb_engine, file_operations)
{
    // The process id is part of the directory name so that test runs going at the same time do not
    // share files.
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("udb_engine_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::filesystem::path file = dir / "book.xls";
    std::ofstream(file) << "x";

    file_engine engine;
    // A name with a NUL inside is no file name, not the name before the NUL.
    const std::u16string cut = file.u16string() + std::u16string(1, u'\0') + u".bak";
    // The name is the real file's path followed by a NUL and ".bak". is_db_exist must refuse it
    // whole rather than stop at the NUL and find book.xls, and db_delete must throw without
    // removing that file.
    EXPECT_FALSE(engine.is_db_exist(cut));
    EXPECT_THROW(engine.db_delete(cut), tk_exception_ex);
    EXPECT_TRUE(std::filesystem::exists(file));

    EXPECT_TRUE(engine.is_db_exist(file.u16string()));
    // An existing directory is not a database; only regular files count.
    EXPECT_FALSE(engine.is_db_exist(dir.u16string()));
    engine.db_delete(file.u16string());
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(engine.is_db_exist(file.u16string()));
    // Deleting a file that is already gone reports the system error: a fatal-level tk_exception_ex
    // carrying ENOENT.
    try {
        engine.db_delete(file.u16string());
        FAIL() << "deleting a missing file must fail";
    } catch (const tk_exception_ex& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
        EXPECT_EQ(e.code(), ENOENT);
    }
    std::filesystem::remove_all(dir);
}

} // namespace
