// Values as the server sends them, read into records: one case per column
// type of the mapping, NULLs, limits, text beyond the BMP, TIME durations.
#include "sql_test_env.h"

#include "SQL/sql_db.h"
#include "SQL/sql_engi.h"
#include "SQL/sql_rec.h"

#include <gtest/gtest.h>

#include <map>

namespace {

// One expected field: the column's name, its variant type, and the text that `to_wstring` gives.
struct expected_value {
    const char* column;
    VARTYPE kind;
    const wchar_t* text; // to_wstring of the value
};

// `rs` is declared after `db`, so at teardown the recordset is destroyed before its database.
class sql_record_test : public testing::Test {
protected:
    sql_record_test() { sql_test::connect(engine); }

    // Row `id` of table, as the reader hands it on, by column name.
    std::map<std::string, const udb_field*> read_row(const std::wstring& table, int id)
    {
        // The old recordset is released before `db` is replaced. The maps of earlier calls point
        // into it, so a test must use each map before its next `read_row`.
        rs.reset();
        db = engine.open_db(scratch.wname(), 1);
        rs = db->get_table(table, 1);
        std::map<std::string, const udb_field*> row;
        // A linear scan for the first record whose first field equals `id`. The map's pointers go
        // into that record, which stays current in `rs`.
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            const udb_record* record = rs->get_record();
            if (record->at(0).to_long() != id)
                continue;
            for (std::size_t i = 0; i < record->size(); ++i) {
                const std::wstring& name = record->at(i).get_name();
                // Each `wchar_t` is narrowed to a `char`, which keeps the ASCII column names of
                // these tables.
                row[std::string(name.begin(), name.end())] = &record->at(i);
            }
            return row;
        }
        // With no matching row the map is empty, and every `check` on it then fails.
        ADD_FAILURE() << "no row " << id;
        return row;
    }

    void check(const std::map<std::string, const udb_field*>& row, const expected_value& e)
    {
        const auto it = row.find(e.column);
        // `ASSERT_NE` returns only from `check`, so the other columns are still checked.
        ASSERT_NE(it, row.end()) << e.column;
        EXPECT_EQ(it->second->get_type(), e.kind) << e.column;
        EXPECT_EQ(it->second->to_wstring(), e.text) << e.column;
    }

    sql_test::scratch_database scratch{"sql_source.sql"};
    sql_engine engine;
    std::unique_ptr<udb_database> db;
    std::unique_ptr<udb_recordset> rs;
};

TEST_F(sql_record_test, every_column_type_maps_to_its_kind)
{
    const auto row = read_row(L"all_types", 1);
    // Some cases show formatting rules. An unsigned medium integer is still `VT_I4`. `VT_R4`
    // prints 6 decimals in exponent form and `VT_R8` prints 15. A decimal with scale 0 prints as
    // "42".
    const expected_value cases[] = {
        {"ti", VT_I1, L"-5"},
        {"tiu", VT_UI1, L"200"},
        {"si", VT_I2, L"-300"},
        {"siu", VT_UI2, L"60000"},
        {"mi", VT_I4, L"-70000"},
        {"miu", VT_I4, L"16777215"},
        {"i", VT_I4, L"-100000"},
        {"iu", VT_UI4, L"4000000000"},
        {"bi", VT_I8, L"-9000000000"},
        {"biu", VT_UI8, L"18446744073709551615"},
        {"f", VT_R4, L"1.500000e+00"},
        {"f72", VT_R4, L"1.234567e+04"},
        {"d", VT_R8, L"2.250000000000000e+00"},
        {"dec102", VT_DECIMAL, L"123.45"},
        {"dec100", VT_DECIMAL, L"42"},
        {"dt", VT_DATE, L"2004-02-29"},
        {"tm", VT_BSTR, L"12:34:56"}, // the column also holds -01:30:00
        {"dtm", VT_DATE, L"2004-02-29 13:14:15"},
        {"ts", VT_DATE, L"2020-01-02 03:04:05"},
        {"yr", VT_UI2, L"2004"},
        {"b1", VT_BOOL, L"1"},
        {"b16", VT_BOOL, L"0"}, // 0x0001: the first byte decides
        {"ch", VT_BSTR, L"abc"},
        {"vc", VT_BSTR, L"Grüße"},
        {"bn", VT_BSTR, L"xyz"},
        {"vb", VT_BSTR, L"vbin"},
        {"tt", VT_BSTR, L"tiny"},
        {"tx", VT_BSTR, L"text"},
        {"mt", VT_BSTR, L"medium"},
        {"lt", VT_BSTR, L"long"},
        {"tb", VT_ARRAY | VT_UI1, L"0x7462"},
        {"bl", VT_ARRAY | VT_UI1, L"0x00FF00"},
        {"mb", VT_ARRAY | VT_UI1, L"0x6D62"},
        {"lb", VT_ARRAY | VT_UI1, L"0x6C62"},
        {"en", VT_BSTR, L"blå"},
        {"st", VT_BSTR, L"x,z"},
        {"js", VT_BSTR, L"{\"k\": [1, 2]}"}, // binary collation, still text
    };
    for (const auto& c : cases)
        check(row, c);
    // Only the type of the geometry column is checked, not its text.
    EXPECT_EQ(row.at("geo")->get_type(), VT_BSTR);
    EXPECT_EQ(row.at("bl")->get_size(), 3);
    // "Grüße" has 5 characters but takes 7 bytes in UTF-8, because ü and ß take 2 each.
    EXPECT_EQ(row.at("vc")->get_size(), 7) << "the size is the byte length as received";
}

TEST_F(sql_record_test, limits_zero_dates_and_text_beyond_the_bmp)
{
    // Row 3 holds each type's extreme values, zero dates, and text beyond the BMP. Zero dates
    // print with a time part even in a DATE column.
    const auto row = read_row(L"all_types", 3);
    const expected_value cases[] = {
        {"ti", VT_I1, L"-128"},
        {"tiu", VT_UI1, L"255"},
        {"si", VT_I2, L"-32768"},
        {"siu", VT_UI2, L"65535"},
        {"mi", VT_I4, L"-8388608"},
        {"i", VT_I4, L"-2147483648"},
        {"iu", VT_UI4, L"4294967295"},
        {"bi", VT_I8, L"-9223372036854775808"},
        {"biu", VT_UI8, L"0"},
        {"dec102", VT_DECIMAL, L"-99999999.99"},
        {"dec100", VT_DECIMAL, L"9999999999"},
        {"dt", VT_DATE, L"0000-00-00 00:00:00"},
        {"dtm", VT_DATE, L"0000-00-00 00:00:00"},
        {"tm", VT_BSTR, L"-01:30:00"},
        {"yr", VT_UI2, L"1901"},
        {"b1", VT_BOOL, L"0"},
        {"b16", VT_BOOL, L"1"},
        {"ch", VT_BSTR, L""},
        {"vc", VT_BSTR, L"Ελληνικά 😀 𠀀"},
        {"bn", VT_BSTR, L""}, // 00 01 02: text up to the first NUL
        {"tx", VT_BSTR, L"äbc"},
        {"bl", VT_ARRAY | VT_UI1, L"0x616263"},
        {"tb", VT_ARRAY | VT_UI1, L""},
        {"en", VT_BSTR, L"red"},
        {"st", VT_BSTR, L""},
    };
    for (const auto& c : cases)
        check(row, c);
    // 4-byte UTF-8 arrives whole: one wchar_t per code point on Linux.
    EXPECT_EQ(row.at("vc")->to_wstring().back(), L'\U00020000');
}

TEST_F(sql_record_test, null_in_every_column_is_empty_with_size_0)
{
    // Row 2 is NULL except for `id`. 39 counts `id`, and the map's size counts distinct names.
    const auto row = read_row(L"all_types", 2);
    ASSERT_EQ(row.size(), 39u);
    // `id` holds 2, not NULL, so it is skipped.
    for (const auto& [name, field] : row) {
        if (name == "id")
            continue;
        EXPECT_EQ(field->get_type(), VT_EMPTY) << name;
        EXPECT_EQ(field->get_size(), 0) << name;
    }
}

TEST_F(sql_record_test, blobs_read_as_text_when_the_engine_says_so)
{
    // The setting is made before `read_row` opens the database, so the reader sees it.
    engine.set_blob_as_text(true);
    const auto row = read_row(L"all_types", 3);
    check(row, {"bl", VT_BSTR, L"abc"});
    check(row, {"tb", VT_BSTR, L""});
    check(row, {"tx", VT_BSTR, L"äbc"});
    // This `read_row` resets `rs`, which is why `row` is checked first and not used after it.
    const auto first = read_row(L"all_types", 1);
    check(first, {"bl", VT_BSTR, L""}); // 00 FF 00 as text: up to the first NUL
    check(first, {"mb", VT_BSTR, L"mb"});
}

// A TIME column that holds durations (negative, a day and more) is text
// throughout, each value as the server holds it; a TIME column of times of
// day stays a time column. A query is not run a second time to look at its
// values beforehand: its column stays a time column and a duration in it
// arrives as the server's text.
TEST_F(sql_record_test, time_values_keep_what_the_server_holds)
{
    // This test opens the database itself because it reads through both `get_table` and
    // `get_query`.
    db = engine.open_db(scratch.wname(), 1);
    // Each case gives the kind and detail expected of schema field 1, and each row's value kind
    // and text.
    const struct {
        const wchar_t* sql; // empty: the table itself
        VARTYPE column_kind;
        std::int32_t detail;
        std::vector<std::pair<VARTYPE, std::wstring>> values;
    } cases[] = {
        {L"",
         VT_BSTR,
         0,
         {{VT_BSTR, L"12:34:56"},
          {VT_BSTR, L"25:00:00"},
          {VT_BSTR, L"-01:30:00"},
          {VT_BSTR, L"838:59:59"},
          {VT_BSTR, L"-838:59:59"},
          {VT_BSTR, L"00:00:00"},
          {VT_BSTR, L"23:59:59"},
          {VT_EMPTY, L""}}},
        {L"SELECT id, tm FROM durations WHERE id IN (1, 6, 7, 8) ORDER BY id",
         VT_DATE,
         3,
         {{VT_DATE, L"0000-00-00 12:34:56"},
          {VT_DATE, L"0000-00-00 00:00:00"},
          {VT_DATE, L"0000-00-00 23:59:59"},
          {VT_EMPTY, L""}}},
        {L"SELECT id, tm FROM durations WHERE id IN (1, 2) ORDER BY id",
         VT_DATE,
         3,
         {{VT_DATE, L"0000-00-00 12:34:56"}, {VT_BSTR, L"25:00:00"}}},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(std::wstring(c.sql));
        // An empty statement reads the table itself; anything else runs as the query named "q".
        rs = *c.sql == L'\0' ? db->get_table(L"durations", 1) : db->get_query(L"q", c.sql, 1);
        const udb_schema_field& column = rs->get_schema().at(1);
        EXPECT_EQ(column.get_type(), c.column_kind) << label;
        EXPECT_EQ(column.get_type_detail(), c.detail) << label;
        std::vector<std::pair<VARTYPE, std::wstring>> values;
        for (rs->move_first(); !rs->is_eof(); rs->move_next())
            values.emplace_back(rs->get_record()->at(1).get_vt(), rs->get_record()->at(1).to_wstring());
        EXPECT_EQ(values, c.values) << label;
        // Resetting here releases this case's recordset before the next case opens its own.
        rs.reset();
    }
}

// Only the first byte decides a bool: "\x01" gives 1, "\0\x01" gives 0, and empty text gives 0.
// Text that does not parse as a decimal or a date gives `VT_EMPTY`.
TEST(sql_get_variant, reads_one_text_in_one_kind)
{
    EXPECT_EQ(get_variant(VT_BOOL, std::string("\x01", 1)).to_wstring(), L"1");
    EXPECT_EQ(get_variant(VT_BOOL, std::string("\0\x01", 2)).to_wstring(), L"0");
    EXPECT_EQ(get_variant(VT_BOOL, std::string()).to_wstring(), L"0");
    EXPECT_EQ(get_variant(VT_DECIMAL, std::string("123.45")).to_wstring(), L"123.45");
    EXPECT_EQ(get_variant(VT_DECIMAL, std::string("not a number")).get_vt(), VT_EMPTY);
    EXPECT_EQ(get_variant(VT_DATE, std::string("2004-13-45")).get_vt(), VT_EMPTY);
    EXPECT_EQ(get_variant(VT_BSTR, std::wstring(L"ü😀")).to_wstring(), L"ü😀");
}

} // namespace
