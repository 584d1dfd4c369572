// The DAO objects of the Excel driver, driven the way the workbook writer
// drives them, with every file read back by xlrd.
#include "platform/jet/jet_dao.h"
#include "platform/jet/jet_biff.h"
#include "platform/storage/cfb.h"

#include "unit/jet/jet_dao_test_util.h"
#include "unit/jet/jet_test_util.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using namespace jet_dao_test;

// The workbook stream of a compound file.
std::vector<std::uint8_t> workbook_stream(const std::string& path, jet::biff_version v)
{
    std::vector<std::uint8_t> out;
    try {
        // BIFF8 workbooks keep their records in the stream named Workbook and BIFF5 ones in Book,
        // so the parameter picks which stream is opened.
        cfb::stream stm = cfb::stream::open(path, {v == jet::biff_version::biff8 ? u"Workbook" : u"Book"}, false);
        out.resize(stm.size());
        // The second resize trims the buffer to the count that read returns, in case fewer bytes
        // than size() arrive.
        out.resize(stm.read(out.data(), out.size()));
    } catch (const cfb::error&) {
        // Any cfb::error gives an empty vector, so a file that is not a compound file has no
        // records to walk instead of throwing out of the test.
        out.clear();
    }
    return out;
}

// Parameterised on the BIFF version: every TEST_P below runs once for BIFF5 and once for BIFF8,
// with the instance names given at the bottom.
class dao : public ::testing::TestWithParam<jet::biff_version> {
protected:
    // Each test gets an engine of its own, and the temp_dir member gives it a folder of its own.
    void SetUp() override { make_engine(engine); }
    HRESULT open(const std::string& path, com_ptr<DAODatabase>& db)
    {
        // The connect string matches the parameter's Excel version; in the DAO OpenDatabase order,
        // the two var(0) are the options and read-only arguments.
        return engine->OpenDatabase(bstr(path), var(0), var(0), var(connect_of(GetParam())), db.out());
    }
    jet_test::temp_dir dir;
    com_ptr<DAODBEngine> engine;
};

// Five columns covering the kinds the writer uses; the memo column is given size 0.
const std::vector<column> people = {{u"id", dbLong, 4}, {u"name", dbText, 255}, {u"born", dbDate, 8},
                                    {u"ok", dbBoolean, 1}, {u"note", dbMemo, 0}};

// The same path is opened three times. The first opening creates People with two rows. The second,
// with no flush between, still sees that sheet from the engine and adds Second. The third reads
// the written file and appends one more row to People.
TEST_P(dao, tables_become_sheets_and_reopening_appends_rows_and_sheets)
{
    const std::string path = dir.file("out.xls");
    {
        com_ptr<DAODatabase> db;
        ASSERT_EQ(open(path, db), S_OK) << last_error(engine.get());
        ASSERT_EQ(create_sheet(db.get(), u"People", people), S_OK) << last_error(engine.get());
        com_ptr<DAORecordset> rs;
        ASSERT_EQ(open_rows(db.get(), u"People", rs), S_OK) << last_error(engine.get());
        // Starts false so the check proves that get_EOF wrote true: a new sheet has no data rows.
        VARIANT_BOOL eof = VARIANT_FALSE;
        ASSERT_EQ(rs->get_EOF(&eof), S_OK);
        EXPECT_EQ(eof, VARIANT_TRUE);
        // Date 36526 is stored as a date cell that xlrd shows as 2000-01-01, and the memo keeps
        // its newline.
        ASSERT_EQ(add_row(rs.get(), {{u"id", var(1)}, {u"name", var(u"Ann")}, {u"born", var::date(36526)},
                                     {u"ok", var::boolean(true)}, {u"note", var(u"a\nb")}}),
                  S_OK)
            << last_error(engine.get());
        // Values arrive converted to the column's type, but a text in a date
        // column stays text (what its writer could not make a date of); a
        // missing one is no cell.
        ASSERT_EQ(add_row(rs.get(), {{u"ID", var(u"2")}, {u"name", var(42)}, {u"born", var(u"1900-01-01")}}), S_OK)
            << last_error(engine.get());
        // Closing does not write the file yet; the next block reopens the same path and still
        // finds the sheet.
        EXPECT_EQ(rs->Close(), S_OK);
        EXPECT_EQ(db->Close(), S_OK);
    }
    {
        // The second table: the workbook is opened again (mode 0x28 in the writer).
        com_ptr<DAODatabase> db;
        ASSERT_EQ(open(path, db), S_OK);
        com_ptr<DAOTableDefs> defs;
        ASSERT_EQ(db->get_TableDefs(defs.out()), S_OK);
        short count = 0;
        ASSERT_EQ(defs->get_Count(&count), S_OK);
        // Only People from the first block, still held by the engine.
        EXPECT_EQ(count, 1);
        com_ptr<DAOTableDef> def;
        // Lookup by name ignores case: "PEOPLE" finds the sheet created as "People".
        ASSERT_EQ(defs->get_Item(var(u"PEOPLE"), def.out()), S_OK);
        long records = -1;
        ASSERT_EQ(def->get_RecordCount(&records), S_OK);
        // Both rows are counted, including the second, which left ok and note unset.
        EXPECT_EQ(records, 2);
        ASSERT_EQ(create_sheet(db.get(), u"Second", {{u"x", dbDouble, 8}}), S_OK);
        com_ptr<DAORecordset> rs;
        ASSERT_EQ(open_rows(db.get(), u"Second", rs), S_OK);
        // No explicit Close here: the com_ptrs release the recordset and the database when the
        // block ends.
        ASSERT_EQ(add_row(rs.get(), {{u"x", var::real(0.1)}}), S_OK);
    }
    // The file is expected to exist on disk only after this Idle call with dbRefreshCache.
    ASSERT_EQ(engine->Idle(var(dbRefreshCache)), S_OK) << last_error(engine.get());
    ASSERT_TRUE(std::filesystem::exists(path));
    {
        // Read from the file this time: the same sheet takes more rows.
        com_ptr<DAODatabase> db;
        ASSERT_EQ(open(path, db), S_OK) << last_error(engine.get());
        com_ptr<DAOTableDefs> defs;
        ASSERT_EQ(db->get_TableDefs(defs.out()), S_OK);
        com_ptr<DAOTableDef> def;
        // Index 0 is People, the first sheet created.
        ASSERT_EQ(defs->get_Item(var(0), def.out()), S_OK);
        BSTR name = nullptr;
        ASSERT_EQ(def->get_Name(&name), S_OK);
        EXPECT_EQ(text_of(name), u"People");
        com_ptr<DAOFields> fields;
        ASSERT_EQ(def->get_Fields(fields.out()), S_OK);
        short n = 0;
        ASSERT_EQ(fields->get_Count(&n), S_OK);
        // All five columns come back from the file, memo included.
        EXPECT_EQ(n, 5);
        com_ptr<DAORecordset> rs;
        ASSERT_EQ(open_rows(db.get(), u"People", rs), S_OK);
        // This row sets only two columns and lands as row 3, after the two rows read back from the
        // file.
        ASSERT_EQ(add_row(rs.get(), {{u"id", var(3)}, {u"name", var(u"Cy")}}), S_OK) << last_error(engine.get());
    }
    // Writes the pending workbook so that xlrd reads its final state.
    ASSERT_EQ(JetFlushWorkbooks(), S_OK);

    const std::string dump = jet_test::body_of(jet_test::xlrd_dump(path));
    // Row 2 shows the conversions: text "2" in id became the number 2.0, the number 42 in name
    // became text, and text in born stayed text. Unset cells produce no line.
    const std::string expected =
        "sheet \"People\" rows=4 cols=5 frozen=1 widths=2048,2048,3072,2048,2048\n"
        "0,0 text \"id\"\n0,1 text \"name\"\n0,2 text \"born\"\n0,3 text \"ok\"\n0,4 text \"note\"\n"
        "1,0 number 1.0\n1,1 text \"Ann\"\n1,2 date 2000-01-01 00:00:00 36526.0\n1,3 bool 1\n"
        "1,4 text \"a\\nb\"\n"
        "2,0 number 2.0\n2,1 text \"42\"\n2,2 text \"1900-01-01\"\n"
        "3,0 number 3.0\n3,1 text \"Cy\"\n"
        "sheet \"Second\" rows=2 cols=1 frozen=1 widths=2048\n"
        "0,0 text \"x\"\n1,0 number 0.1\n";
    EXPECT_EQ(dump, expected);

    // The record walk counts 4 fonts and one header-cell count per sheet, in sheet order: 5 for
    // People and 1 for Second.
    const auto walk = jet_test::patcher_walk(workbook_stream(path, GetParam()), GetParam());
    EXPECT_EQ(walk.fonts, 4);
    EXPECT_EQ(walk.header_cells, (std::vector<int>{5, 1}));
}

// The definition of an existing sheet gives its columns when they are asked
// for; once its database is closed there is no sheet to ask, and it says so
// (fields handed out before stay as they were).
TEST_P(dao, an_existing_sheet_gives_its_columns_while_its_database_is_open)
{
    const std::string path = dir.file("columns.xls");
    com_ptr<DAODatabase> db;
    ASSERT_EQ(open(path, db), S_OK) << last_error(engine.get());
    ASSERT_EQ(create_sheet(db.get(), u"People", people), S_OK) << last_error(engine.get());
    com_ptr<DAOTableDefs> defs;
    ASSERT_EQ(db->get_TableDefs(defs.out()), S_OK);
    com_ptr<DAOTableDef> def;
    // Two handles on one definition, one by index and one by a lower-case name; late is used only
    // after the database is closed.
    com_ptr<DAOTableDef> late;
    ASSERT_EQ(defs->get_Item(var(0), def.out()), S_OK);
    ASSERT_EQ(defs->get_Item(var(u"people"), late.out()), S_OK);
    com_ptr<DAOFields> fields;
    ASSERT_EQ(def->get_Fields(fields.out()), S_OK) << last_error(engine.get());
    short n = 0;
    ASSERT_EQ(fields->get_Count(&n), S_OK);
    EXPECT_EQ(n, 5);
    com_ptr<DAOField> note;
    // Index 4 is note, the fifth column of people.
    ASSERT_EQ(fields->get_Item(var(4), note.out()), S_OK);
    BSTR name = nullptr;
    ASSERT_EQ(note->get_Name(&name), S_OK);
    EXPECT_EQ(text_of(name), u"note");  // (frees it)
    short type = 0;
    ASSERT_EQ(note->get_Type(&type), S_OK);
    EXPECT_EQ(type, dbMemo);

    // After Close, late can no longer reach its sheet, while the fields collection fetched earlier
    // keeps its count of 5.
    ASSERT_EQ(db->Close(), S_OK);
    com_ptr<DAOFields> none;
    // The HRESULT is 0x800A0000 plus the DAO error number, here 3420.
    EXPECT_EQ(late->get_Fields(none.out()), static_cast<HRESULT>(0x800A0000u + 3420));
    EXPECT_EQ(last_error(engine.get()), "3420: Object invalid or no longer set.");
    ASSERT_EQ(fields->get_Count(&n), S_OK);
    EXPECT_EQ(n, 5);
}

// The row opened by AddNew stays pending while every case below fails; it is then completed to
// show that the failures left it usable.
TEST_P(dao, failures_carry_dao_numbers_and_descriptions)
{
    const std::string path = dir.file("err.xls");
    com_ptr<DAODatabase> db;
    ASSERT_EQ(open(path, db), S_OK);
    ASSERT_EQ(create_sheet(db.get(), u"T", {{u"d", dbDate, 8}, {u"s", dbMemo, 0}, {u"i", dbInteger, 2}}), S_OK);
    com_ptr<DAORecordset> rs;
    ASSERT_EQ(open_rows(db.get(), u"T", rs), S_OK);
    ASSERT_EQ(rs->AddNew(), S_OK);

    // The first length refused: 32768 characters for BIFF8 and 256 for BIFF5.
    const std::size_t too_long = GetParam() == jet::biff_version::biff8 ? 32768 : 256;
    // Each case has a label for failure messages, one call, and the "number: description" expected
    // from item 0 of the engine's Errors.
    struct failing {
        const char* what;
        std::function<HRESULT()> call;
        std::string error;
    };
    // The sheet-exists case relies on T created above and matches it with "t", so the name
    // comparison must ignore case.
    const std::vector<failing> cases = {
        {"date before the first day of a sheet", [&] { return rs->put_Collect(var(u"d"), var::date(1)); },
         "3349: Numeric field overflow."},
        {"date after 9999", [&] { return rs->put_Collect(var(u"d"), var::date(2958466)); },
         "3349: Numeric field overflow."},
        {"text longer than a cell", [&] { return rs->put_Collect(var(u"s"), var(std::u16string(too_long, u'x'))); },
         "3047: Record is too large."},
        {"integer out of range", [&] { return rs->put_Collect(var(u"i"), var(40000)); },
         "3349: Numeric field overflow."},
        {"not a number", [&] { return rs->put_Collect(var(u"i"), var(u"abc")); },
         "3421: Data type conversion error."},
        {"no such column", [&] { return rs->put_Collect(var(u"zz"), var(1)); },
         "3265: Item not found in this collection."},
        {"sheet exists", [&] { return create_sheet(db.get(), u"t", {{u"a", dbText, 10}}); },
         "3010: Table 't' already exists."},
        {"sheet name Excel refuses", [&] { return create_sheet(db.get(), u"a[1]", {{u"a", dbText, 10}}); },
         "3125: 'a[1]' is not a valid name.  Make sure that it does not include invalid characters or "
         "punctuation and that it is not too long."},
        {"query on a missing sheet",
         [&] {
             com_ptr<DAORecordset> r;
             return open_rows(db.get(), u"nope", r);
         },
         "3011: The Microsoft Jet database engine could not find the object 'nope'.  Make sure the object "
         "exists and that you spell its name and the path name correctly."},
        {"another driver",
         [&] {
             com_ptr<DAODatabase> d;
             return engine->OpenDatabase(bstr(path), var(0), var(0), var(u"dBASE IV;"), d.out());
         },
         "3170: Could not find installable ISAM."},
        {"missing folder",
         [&] {
             com_ptr<DAODatabase> d;
             return engine->OpenDatabase(bstr(dir.file("no/such/x.xls")), var(0), var(0),
                                         var(connect_of(GetParam())), d.out());
         },
         "3044: '" + dir.file("no/such/x.xls") +
             "' is not a valid path.  Make sure that the path name is spelled correctly and that you are "
             "connected to the server on which the file resides."},
        {"not a workbook",
         [&] {
             // 600 bytes of 'j' make a file that exists but is not a compound file, so the open
             // fails with 3274 instead of the path error 3044.
             jet_test::write_file(dir.file("junk.xls"), std::vector<std::uint8_t>(600, 'j'));
             com_ptr<DAODatabase> d;
             return engine->OpenDatabase(bstr(dir.file("junk.xls")), var(0), var(0),
                                         var(connect_of(GetParam())), d.out());
         },
         "3274: External table is not in the expected format."},
    };
    for (const auto& c : cases) {
        const HRESULT hr = c.call();
        EXPECT_TRUE(FAILED(hr)) << c.what;
        const std::string got = last_error(engine.get());
        EXPECT_EQ(got, c.error) << c.what;
        // The first four characters of the message are the DAO number: "3349", for example, must
        // come with HRESULT 0x800A0000 + 3349. Every number in these cases has four digits.
        EXPECT_EQ(static_cast<unsigned>(hr), 0x800A0000u + std::stoul(got.substr(0, 4))) << c.what;
    }
    // The row survives the refused values.
    ASSERT_EQ(rs->put_Collect(var(u"s"), var(u"kept")), S_OK);
    // Commits the row started by AddNew above; s is the second column, so xlrd shows the value at
    // 1,1.
    ASSERT_EQ(rs->Update(dbUpdateRegular, VARIANT_FALSE), S_OK);
    ASSERT_EQ(JetFlushWorkbooks(), S_OK);
    EXPECT_NE(jet_test::xlrd_dump(path).find("1,1 text \"kept\""), std::string::npos);
}

TEST_P(dao, a_sheet_takes_256_columns_and_refuses_more)
{
    const std::string path = dir.file("wide.xls");
    com_ptr<DAODatabase> db;
    ASSERT_EQ(open(path, db), S_OK);
    com_ptr<DAOTableDef> def;
    // The definition is built by hand instead of with create_sheet so that each Append result can
    // be checked one by one.
    ASSERT_EQ(db->CreateTableDef(var(u"Wide"), var(0), var(u""), var(u""), def.out()), S_OK);
    com_ptr<DAOFields> fields;
    ASSERT_EQ(def->get_Fields(fields.out()), S_OK);
    int appended = 0;
    // There are 300 attempts: indexes 0 to 255 append, and each of 256 to 299 fails with 3190 and
    // leaves the count at 256.
    for (int i = 0; i < 300; ++i) {
        const std::string n = "c" + std::to_string(i);
        com_ptr<DAOField> f;
        ASSERT_EQ(def->CreateField(var(std::u16string(n.begin(), n.end())), var(static_cast<long>(dbLong)), var(4),
                                   f.out()),
                  S_OK);
        const HRESULT hr = fields->Append(f.get());
        if (i < 256) {
            ASSERT_EQ(hr, S_OK) << i;
            ++appended;
        } else {
            ASSERT_EQ(hr, static_cast<HRESULT>(0x800A0000u + 3190)) << i;
            EXPECT_EQ(last_error(engine.get()), "3190: Too many fields defined.");
        }
    }
    EXPECT_EQ(appended, 256);
    com_ptr<DAOTableDefs> defs;
    ASSERT_EQ(db->get_TableDefs(defs.out()), S_OK);
    // The definition with its 256 fields becomes the sheet Wide.
    ASSERT_EQ(defs->Append(def.get()), S_OK);
    com_ptr<DAORecordset> rs;
    ASSERT_EQ(open_rows(db.get(), u"Wide", rs), S_OK);
    ASSERT_EQ(rs->AddNew(), S_OK);
    for (long i = 0; i < 256; ++i)
        ASSERT_EQ(rs->put_Collect(var(i), var(i * 10)), S_OK);
    ASSERT_EQ(rs->Update(dbUpdateRegular, VARIANT_FALSE), S_OK);
    ASSERT_EQ(JetFlushWorkbooks(), S_OK);
    const std::string dump = jet_test::xlrd_dump(path);
    // Two rows: the header and the one data row.
    EXPECT_NE(dump.find("rows=2 cols=256"), std::string::npos);
    EXPECT_NE(dump.find("1,255 number 2550.0"), std::string::npos);
    // One sheet, whose header row has 256 cells.
    EXPECT_EQ(jet_test::patcher_walk(workbook_stream(path, GetParam()), GetParam()).header_cells,
              std::vector<int>{256});
}

TEST_P(dao, the_workbook_reaches_the_disk_when_the_engine_is_released)
{
    const std::string path = dir.file("late.xls");
    {
        com_ptr<DAODatabase> db;
        ASSERT_EQ(open(path, db), S_OK);
        ASSERT_EQ(create_sheet(db.get(), u"S", {{u"a", dbText, 20}}), S_OK);
    }
    // Closed but not written yet: writing is deferred until it is flushed.
    EXPECT_FALSE(std::filesystem::exists(path));
    // Releasing the last engine reference writes the pending workbook.
    engine.release();
    ASSERT_TRUE(std::filesystem::exists(path));
    // rows=1: only the header row, since no data rows were added.
    EXPECT_NE(jet_test::xlrd_dump(path).find("sheet \"S\" rows=1 cols=1"), std::string::npos);
}

// Only a flush or the engine's release writes: a workbook still open when
// the process ends was not finished and never reaches the disk.
TEST_P(dao, a_workbook_never_flushed_is_not_written_at_process_exit)
{
    const std::string path = dir.file("exit.xls");
    // A child process is used so that it can end with its engine still alive without disturbing
    // the test's own engine.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        com_ptr<DAODBEngine> e;
        void* p = nullptr;
        // The exit codes 2 and 3 tell the parent which setup step failed; the parent accepts only
        // 0.
        if (FAILED(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p)))
            _exit(2);
        *e.out() = static_cast<DAODBEngine*>(p);
        com_ptr<DAODatabase> db;
        if (FAILED(e->OpenDatabase(bstr(path), var(0), var(0), var(connect_of(GetParam())), db.out())) ||
            FAILED(create_sheet(db.get(), u"X", {{u"a", dbText, 20}})))
            _exit(3);
        // std::exit runs atexit handlers and static destructors, unlike _exit, and even so the
        // workbook must not appear.
        std::exit(0);  // neither the engine nor the database is released
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    // Not even a temporary file of the workbook may stay in the folder.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "a file of the unfinished workbook was left behind";
}

TEST_P(dao, a_failed_write_leaves_the_previous_workbook_whole)
{
    const std::string path = dir.file("safe.xls");
    {
        com_ptr<DAODatabase> db;
        ASSERT_EQ(open(path, db), S_OK);
        ASSERT_EQ(create_sheet(db.get(), u"Old", {{u"a", dbText, 20}}), S_OK);
    }
    ASSERT_EQ(JetFlushWorkbooks(), S_OK);
    // The bytes of the flushed file are kept to compare with the file after the failed write.
    const auto before = jet_test::read_file(path);

    // A child adds a large sheet to it, then may write no file larger than
    // the old one: the write fails as on a full disk.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // With SIGXFSZ ignored, a write past the file size limit fails with an error instead of
        // killing the child.
        std::signal(SIGXFSZ, SIG_IGN);
        com_ptr<DAODBEngine> e;
        void* p = nullptr;
        if (FAILED(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p)))
            _exit(2);
        *e.out() = static_cast<DAODBEngine*>(p);
        {
            com_ptr<DAODatabase> db;
            if (FAILED(e->OpenDatabase(bstr(path), var(0), var(0), var(connect_of(GetParam())), db.out())) ||
                FAILED(create_sheet(db.get(), u"New", {{u"a", dbText, 200}})))
                _exit(3);
            com_ptr<DAORecordset> rs;
            if (FAILED(open_rows(db.get(), u"New", rs)))
                _exit(4);
            // 3000 rows of 104 characters make the new workbook larger than the old file, so
            // writing it must cross the limit.
            for (int i = 0; i < 3000; ++i)
                if (FAILED(add_row(rs.get(), {{u"a", var(u"row " + std::u16string(100, u'0' + i % 10))}})))
                    _exit(5);
        }
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        // The soft limit is set to the old file's size and the hard limit is kept, so that the
        // original limit can be restored below.
        const rlimit small{static_cast<rlim_t>(before.size()), limit.rlim_max};
        setrlimit(RLIMIT_FSIZE, &small);
        long number = 0;
        // The out-parameter receives the DAO number of the failure.
        const HRESULT hr = JetFlushWorkbooks(&number);
        // 3026 (full) or 3043 (write error), reported, never a success.
        if (!FAILED(hr) || (number != 3026 && number != 3043))
            _exit(6);
        // Reported, the failed workbook is not kept: opening the path again
        // reads what the file holds.
        setrlimit(RLIMIT_FSIZE, &limit);
        com_ptr<DAODatabase> db;
        com_ptr<DAOTableDefs> defs;
        short count = 0;
        if (FAILED(e->OpenDatabase(bstr(path), var(0), var(0), var(connect_of(GetParam())), db.out())) ||
            FAILED(db->get_TableDefs(defs.out())) || FAILED(defs->get_Count(&count)))
            _exit(7);
        // A count of 1 means only Old is there: the New sheet from the failed flush is gone.
        _exit(count == 1 ? 0 : 8);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The file is byte for byte what it was before the child ran.
    EXPECT_EQ(jet_test::read_file(path), before);
    EXPECT_NE(jet_test::xlrd_dump(path).find("sheet \"Old\" rows=1 cols=1"), std::string::npos);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.path()))
        ++files;
    // Only safe.xls may remain in the folder.
    EXPECT_EQ(files, 1u) << "a temporary file was left beside the workbook";
}

TEST_P(dao, rows_that_cannot_be_stored_fail_and_the_others_are_kept)
{
    const std::string path = dir.file("full.xls");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's files may not grow beyond 16 KB for a while: rows are
        // refused as on a full disk; then the limit goes and the workbook is
        // written with the rows that were accepted.
        std::signal(SIGXFSZ, SIG_IGN);
        com_ptr<DAODBEngine> e;
        void* p = nullptr;
        if (FAILED(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p)))
            _exit(2);
        *e.out() = static_cast<DAODBEngine*>(p);
        long accepted = 0;
        {
            com_ptr<DAODatabase> db;
            if (FAILED(e->OpenDatabase(bstr(path), var(0), var(0), var(connect_of(GetParam())), db.out())) ||
                FAILED(create_sheet(db.get(), u"Rows", {{u"n", dbLong, 4}, {u"t", dbText, 200}})))
                _exit(3);
            com_ptr<DAORecordset> rs;
            if (FAILED(open_rows(db.get(), u"Rows", rs)))
                _exit(4);
            rlimit limit{};
            getrlimit(RLIMIT_FSIZE, &limit);
            // 16384 bytes is the 16 KB ceiling on any file the child writes.
            const rlimit small{16384, limit.rlim_max};
            setrlimit(RLIMIT_FSIZE, &small);
            HRESULT hr = S_OK;
            // More rows than the limit and a block of the row store hold.
            for (long i = 0; i < 8000 && SUCCEEDED(hr); ++i) {
                hr = add_row(rs.get(), {{u"n", var(i)}, {u"t", var(std::u16string(100, u'a' + i % 26))}});
                if (SUCCEEDED(hr))
                    ++accepted;
            }
            // The failure must be exactly 3026 with its description; any other outcome ends the
            // child with code 5.
            if (hr != static_cast<HRESULT>(0x800A0000u + 3026) || last_error(e.get()) != "3026: Not enough space on disk.")
                _exit(5);
            // The original limit comes back before the next row is added.
            setrlimit(RLIMIT_FSIZE, &limit);
            // The next row goes in again once there is room.
            if (FAILED(add_row(rs.get(), {{u"n", var(-1)}})))
                _exit(6);
            ++accepted;
        }
        if (FAILED(JetFlushWorkbooks()))
            _exit(7);
        std::printf("%ld\n", accepted);
        std::fflush(stdout);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The row count is read from the sheet line of this dump.
    const std::string dump = jet_test::xlrd_dump(path, "--max-rows 0");
    const auto at = dump.find("sheet \"Rows\" rows=");
    ASSERT_NE(at, std::string::npos) << dump;
    // 18 is the length of `sheet "Rows" rows=`, so stol starts at the count.
    const long rows = std::stol(dump.substr(at + 18));
    // rows includes the header and the -1 row, so more than 2 means at least one row went in
    // before the limit.
    EXPECT_GT(rows, 2);       // some rows went in before the limit
    EXPECT_LT(rows, 8001);    // and not all of them
    // The last row is the one added after the limit went.
    const std::string last = jet_test::xlrd_dump(path);
    // The -1 row is the last one, at index rows-1 in column 0.
    EXPECT_NE(last.find(std::to_string(rows - 1) + ",0 number -1.0"), std::string::npos) << last.substr(0, 500);
}

// The instances are named biff5 and biff8 after the parameter.
INSTANTIATE_TEST_SUITE_P(jet, dao, ::testing::Values(jet::biff_version::biff5, jet::biff_version::biff8),
                         [](const auto& info) {
                             return info.param == jet::biff_version::biff8 ? "biff8" : "biff5";
                         });

TEST(dao_engine, only_dao_36_is_known)
{
    void* p = nullptr;
    // A class id other than CLSID_DAO36_DBEngine: the factory reports it as unregistered and
    // leaves p null.
    const CLSID dao35 = {0x00000010, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x6D, 0x2E, 0xA4}};
    EXPECT_EQ(DaoCreateDBEngine(dao35, IID_DAO_DBEngine, &p), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(p, nullptr);
    // The known class with an interface id it does not offer gives E_NOINTERFACE.
    EXPECT_EQ(DaoCreateDBEngine(CLSID_DAO36_DBEngine, CLSID_NULL, &p), E_NOINTERFACE);
}

}  // namespace
