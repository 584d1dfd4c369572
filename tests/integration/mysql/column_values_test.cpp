// Values as the server sends them, read into records: one case per column
// type of the mapping, NULLs, limits, text beyond the BMP, TIME durations.
#include "mysql_test_env.h"

#include "mysql/column_values.h"
#include "mysql/connection.h"
#include "mysql/source_database.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>
#include <map>

namespace {

struct expected_value {
    const char* column;
    VARTYPE kind;
    const char16_t* text; // to_wstring of the value
};

class sql_record_test : public testing::Test {
protected:
    sql_record_test() { sql_test::connect(engine); }

    // Row `id` of table, as the reader hands it on, by column name.
    std::map<std::string, const udb_field*> read_row(const std::u16string& table, int id)
    {
        rs.reset();
        db = engine.open_db(scratch.wname(), 1);
        rs = db->get_table(table, 1);
        std::map<std::string, const udb_field*> row;
        for (rs->move_first(); !rs->is_eof(); rs->move_next()) {
            const udb_record* record = rs->get_record();
            if (record->at(0).to_long() != id)
                continue;
            for (std::size_t i = 0; i < record->size(); ++i) {
                const std::u16string& name = record->at(i).get_name();
                row[std::string(name.begin(), name.end())] = &record->at(i);
            }
            return row;
        }
        ADD_FAILURE() << "no row " << id;
        return row;
    }

    void check(const std::map<std::string, const udb_field*>& row, const expected_value& e)
    {
        const auto it = row.find(e.column);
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
    const auto row = read_row(u"all_types", 1);
    const expected_value cases[] = {
        {"ti", VT_I1, u"-5"},
        {"tiu", VT_UI1, u"200"},
        {"si", VT_I2, u"-300"},
        {"siu", VT_UI2, u"60000"},
        {"mi", VT_I4, u"-70000"},
        {"miu", VT_I4, u"16777215"},
        {"i", VT_I4, u"-100000"},
        {"iu", VT_UI4, u"4000000000"},
        {"bi", VT_I8, u"-9000000000"},
        {"biu", VT_UI8, u"18446744073709551615"},
        {"f", VT_R8, u"1.500000000000000e+00"}, // the server's text, not a widened float
        {"f72", VT_R8, u"1.234567000000000e+04"},
        {"d", VT_R8, u"2.250000000000000e+00"},
        {"dec102", VT_DECIMAL, u"123.45"},
        {"dec100", VT_DECIMAL, u"42"},
        {"dt", VT_DATE, u"2004-02-29"},
        {"tm", VT_DATE, u"0000-00-00 12:34:56"}, // a time of day
        {"dtm", VT_DATE, u"2004-02-29 13:14:15"},
        {"ts", VT_DATE, u"2020-01-02 03:04:05"},
        {"yr", VT_UI2, u"2004"},
        {"b1", VT_BOOL, u"1"},
        {"b16", VT_UI8, u"1"}, // BIT(16) is a number
        {"ch", VT_BSTR, u"abc"},
        {"vc", VT_BSTR, u"Grüße"},
        {"bn", VT_ARRAY | VT_UI1, u"0x78797A"}, // BINARY is bytes
        {"vb", VT_ARRAY | VT_UI1, u"0x7662696E"},
        {"tt", VT_BSTR, u"tiny"},
        {"tx", VT_BSTR, u"text"},
        {"mt", VT_BSTR, u"medium"},
        {"lt", VT_BSTR, u"long"},
        {"tb", VT_ARRAY | VT_UI1, u"0x7462"},
        {"bl", VT_ARRAY | VT_UI1, u"0x00FF00"},
        {"mb", VT_ARRAY | VT_UI1, u"0x6D62"},
        {"lb", VT_ARRAY | VT_UI1, u"0x6C62"},
        {"en", VT_BSTR, u"blå"},
        {"st", VT_BSTR, u"x,z"},
        {"js", VT_BSTR, u"{\"k\": [1, 2]}"}, // binary collation, still text
    };
    for (const auto& c : cases)
        check(row, c);
    EXPECT_EQ(row.at("geo")->get_type(), VT_ARRAY | VT_UI1); // spatial values are bytes
    EXPECT_EQ(row.at("bl")->get_size(), 3);
    EXPECT_EQ(row.at("vc")->get_size(), 7) << "the size is the byte length as received";
}

TEST_F(sql_record_test, limits_zero_dates_and_text_beyond_the_bmp)
{
    const auto row = read_row(u"all_types", 3);
    const expected_value cases[] = {
        {"ti", VT_I1, u"-128"},
        {"tiu", VT_UI1, u"255"},
        {"si", VT_I2, u"-32768"},
        {"siu", VT_UI2, u"65535"},
        {"mi", VT_I4, u"-8388608"},
        {"i", VT_I4, u"-2147483648"},
        {"iu", VT_UI4, u"4294967295"},
        {"bi", VT_I8, u"-9223372036854775808"},
        {"biu", VT_UI8, u"0"},
        {"dec102", VT_DECIMAL, u"-99999999.99"},
        {"dec100", VT_DECIMAL, u"9999999999"},
        {"dt", VT_BSTR, u"0000-00-00"}, // the zero date: no date, the server's text
        {"dtm", VT_BSTR, u"0000-00-00 00:00:00"},
        {"tm", VT_BSTR, u"-01:30:00"},
        {"yr", VT_UI2, u"1901"},
        {"b1", VT_BOOL, u"0"},
        {"b16", VT_UI8, u"32768"},
        {"ch", VT_BSTR, u""},
        {"vc", VT_BSTR, u"Ελληνικά 😀 𠀀"},
        {"bn", VT_ARRAY | VT_UI1, u"0x000102"}, // NUL bytes and all
        {"tx", VT_BSTR, u"äbc"},
        {"bl", VT_ARRAY | VT_UI1, u"0x616263"},
        {"tb", VT_ARRAY | VT_UI1, u""},
        {"en", VT_BSTR, u"red"},
        {"st", VT_BSTR, u""},
    };
    for (const auto& c : cases)
        check(row, c);
    // 4-byte UTF-8 arrives whole, as its surrogate pair.
    EXPECT_TRUE(row.at("vc")->to_wstring().ends_with(u"\U00020000"));
}

TEST_F(sql_record_test, null_in_every_column_is_empty_with_size_0)
{
    const auto row = read_row(u"all_types", 2);
    ASSERT_EQ(row.size(), 39u);
    for (const auto& [name, field] : row) {
        if (name == "id")
            continue;
        EXPECT_EQ(field->get_type(), VT_EMPTY) << name;
        EXPECT_EQ(field->get_size(), 0) << name;
    }
}

TEST_F(sql_record_test, blobs_read_as_text_when_the_engine_says_so)
{
    engine.set_blob_as_text(true);
    const auto row = read_row(u"all_types", 3);
    check(row, {"bl", VT_BSTR, u"abc"});
    check(row, {"tb", VT_BSTR, u""});
    check(row, {"tx", VT_BSTR, u"äbc"});
    const auto first = read_row(u"all_types", 1);
    check(first, {"bl", VT_BSTR, u"0x00FF00"}); // not UTF-8: its hexadecimal form
    check(first, {"mb", VT_BSTR, u"mb"});
}

// A TIME column stays a time column: times of day are dates of the zero
// day, durations (negative, a day and more) the server's text, each value as
// the server holds it.
TEST_F(sql_record_test, time_values_keep_what_the_server_holds)
{
    db = engine.open_db(scratch.wname(), 1);
    const struct {
        const char16_t* sql; // empty: the table itself
        std::vector<std::pair<VARTYPE, std::u16string>> values;
    } cases[] = {
        {u"",
         {{VT_DATE, u"0000-00-00 12:34:56"},
          {VT_BSTR, u"25:00:00"},
          {VT_BSTR, u"-01:30:00"},
          {VT_BSTR, u"838:59:59"},
          {VT_BSTR, u"-838:59:59"},
          {VT_DATE, u"0000-00-00 00:00:00"},
          {VT_DATE, u"0000-00-00 23:59:59"},
          {VT_EMPTY, u""}}},
        {u"SELECT id, tm FROM durations WHERE id IN (1, 6, 7, 8) ORDER BY id",
         {{VT_DATE, u"0000-00-00 12:34:56"},
          {VT_DATE, u"0000-00-00 00:00:00"},
          {VT_DATE, u"0000-00-00 23:59:59"},
          {VT_EMPTY, u""}}},
        {u"SELECT id, tm FROM durations WHERE id IN (1, 2) ORDER BY id",
         {{VT_DATE, u"0000-00-00 12:34:56"}, {VT_BSTR, u"25:00:00"}}},
    };
    for (const auto& c : cases) {
        const std::string label = testing::PrintToString(std::u16string(c.sql));
        rs = *c.sql == u'\0' ? db->get_table(u"durations", 1) : db->get_query(u"q", c.sql, 1);
        const udb_schema_field& column = rs->get_schema().at(1);
        EXPECT_EQ(column.get_type(), VT_DATE) << label;
        EXPECT_EQ(column.get_type_detail(), 3) << label;
        std::vector<std::pair<VARTYPE, std::u16string>> values;
        for (rs->move_first(); !rs->is_eof(); rs->move_next())
            values.emplace_back(rs->get_record()->at(1).get_vt(), rs->get_record()->at(1).to_wstring());
        EXPECT_EQ(values, c.values) << label;
        rs.reset();
    }
}

// The values of the table "faithful" as they leave the source: each as the
// server holds it, or its text where the value type has no such value.
TEST_F(sql_record_test, values_come_as_the_server_holds_them)
{
    const struct {
        int id;
        expected_value value;
    } cases[] = {
        {1, {"b1", VT_BOOL, u"1"}},
        {1, {"b16", VT_UI8, u"1"}},
        {2, {"b16", VT_UI8, u"256"}},
        {3, {"b16", VT_UI8, u"65535"}},
        {1, {"b64", VT_UI8, u"18446744073709551615"}},
        {3, {"b64", VT_UI8, u"9007199254740993"}},
        {1, {"f", VT_R8, u"1.234570000000000e+04"}}, // the server prints 12345.7
        {2, {"f", VT_R8, u"1.000000000000000e-01"}},
        {1, {"d", VT_BSTR, u"0000-00-00"}},
        {1, {"dtm", VT_BSTR, u"0000-00-00 00:00:00.000000"}},
        {2, {"d", VT_BSTR, u"2004-00-15"}},
        {2, {"dtm", VT_BSTR, u"2004-01-00 10:00:00.000000"}},
        {3, {"d", VT_DATE, u"1850-06-01"}},
        {3, {"dtm", VT_DATE, u"9999-12-31 23:59:59"}}, // .999 kept, never rounded into the next day
        {2, {"ts", VT_DATE, u"2020-01-01"}},
        {1, {"tm", VT_BSTR, u"25:00:00"}},
        {2, {"tm", VT_BSTR, u"-01:30:00"}},
        {4, {"tm", VT_DATE, u"0000-00-00 12:00:00"}},
        {1, {"dec65", VT_R8, u"1.000000000000000e+35"}}, // beyond 28 digits
        {1, {"dec0", VT_R8, u"1.200000000000000e+37"}},
        {2, {"dec65", VT_R8, u"-1.000000000000000e-30"}},
        {3, {"dec65", VT_DECIMAL, u"1.5"}},
        {1, {"vbin", VT_ARRAY | VT_UI1, u"0xC3A9"}},
        {1, {"bin", VT_ARRAY | VT_UI1, u"0xFF00"}},
        {1, {"vcb", VT_ARRAY | VT_UI1, u"0x706C61696E"}},
        {2, {"vbin", VT_ARRAY | VT_UI1, u""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        check(read_row(u"faithful", c.id), c.value);
    }
    // NUL characters stay in the text.
    EXPECT_EQ(read_row(u"faithful", 1).at("txt")->to_wstring(), std::u16string(u"ab\0cd", 5));
    // The schema: BIT(n > 1) numbers, binary strings binary, date columns
    // with what they hold.
    const udb_schema& schema = rs->get_schema();
    const std::map<std::u16string, std::pair<VARTYPE, std::int32_t>> kinds = {
        {u"b1", {VT_BOOL, 0}},   {u"b16", {VT_UI8, 0}},  {u"b64", {VT_UI8, 0}},  {u"f", {VT_R8, 0}},
        {u"d", {VT_DATE, 2}},    {u"dtm", {VT_DATE, 1}}, {u"ts", {VT_DATE, 1}},  {u"tm", {VT_DATE, 3}},
        {u"vbin", {VT_BLOB, 0}}, {u"bin", {VT_BLOB, 0}}, {u"vcb", {VT_BLOB, 0}}, {u"txt", {VT_BSTR, 0}},
    };
    for (std::size_t i = 0; i < schema.size(); ++i) {
        const auto it = kinds.find(schema.at(i).get_name());
        if (it == kinds.end())
            continue;
        EXPECT_EQ(schema.at(i).get_type(), it->second.first) << testing::PrintToString(it->first);
        EXPECT_EQ(schema.at(i).get_type_detail(), it->second.second) << testing::PrintToString(it->first);
    }
}

TEST_F(sql_record_test, binary_strings_as_text_are_their_text_when_valid_else_hex)
{
    engine.set_blob_as_text(true);
    const struct {
        int id;
        expected_value value;
    } cases[] = {
        {1, {"vbin", VT_BSTR, u"é"}}, // C3 A9 is UTF-8
        {1, {"bin", VT_BSTR, u"0xFF00"}}, // FF is not
        {2, {"vcb", VT_BSTR, u"0xC3"}}, // half a character is not
        {1, {"blb", VT_BSTR, u"0x00FF"}}, {2, {"blb", VT_BSTR, u"text"}},
        {3, {"blb", VT_BSTR, u""}}, // empty stays empty
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        check(read_row(u"faithful", c.id), c.value);
    }
    // Control characters are no text a reader could tell from bytes.
    EXPECT_EQ(read_row(u"faithful", 3).at("bin")->to_wstring(), u"0x0000");
    // A spatial value is its bytes, in hexadecimal: SRID 0, POINT(1 2).
    EXPECT_EQ(read_row(u"all_types", 1).at("geo")->to_wstring(),
              u"0x000000000101000000000000000000F03F0000000000000040");
}

// Spatial values are bytes, never their bytes read as characters.
TEST_F(sql_record_test, spatial_values_are_binary)
{
    const auto row = read_row(u"all_types", 1);
    EXPECT_EQ(row.at("geo")->get_vt(), VT_ARRAY | VT_UI1);
    EXPECT_EQ(row.at("geo")->to_wstring(), u"0x000000000101000000000000000000F03F0000000000000040");
    const udb_schema& schema = rs->get_schema();
    for (std::size_t i = 0; i < schema.size(); ++i) {
        if (schema.at(i).get_name() == u"geo") {
            EXPECT_EQ(schema.at(i).get_type(), VT_BLOB);
        }
    }
}

TEST(sql_get_variant, reads_one_text_in_one_kind)
{
    EXPECT_EQ(get_variant(VT_BOOL, std::string("\x01", 1)).to_wstring(), u"1");
    EXPECT_EQ(get_variant(VT_BOOL, std::string("\0\x01", 2)).to_wstring(), u"0");
    EXPECT_EQ(get_variant(VT_BOOL, std::string()).to_wstring(), u"0");
    EXPECT_EQ(get_variant(VT_DECIMAL, std::string("123.45")).to_wstring(), u"123.45");
    EXPECT_EQ(get_variant(VT_DECIMAL, std::string("not a number")).get_vt(), VT_EMPTY);
    EXPECT_EQ(get_variant(VT_DATE, std::string("2004-13-45")).get_vt(), VT_EMPTY);
}

// Integers and doubles are read where the server's text lies; the value is
// the one reading a copy of the text as the column's kind gives, edge cases
// included (out of range, signs, blanks, trailing characters, a comma).
TEST(sql_get_variant, numbers_read_in_place_are_the_general_readings)
{
    constexpr unsigned unsigned_flag = 32; // UNSIGNED_FLAG
    const struct {
        int type;
        unsigned flags;
    } columns[] = {{MYSQL_TYPE_TINY, 0},
                   {MYSQL_TYPE_TINY, unsigned_flag},
                   {MYSQL_TYPE_SHORT, 0},
                   {MYSQL_TYPE_SHORT, unsigned_flag},
                   {MYSQL_TYPE_LONG, 0},
                   {MYSQL_TYPE_LONG, unsigned_flag},
                   {MYSQL_TYPE_INT24, 0},
                   {MYSQL_TYPE_LONGLONG, 0},
                   {MYSQL_TYPE_LONGLONG, unsigned_flag},
                   {MYSQL_TYPE_DOUBLE, 0},
                   {MYSQL_TYPE_FLOAT, 0},
                   {MYSQL_TYPE_YEAR, 0}};
    const char* const texts[] = {"0",
                                 "1",
                                 "-1",
                                 "127",
                                 "128",
                                 "-128",
                                 "-129",
                                 "255",
                                 "256",
                                 "32767",
                                 "-32768",
                                 "65535",
                                 "65536",
                                 "2147483647",
                                 "-2147483648",
                                 "4294967295",
                                 "4294967296",
                                 "9223372036854775807",
                                 "-9223372036854775808",
                                 "9223372036854775808",
                                 "18446744073709551615",
                                 "18446744073709551616",
                                 "+5",
                                 " 7",
                                 "12abc",
                                 "abc",
                                 "1.5",
                                 "1,5",
                                 "-0.25e-3",
                                 "1e308",
                                 "1e309",
                                 "0.1428571428571428",
                                 ""};
    for (const auto& c : columns) {
        const VARTYPE kind = sql_get_vartype(c.type, c.flags, false);
        for (const char* t : texts) {
            const std::string text(t);
            const ole_variant fast =
                get_variant(c.type, static_cast<unsigned long>(text.size()), c.flags, text.c_str(), false);
            const ole_variant general = get_variant(kind, text);
            ASSERT_EQ(fast.get_vt(), general.get_vt()) << c.type << " " << c.flags << " '" << t << "'";
            EXPECT_EQ(fast, general) << c.type << " " << c.flags << " '" << t << "'";
            EXPECT_EQ(std::signbit(fast.get_real()), std::signbit(general.get_real()))
                << c.type << " " << c.flags << " '" << t << "'";
        }
    }
}

} // namespace

// The server's date texts, read by their fixed positions; other shapes keep
// the general reading's answer.
TEST(sql_read_server_date, reads_the_servers_forms_and_refuses_what_is_out_of_range)
{
    struct date_case {
        const char* text;
        bool ok;
        int y, mo, d, h, mi, s;
        int ms = 0;
    };
    const date_case cases[] = {
        {"2020-01-31", true, 2020, 1, 31, 0, 0, 0},
        {"2020-01-31 23:59:58", true, 2020, 1, 31, 23, 59, 58},
        {"1000-01-01 00:00:00", true, 1000, 1, 1, 0, 0, 0},
        {"9999-12-31 23:59:59", true, 9999, 12, 31, 23, 59, 59},
        // A fraction is kept to the microsecond, cut there: never carried
        // into the next second, minute, hour or day.
        {"2020-01-31 10:59:59.5", true, 2020, 1, 31, 10, 59, 59, 500},
        {"2020-01-31 10:00:00.499999", true, 2020, 1, 31, 10, 0, 0, 499},
        {"2020-01-31 10:00:00.", true, 2020, 1, 31, 10, 0, 0, 0},
        {"2020-01-31 10:00:00.05", true, 2020, 1, 31, 10, 0, 0, 50},
        {"2020-01-31 23:59:59.999999", true, 2020, 1, 31, 23, 59, 59, 999},
        {"2038-01-19 03:14:07.999999", true, 2038, 1, 19, 3, 14, 7, 999},
        // Out of range: no day (the caller keeps the text).
        {"2020-00-10", false, 0, 0, 0, 0, 0, 0},
        {"2020-13-10", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-00", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-32", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01 24:00:00", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01 10:60:00", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01 10:00:60", false, 0, 0, 0, 0, 0, 0},
        // Not a date of the server's shape.
        {"2020-01-01 10:00:00x", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01 10:00:00.5x", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01 10:00", false, 0, 0, 0, 0, 0, 0},
        {"2020-01-01x", false, 0, 0, 0, 0, 0, 0},
        {"", false, 0, 0, 0, 0, 0, 0},
        {"abcd-ef-gh", false, 0, 0, 0, 0, 0, 0},
        // Shapes a server does not send still read as before.
        {"2020-1-5", true, 2020, 1, 5, 0, 0, 0},
        {"2020-01-05 1:02:03", true, 2020, 1, 5, 1, 2, 3},
    };
    for (const date_case& c : cases) {
        ole_datetime day{};
        const bool ok = sql_read_server_date(c.text, day);
        EXPECT_EQ(ok, c.ok) << c.text;
        if (!ok || !c.ok)
            continue;
        EXPECT_EQ(day.year, c.y) << c.text;
        EXPECT_EQ(day.month, c.mo) << c.text;
        EXPECT_EQ(day.day, c.d) << c.text;
        EXPECT_EQ(day.hour, c.h) << c.text;
        EXPECT_EQ(day.minute, c.mi) << c.text;
        EXPECT_EQ(day.second, c.s) << c.text;
        EXPECT_EQ(day.microsecond / 1000, c.ms) << c.text;
    }
    // The microseconds beyond the milliseconds, to the sixth digit.
    ole_datetime day{};
    ASSERT_TRUE(sql_read_server_date("2020-01-31 10:00:00.123456", day));
    EXPECT_EQ(day.microsecond / 1000, 123u);
    EXPECT_EQ(day.microsecond % 1000, 456u);
}
