// The engine holder: opening workbooks, DAO's errors as dao_exceptions, and
// the internal checks around them.
#include "convert/dao_database.h"
#include "convert/dao_engine.h"

#include "base/text.h"
#include "unit/convert/dao_test_util.h"
#include "unit/xls/workbook_test_util.h"

#include <gtest/gtest.h>

namespace {

TEST(dao_engine, is_a_single_instance)
{
    // While this engine lives, instance() returns it, and constructing another one throws
    // tk_mail_assertion.
    dao_engine engine;
    EXPECT_EQ(&dao_engine::instance(), &engine);
    EXPECT_THROW(dao_engine second, tk_mail_assertion);
}

TEST(dao_engine, dao_errors_carry_number_and_description)
{
    xls_test::temp_dir dir;
    dao_engine engine;
    struct failing {
        const char* what;
        std::u16string path;
        std::u16string connect;
        long number;
    };
    // Each case fails at creation already: the engine does not take the connect string "Excel
    // 9.0;", and the folder "none" was never made.
    const std::vector<failing> cases = {
        {"unknown format", tk_ansi_to_u16(dir.file("a.xls")), u"Excel 9.0;", 3170},
        {"missing folder", tk_ansi_to_u16(dir.file("none/a.xls")), u"Excel 8.0;", 3044},
    };
    for (const failing& c : cases) {
        try {
            engine.create_dao_src(c.path, c.connect);
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const dao_exception& e) {
            EXPECT_EQ(e.number(), c.number) << c.what;
            // The code is the DAO number with bit 0x10000 set, e.g. 3170 gives 65536 + 3170 =
            // 68706.
            EXPECT_EQ(e.code(), 0x10000 | c.number) << c.what;
            EXPECT_EQ(e.level(), tk_level_item) << c.what;
            EXPECT_FALSE(e.message().empty()) << c.what;
            EXPECT_NE(e.message(), "Unknown exception") << c.what;
        }
    }
}

TEST(dao_engine, modes_of_new_and_existing_workbooks)
{
    xls_test::temp_dir dir;
    dao_engine engine;
    const std::u16string path = tk_ansi_to_u16(dir.file("m.xls"));
    {
        auto db = engine.create_dao_src(path, u"Excel 8.0;");
        EXPECT_EQ(db->get_mode(), 0x72);
        EXPECT_TRUE(db->get_table_names().empty());
        db->create_table(u"One", *dao_test::schema_of({{u"a", VT_I4, 4}}), udb_indexes());
    }
    // Writing waits for a flush, so the workbook must be flushed before open_dao_src can find the
    // file.
    engine.flush();
    {
        // Opened with option 8, the workbook takes new sheets, as the creation of "Two" below
        // shows; options 1 and 0 further down refuse such creations.
        auto db = engine.open_dao_src(path, u"Excel 8.0;", 8);
        EXPECT_EQ(db->get_mode(), 0x28);
        EXPECT_EQ(db->get_table_names(), std::vector<std::u16string>{u"One"});
        // Sheet names match in full but ignoring letter case: "ONE" finds "One", "On" finds
        // nothing.
        EXPECT_TRUE(db->is_table_exist(u"ONE"));
        EXPECT_FALSE(db->is_table_exist(u"On"));
        EXPECT_FALSE(db->is_table_exist(u"Two"));
        // A sheet asked about and not there is made, and is there after.
        EXPECT_NE(db->create_table(u"Two", *dao_test::schema_of({{u"a", VT_I4, 4}}), udb_indexes()), nullptr);
        EXPECT_TRUE(db->is_table_exist(u"two"));
    }
    {
        // Read-only: creating a sheet is an internal error.
        auto db = engine.open_dao_src(path, u"Excel 8.0;", 1);
        EXPECT_EQ(db->get_mode(), 0x21);
        EXPECT_THROW(db->create_table(u"Two", *dao_test::schema_of({{u"a", VT_I4, 4}}), udb_indexes()),
                     tk_mail_assertion);
    }
    {
        // Without the reuse bit an existing sheet cannot be created again.
        auto db = engine.open_dao_src(path, u"Excel 8.0;", 0);
        EXPECT_THROW(db->create_table(u"One", *dao_test::schema_of({{u"a", VT_I4, 4}}), udb_indexes()),
                     tk_mail_assertion);
    }
}

} // namespace
