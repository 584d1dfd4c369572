// Who owns the open workbooks: each DBEngine its own, so an engine that
// writes its workbooks never touches another engine's, and engines on two
// threads convert side by side. Built with ThreadSanitizer in CI
// (scripts/run-tests --sanitize), where an access of one engine's workbook
// from another thread is reported.
#include "unit/jet/jet_dao_test_util.h"
#include "unit/jet/jet_test_util.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace jet_dao_test;

const std::vector<column> numbers = {{u"n", dbLong, 4}, {u"who", dbText, 255}};

// One conversion as the writer runs it, on the calling thread and with an
// engine of its own: `rows` rows into one sheet of the workbook at `path`,
// flushed every `flush_every` rows and at the end. Returns what went wrong,
// empty when nothing did.
std::string convert(const std::string& path, const std::u16string& who, int rows, int flush_every)
{
    com_ptr<DAODBEngine> engine;
    void* p = nullptr;
    if (DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p) != S_OK)
        return "no engine";
    *engine.out() = static_cast<DAODBEngine*>(p);
    com_ptr<DAODatabase> db;
    if (engine->OpenDatabase(bstr(path), var(0), var(0), var(u"Excel 8.0;"), db.out()) != S_OK)
        return "open: " + last_error(engine.get());
    if (create_sheet(db.get(), u"T", numbers) != S_OK)
        return "sheet: " + last_error(engine.get());
    com_ptr<DAORecordset> rs;
    if (open_rows(db.get(), u"T", rs) != S_OK)
        return "rows: " + last_error(engine.get());
    for (int r = 1; r <= rows; ++r) {
        if (add_row(rs.get(), {{u"n", var(r)}, {u"who", var(who)}}) != S_OK)
            return "row " + std::to_string(r) + ": " + last_error(engine.get());
        if (r % flush_every == 0 && engine->Idle(var(dbRefreshCache)) != S_OK)
            return "flush: " + last_error(engine.get());
    }
    rs.release();
    db.release();
    if (engine->Idle(var(dbRefreshCache)) != S_OK)
        return "last flush: " + last_error(engine.get());
    return {};
}

TEST(workbook_ownership, an_engine_writes_only_the_workbooks_its_own_databases_opened)
{
    jet_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    const std::string b = dir.file("b.xls");
    com_ptr<DAODBEngine> first, second;
    make_engine(first);
    make_engine(second);
    com_ptr<DAODatabase> da, db;
    ASSERT_EQ(first->OpenDatabase(bstr(a), var(0), var(0), var(u"Excel 8.0;"), da.out()), S_OK);
    ASSERT_EQ(second->OpenDatabase(bstr(b), var(0), var(0), var(u"Excel 8.0;"), db.out()), S_OK);
    ASSERT_EQ(create_sheet(da.get(), u"A", numbers), S_OK);
    ASSERT_EQ(create_sheet(db.get(), u"B", numbers), S_OK);

    // The second engine's flush writes its own workbook, not the first's.
    ASSERT_EQ(second->Idle(var(dbRefreshCache)), S_OK) << last_error(second.get());
    EXPECT_TRUE(std::filesystem::exists(b));
    EXPECT_FALSE(std::filesystem::exists(a));
    // Nor does flushing one path by the second engine reach the first's.
    long number = 0;
    ASSERT_EQ(JetFlushWorkbook(second.get(), bstr(a), &number), S_OK);
    EXPECT_FALSE(std::filesystem::exists(a));

    ASSERT_EQ(first->Idle(var(dbRefreshCache)), S_OK) << last_error(first.get());
    EXPECT_NE(jet_test::xlrd_dump(a).find("sheet \"A\" rows=1"), std::string::npos);
    EXPECT_NE(jet_test::xlrd_dump(b).find("sheet \"B\" rows=1"), std::string::npos);
}

TEST(workbook_ownership, engines_on_two_threads_convert_side_by_side_while_a_third_discards)
{
    jet_test::temp_dir dir;
    const std::string a = dir.file("a.xls");
    const std::string b = dir.file("b.xls");
    const std::string other = dir.file("other.xls");
    constexpr int rows = 600;
    std::string failed_a, failed_b;
    std::thread one([&] { failed_a = convert(a, u"one", rows, 100); });
    std::thread two([&] { failed_b = convert(b, u"two", rows, 150); });
    // Forgetting a path names no engine and may come from any thread; a
    // path neither conversion opened changes nothing of theirs.
    for (int i = 0; i < 200; ++i)
        EXPECT_EQ(JetDiscardWorkbook(bstr(other)), S_OK);
    one.join();
    two.join();
    EXPECT_EQ(failed_a, "");
    EXPECT_EQ(failed_b, "");
    EXPECT_FALSE(std::filesystem::exists(other));

    // Each file holds its own rows, whole.
    const std::string dump_a = jet_test::xlrd_dump(a, "--max-rows 0");
    const std::string dump_b = jet_test::xlrd_dump(b, "--max-rows 0");
    EXPECT_NE(dump_a.find("rows=" + std::to_string(rows + 1) + " cols=2"), std::string::npos) << dump_a;
    EXPECT_NE(dump_b.find("rows=" + std::to_string(rows + 1) + " cols=2"), std::string::npos) << dump_b;
    const std::string tail_a = jet_test::xlrd_dump(a);
    EXPECT_EQ(tail_a.find("\"two\""), std::string::npos);
    EXPECT_NE(tail_a.find("\"one\""), std::string::npos);
    const std::string tail_b = jet_test::xlrd_dump(b);
    EXPECT_EQ(tail_b.find("\"one\""), std::string::npos);
    EXPECT_NE(tail_b.find("\"two\""), std::string::npos);
}

}  // namespace
