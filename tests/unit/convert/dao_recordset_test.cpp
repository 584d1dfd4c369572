// Sheets and rows written through the wrapper, in both formats, read back by
// xlrd: column types, the conversions of values on their way in, cells that
// are too large, reopening a sheet to append to it, column name rules.
#include "convert/dao_database.h"
#include "convert/dao_engine.h"
#include "convert/dao_recordset.h"

#include "base/text.h"
#include "unit/convert/dao_test_util.h"
#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

namespace {

using dao_test::column;

TEST(dao_type_of, column_types_by_kind_and_size)
{
    struct type_case {
        VARTYPE kind;
        std::int32_t size;
        short type;
    };
    // Text up to 255 characters is dbText; 256, and also size 0, give memo. 64-bit, unsigned
    // 32-bit and decimal values become doubles, VT_I1 widens to dbInteger and VT_UI2 to dbLong,
    // since 65535 does not fit in 16 signed bits; binary follows the same 255 limit as text.
    const std::vector<type_case> cases = {
        {VT_BSTR, 1, dbText},     {VT_BSTR, 255, dbText},       {VT_BSTR, 256, dbMemo},
        {VT_BSTR, 0, dbMemo},     {VT_I8, 8, dbDouble},         {VT_UI8, 8, dbDouble},
        {VT_UI4, 4, dbDouble},    {VT_DECIMAL, 10, dbDouble},   {VT_I1, 1, dbInteger},
        {VT_UI2, 2, dbLong},      {VT_UI1, 1, dbByte},          {VT_DATE, 19, dbDate},
        {VT_BLOB, 255, dbBinary}, {VT_BLOB, 256, dbLongBinary}, {VT_UI1_ARRAY, 0, dbLongBinary},
    };
    for (const type_case& c : cases)
        EXPECT_EQ(dao_type_of(c.kind, c.size), c.type) << c.kind << "/" << c.size;
    // Kinds that have no column type throw ole_type_exception instead of falling back to a
    // default.
    EXPECT_THROW(dao_type_of(VT_EMPTY, 0), ole_type_exception);
    EXPECT_THROW(dao_type_of(VT_ERROR, 4), ole_type_exception);
}

TEST(dao_type_of, a_date_column_keeps_what_it_holds)
{
    // Kind details: 1 date and time, 2 date, 3 time; 0 unknown.
    EXPECT_EQ(dao_type_of(VT_DATE, 19, 1), dbTimeStamp);
    EXPECT_EQ(dao_type_of(VT_DATE, 10, 2), dbDate);
    EXPECT_EQ(dao_type_of(VT_DATE, 10, 3), dbTime);
    EXPECT_EQ(dao_type_of(VT_DATE, 19, 0), dbDate);
    EXPECT_EQ(dao_type_of(VT_I4, 4, 1), dbLong) << "the detail speaks of dates only";
}

// The parameter picks the format: false writes Excel 5.0, true Excel 8.0; the suite names at the
// end label the two runs.
class dao_rows : public ::testing::TestWithParam<bool> {
protected:
    bool biff8() const { return GetParam(); }
    std::u16string connect() const { return biff8() ? u"Excel 8.0;" : u"Excel 5.0;"; }

    // The folder outlives the engine, which writes what is pending when it
    // goes.
    xls_test::temp_dir dir;
    dao_engine engine;
};

// Eight columns, one for each conversion under test: integer, short text, memo, 64-bit integer,
// date, boolean, signed byte and unsigned 32-bit.
const std::vector<column> kinds = {
    {u"id", VT_I4, 4},      {u"name", VT_BSTR, 255}, {u"note", VT_BSTR, 0}, {u"big", VT_I8, 8},
    {u"when", VT_DATE, 19}, {u"flag", VT_BOOL, 1},   {u"tiny", VT_I1, 1},   {u"u4", VT_UI4, 4},
};

// One row for kinds, in its column order; only the id, the memo text and the date change between
// calls. The text holds a newline, and both large integers need care: 2^53 + 1 has no exact
// double, 4000000000 exceeds a signed 32-bit value.
std::vector<ole_variant> values(int id, const std::u16string& note, const char16_t* when)
{
    return {ole_variant(id),
            ole_variant(u"Ann\nLee"),
            ole_variant(note),
            ole_variant(9007199254740993LL),
            ole_variant::from_wstring(when, VT_DATE),
            ole_variant(true),
            ole_variant(static_cast<char>(-5)),
            ole_variant(4000000000u)};
}

TEST_P(dao_rows, values_arrive_as_their_columns_hold_them)
{
    const std::string path = dir.file("rows.xls");
    // One character more than a cell text holds: 32767 in Excel 8.0, 255 in Excel 5.0.
    const std::size_t too_long = biff8() ? 32768 : 256;
    {
        auto db = engine.create_dao_src(tk_ansi_to_u16(path), connect());
        auto sheet = db->create_table(u"People", *dao_test::schema_of(kinds), udb_indexes());
        // The columns as the driver reports them back.
        const std::vector<VARTYPE> learned = {VT_I4, VT_BSTR, VT_BSTR, VT_R8, VT_DATE, VT_BOOL, VT_I2, VT_R8};
        ASSERT_EQ(sheet->get_schema().size(), learned.size());
        for (std::size_t i = 0; i < learned.size(); ++i)
            EXPECT_EQ(sheet->get_schema().at(i).get_type(), learned[i]) << i;
        EXPECT_EQ(sheet->get_row_count(), 0);

        sheet->append_record(*dao_test::record_of(kinds, values(1, u"short", u"2024-02-29 13:45:00")));
        auto nulls = std::make_unique<udb_record>();
        for (const column& c : kinds)
            nulls->add_field(std::make_unique<udb_field>(c.name, c.size, ole_variant(), false, false));
        sheet->append_record(*nulls);
        // The text that no cell takes is left out; the rest of the row stays.
        sheet->append_record(
            *dao_test::record_of(kinds, values(2, std::u16string(too_long, u'x'), u"0000-00-00 00:00:00")));
        // Three rows appended; the all-null row and the row with the too-long text both count.
        EXPECT_EQ(sheet->get_row_count(), 3);
    }
    engine.flush();

    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    // rows=4 is the header row 0 plus the three appended rows.
    const std::string expected = "sheet \"People\" rows=4 cols=8";
    ASSERT_EQ(dump.substr(0, expected.size()), expected) << dump;
    const std::vector<std::string> cells = {
        "0,0 text \"id\"",
        "0,7 text \"u4\"",
        "1,0 number 1.0",
        "1,1 text \"Ann\\nLee\"",
        "1,2 text \"short\"",
        // 2^53 + 1 as the nearest double.
        "1,3 number 9007199254740992.0",
        "1,4 date 2024-02-29 13:45:00",
        "1,5 bool 1",
        "1,6 number -5.0",
        "1,7 number 4000000000.0",
        // The zero date of MySQL is day 0, 30 December 1899.
        "3,0 number 2.0",
        "3,3 number 9007199254740992.0",
        "3,4 date 0000-00-00 00:00:00 0.0",
    };
    for (const std::string& cell : cells)
        EXPECT_NE(dump.find(cell + (cell.back() == '"' ? "\n" : "")), std::string::npos) << cell << "\n" << dump;
    // Row 3 has no cell in column 2, where the too-long text would have gone.
    EXPECT_EQ(dump.find("3,2 "), std::string::npos) << "the too large text is not written";
    // Row 2 is the all-null row; no line of the dump starts with its index.
    EXPECT_EQ(dump.find("\n2,"), std::string::npos) << "a row of empty values has no cells";
}

TEST_P(dao_rows, a_sheet_reopened_with_reuse_takes_more_rows)
{
    const std::string path = dir.file("again.xls");
    const std::vector<column> cols = {{u"n", VT_I4, 4}, {u"s", VT_BSTR, 20}};
    auto add = [&](udb_recordset& sheet, int n) {
        sheet.append_record(*dao_test::record_of(cols, {ole_variant(n), ole_variant(u"row " + tk_to_u16string(n))}));
    };
    {
        auto db = engine.create_dao_src(tk_ansi_to_u16(path), connect());
        auto sheet = db->create_table(u"Data", *dao_test::schema_of(cols), udb_indexes());
        add(*sheet, 1);
        add(*sheet, 2);
    }
    engine.flush();
    {
        // Option 8 reopens the flushed file; create_table on "DATA" then finds the existing "Data"
        // ignoring case and returns it with its two rows instead of making a new sheet, while
        // get_name gives back the name as asked.
        auto db = engine.open_dao_src(tk_ansi_to_u16(path), connect(), 8);
        auto sheet = db->create_table(u"DATA", *dao_test::schema_of(cols), udb_indexes());
        EXPECT_EQ(sheet->get_name(), u"DATA");
        EXPECT_EQ(sheet->get_row_count(), 2);
        add(*sheet, 3);
        sheet.reset();
        auto other = db->create_table(u"Other", *dao_test::schema_of(cols), udb_indexes());
        add(*other, 4);
    }
    engine.flush();
    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    // Four rows: the header, the two from the first session, and row 3 appended after them.
    EXPECT_NE(dump.find("sheet \"Data\" rows=4 cols=2 "), std::string::npos) << dump;
    EXPECT_NE(dump.find("\n0,0 text \"n\"\n0,1 text \"s\"\n1,0 number 1.0\n"
                        "1,1 text \"row 1\"\n2,0 number 2.0\n2,1 text \"row 2\"\n3,0 number 3.0\n3,1 text \"row 3\"\n"),
              std::string::npos)
        << dump;
    EXPECT_NE(dump.find("sheet \"Other\" rows=2 cols=2"), std::string::npos) << dump;
}

TEST_P(dao_rows, column_names_stay_as_they_are_unless_they_clash)
{
    const std::string path = dir.file("names.xls");
    // Names that test the rules: a dot, a name differing from another only in case, a padded name
    // beside its unpadded form, and punctuation. The spaces of " pad " are kept, so it does not
    // clash with "pad".
    const std::vector<column> cols = {{u"a.b", VT_I4, 4},   {u"Name", VT_I4, 4}, {u"NAME", VT_I4, 4},
                                      {u" pad ", VT_I4, 4}, {u"pad", VT_I4, 4},  {u"x!y`", VT_I4, 4}};
    {
        auto db = engine.create_dao_src(tk_ansi_to_u16(path), connect());
        auto sheet = db->create_table(u"N", *dao_test::schema_of(cols), udb_indexes());
        sheet->append_record(*dao_test::record_of(
            cols, {ole_variant(1), ole_variant(2), ole_variant(3), ole_variant(4), ole_variant(5), ole_variant(6)}));
    }
    engine.flush();
    const std::string dump = xls_test::body_of(xls_test::xlrd_dump(path));
    // Only the name that clashes (letter case ignored) gets a number.
    EXPECT_NE(dump.find("0,0 text \"a.b\"\n0,1 text \"Name\"\n0,2 text \"NAME00000\"\n0,3 text \" pad \"\n"
                        "0,4 text \"pad\"\n0,5 text \"x!y`\"\n1,0 number 1.0"),
              std::string::npos)
        << dump;
}

TEST_P(dao_rows, a_record_of_another_shape_is_refused_before_anything_is_written)
{
    const std::string path = dir.file("shape.xls");
    const std::vector<column> cols = {{u"a", VT_I4, 4}, {u"b", VT_I4, 4}};
    auto db = engine.create_dao_src(tk_ansi_to_u16(path), connect());
    auto sheet = db->create_table(u"S", *dao_test::schema_of(cols), udb_indexes());
    try {
        // One value for a two-column schema: refused with a level-item error, and the row count
        // staying at 0 shows that nothing was appended.
        sheet->append_record(*dao_test::record_of(cols, {ole_variant(1)}));
        ADD_FAILURE() << "no exception";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_item);
        EXPECT_STREQ(e.what(), "The structures of data source does not conform to the destination table.");
    }
    EXPECT_EQ(sheet->get_row_count(), 0);
}

// Runs each dao_rows test for both formats, naming the runs excel50 for false and excel2000 for
// true.
INSTANTIATE_TEST_SUITE_P(dao, dao_rows, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "excel2000" : "excel50"; });

} // namespace
