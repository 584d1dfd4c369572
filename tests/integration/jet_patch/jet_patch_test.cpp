// The driver's workbooks go through the patcher as the conversion's last
// step does: the walk must find its layout, the header row must come out
// bold, centred, framed and grey, and the cells must keep their values.
#include "common/xls_engi.h"
#include "platform/jet/jet_dao.h"

#include "unit/jet/jet_test_util.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Owns a VARIANT for its whole lifetime. VariantInit runs first, so the VariantClear in the
// destructor is valid even if nothing was stored in it.
struct holder {
    VARIANT v;
    holder() { VariantInit(&v); }
    ~holder() { VariantClear(&v); }
};

// Copies s into a new BSTR of exactly s.size() code units. The caller owns the result and must
// clear it, which `with` does.
VARIANT text(const std::u16string& s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

// A VT_I4 holds no allocation, so these temporaries can be passed by value and never cleared.
VARIANT i4(long l)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = l;
    return v;
}

VARIANT date(double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = d;
    return v;
}

// Calls f with a VARIANT it frees afterwards.
template <class F>
HRESULT with(VARIANT v, F f)
{
    // f gets a copy of v that shares v's BSTR. The result is taken before VariantClear frees that
    // string, so f must not keep it past its return.
    const HRESULT hr = f(v);
    VariantClear(&v);
    return hr;
}

// Writes a two-sheet workbook through the driver: each sheet has a number,
// a text and a date column and `rows` rows.
void write_book(const std::string& path, bool biff8, int rows)
{
    // p receives the DAO 3.6 engine interface; it is released only after the final Idle.
    void* p = nullptr;
    ASSERT_EQ(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p), S_OK);
    auto* engine = static_cast<DAODBEngine*>(p);
    // Each byte becomes one char16_t, which matches the narrow path only for ASCII characters.
    const std::u16string path16(path.begin(), path.end());
    BSTR name = SysAllocStringLen(path16.data(), static_cast<UINT>(path16.size()));
    // Every pass reopens the same file and closes it before the next, so "Second" is added to the
    // workbook that "First" left behind.
    for (const std::u16string sheet : {u"First", u"Second"}) {
        DAODatabase* db = nullptr;
        // The connect string chooses the sheet format: Excel 8.0 for biff8, otherwise Excel 5.0,
        // matching the engine the tests patch with.
        ASSERT_EQ(with(text(biff8 ? u"Excel 8.0;" : u"Excel 5.0;"),
                       [&](VARIANT c) { return engine->OpenDatabase(name, i4(0), i4(0), c, &db); }),
                  S_OK);
        DAOTableDef* def = nullptr;
        ASSERT_EQ(with(text(sheet), [&](VARIANT n) {
                      // VARIANT{} is zero-initialised, which is VT_EMPTY, so these optional
                      // arguments stay unset.
                      return db->CreateTableDef(n, i4(0), VARIANT{}, VARIANT{}, &def);
                  }),
                  S_OK);
        DAOFields* fields = nullptr;
        ASSERT_EQ(def->get_Fields(&fields), S_OK);
        // This order fixes the column indices 0, 1 and 2 that the dumps check. Every field is
        // given a size of 50.
        const std::pair<const char16_t*, short> cols[] = {{u"id", dbLong}, {u"name", dbText}, {u"when", dbDate}};
        for (const auto& [col, type] : cols) {
            DAOField* f = nullptr;
            ASSERT_EQ(with(text(col), [&](VARIANT n) { return def->CreateField(n, i4(type), i4(50), &f); }), S_OK);
            ASSERT_EQ(fields->Append(f), S_OK);
            // Append keeps its own reference, so the creation reference is dropped at once.
            f->Release();
        }
        fields->Release();
        DAOTableDefs* defs = nullptr;
        ASSERT_EQ(db->get_TableDefs(&defs), S_OK);
        // The sheet exists only after this Append. The query below selects from it by name, so
        // this must come first.
        ASSERT_EQ(defs->Append(def), S_OK);
        defs->Release();
        def->Release();
        DAOQueryDef* q = nullptr;
        ASSERT_EQ(with(text(u"SELECT * FROM [" + sheet + u"]"),
                       [&](VARIANT sql) { return db->CreateQueryDef(VARIANT{}, sql, &q); }),
                  S_OK);
        DAORecordset* rs = nullptr;
        // An append-only dynaset. Each row is staged by AddNew, filled by put_Collect and written
        // by Update.
        ASSERT_EQ(q->OpenRecordset(i4(dbOpenDynaset), i4(dbAppendOnly), VARIANT{}, &rs), S_OK);
        q->Release();
        for (int r = 0; r < rows; ++r) {
            ASSERT_EQ(rs->AddNew(), S_OK);
            ASSERT_EQ(with(text(u"id"), [&](VARIANT n) { return rs->put_Collect(n, i4(r)); }), S_OK);
            ASSERT_EQ(with(text(u"name"), [&](VARIANT n) {
                          // Both the name and the value are freed after their call, the value
                          // first.
                          return with(text(u"row"), [&](VARIANT v) { return rs->put_Collect(n, v); });
                      }),
                      S_OK);
            ASSERT_EQ(with(text(u"when"), [&](VARIANT n) { return rs->put_Collect(n, date(45000.5 + r)); }), S_OK);
            ASSERT_EQ(rs->Update(dbUpdateRegular, VARIANT_FALSE), S_OK);
        }
        ASSERT_EQ(rs->Close(), S_OK);
        rs->Release();
        ASSERT_EQ(db->Close(), S_OK);
        db->Release();
    }
    SysFreeString(name);
    // dbRefreshCache asks the engine to write pending changes out before the patcher reads the
    // file. The holder clears the argument on exit.
    holder action;
    action.v.vt = VT_I4;
    action.v.lVal = dbRefreshCache;
    ASSERT_EQ(engine->Idle(action.v), S_OK);
    engine->Release();
}

class patched : public ::testing::TestWithParam<bool> {};

TEST_P(patched, header_rows_are_formatted_and_values_stay)
{
    const bool biff8 = GetParam();
    jet_test::temp_dir dir;
    const std::string path = dir.file("book.xls");
    write_book(path, biff8, 40);  // two row blocks per sheet
    // An ASSERT inside write_book only leaves that helper, so the test must stop here itself.
    if (HasFatalFailure())
        return;
    std::unique_ptr<xls_engine> engine;
    if (biff8)
        engine = std::make_unique<xls_engine_80>();
    else
        engine = std::make_unique<xls_engine_50>();
    ASSERT_TRUE(engine->patch(path));

    const std::string dump = jet_test::xlrd_dump(path, "--formatting");
    for (const char* sheet : {"First", "Second"}) {
        // 41 rows means 40 data rows plus header row 0.
        const std::string head = std::string("sheet \"") + sheet + "\" rows=41 cols=3";
        const auto at = dump.find(head);
        ASSERT_NE(at, std::string::npos) << dump.substr(0, 3000);
        // Later searches are limited to 2000 characters after this sheet's heading, so they cannot
        // match lines from the other sheet.
        const std::string part = dump.substr(at, 2000);
        for (int c = 0; c < 3; ++c) {
            const std::string cell = "0," + std::to_string(c) + " text";
            const auto line = part.find(cell);
            ASSERT_NE(line, std::string::npos) << part;
            // Cuts out just the dump line of cell (0,c), so the format check cannot match another
            // cell's line.
            const std::string text = part.substr(line, part.find('\n', line) - line);
            // The header format, XF 16: the bold font 3, centred (2), solid
            // fill (1), thin frame (1).
            EXPECT_NE(text.find("xf=16 font=3 bold=1 halign=2 fill=1 border=1"), std::string::npos) << text;
        }
        // Row 1 holds the first data row, r = 0, which must keep value 0.0 and take XF 21.
        EXPECT_NE(part.find("1,0 number 0.0 xf=21 font=0 bold=0"), std::string::npos) << part;
        EXPECT_NE(part.find("1,1 text \"row\" xf=21 font=0 bold=0"), std::string::npos) << part;
        if (biff8) {
            // Date cells use formats the patcher leaves alone.
            EXPECT_NE(part.find("1,2 date 2023-03-15 12:00:00"), std::string::npos) << part;
        }
    }
}

// The empty workbook the engines carry is a workbook the driver can go on
// with: its blank sheet stays, the new one follows, and the patcher still
// finds its way through both.
TEST_P(patched, the_empty_workbook_takes_new_sheets)
{
    const bool biff8 = GetParam();
    jet_test::temp_dir dir;
    const std::string path = dir.file("empty.xls");
    std::unique_ptr<xls_engine> engine;
    if (biff8)
        engine = std::make_unique<xls_engine_80>();
    else
        engine = std::make_unique<xls_engine_50>();
    // Runs before write_book, so the driver opens an existing file and adds its sheets after the
    // blank one.
    engine->write_empty_xls(path);
    write_book(path, biff8, 3);
    if (HasFatalFailure())
        return;
    ASSERT_TRUE(engine->patch(path));
    const std::string dump = jet_test::xlrd_dump(path, "--formatting");
    // The blank sheet from the empty workbook must survive with no rows or columns.
    EXPECT_NE(dump.find("sheet \"Sheet1\" rows=0 cols=0"), std::string::npos) << dump;
    // 4 rows means the header plus 3 data rows.
    EXPECT_NE(dump.find("sheet \"First\" rows=4 cols=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("sheet \"Second\" rows=4 cols=3"), std::string::npos) << dump;
    EXPECT_NE(dump.find("0,2 text \"when\" xf=16"), std::string::npos) << dump;
}

// Instance names end in biff5 or biff8 according to the parameter.
INSTANTIATE_TEST_SUITE_P(jet, patched, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "biff8" : "biff5"; });

}  // namespace
