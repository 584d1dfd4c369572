// Tests of convert/table_selection.h.
#include "convert/table_selection.h"

#include "model/profile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// The layers leave the run to the product; this one only finishes.
class test_converter : public udb_converter {
public:
    // Running only marks the converter finished, because these tests exercise loading, storing and
    // progress, never a real conversion.
    void operator()() override { set_finished(true); }
};

using query_map = udb_converter::query_map;
using names = std::vector<std::u16string>;

// One profile-loading case: its name (which labels the test), an optional step that presets the
// converter before loading, the profile text to parse, and the checks made on the loaded
// converter.
struct load_case {
    const char* name;
    std::function<void(test_converter&)> before;
    std::string profile;
    std::function<void(const test_converter&)> check;
};

// gtest prints a failing parameter through this overload, so a case shows by its name instead of
// as raw bytes.
void PrintTo(const load_case& c, std::ostream* os) { *os << c.name; }

class udb_converter_load_test : public testing::TestWithParam<load_case> {};

// The order is preset, parse, load, check; a parse failure stops the case with the profile's own
// error, so load_profile only ever sees a profile that parsed.
TEST_P(udb_converter_load_test, takes_the_layers_keys)
{
    test_converter converter;
    if (GetParam().before)
        GetParam().before(converter);
    udb_profile profile;
    ASSERT_TRUE(profile.parse(GetParam().profile)) << profile.last_error();
    ASSERT_TRUE(converter.load_profile(profile));
    GetParam().check(converter);
}

// Both flags set and mode 3, so a case can tell which profile keys overwrite these values and
// which leave them as they were.
void preset_flags_and_mode(test_converter& c)
{
    c.set_only_definitions(true);
    c.set_skip_indexes(true);
    c.set_mode(3);
}

// The lambda at the end turns each case's name into the test's suffix; the first case uses \r\n
// line ends and the others \n, so both are parsed.
INSTANTIATE_TEST_SUITE_P(
    cases, udb_converter_load_test,
    testing::Values(
        load_case{"only_src_changes_nothing_else", nullptr, "[Generic settings]\r\nsrc=shop\r\n",
                  [](const test_converter& c) {
                      // Only src is given, so everything else must keep its default: empty
                      // destination, mode 0, both flags false and all three lists empty.
                      EXPECT_EQ(c.source_name(), u"shop");
                      EXPECT_EQ(c.destination(), u"");
                      EXPECT_EQ(c.mode(), 0);
                      EXPECT_FALSE(c.only_definitions());
                      EXPECT_FALSE(c.skip_indexes());
                      EXPECT_TRUE(c.table_list().empty());
                      EXPECT_TRUE(c.selected_items().empty());
                      EXPECT_TRUE(c.available_queries().empty());
                  }},
        load_case{"generic_flags_are_true_unless_0", nullptr,
                  "[Generic settings]\nonly definitions=yes\nskip indexes=00\n",
                  [](const test_converter& c) {
                      // "yes" and "00" both set a flag, since only the value 0 clears one, as the
                      // next case shows.
                      EXPECT_TRUE(c.only_definitions());
                      EXPECT_TRUE(c.skip_indexes());
                  }},
        load_case{"zero_clears_and_empty_leaves", preset_flags_and_mode,
                  "[Generic settings]\nonly definitions=0\nskip indexes=\nmode=12\nsrc=\n",
                  [](const test_converter& c) {
                      EXPECT_FALSE(c.only_definitions());
                      // The empty value leaves the preset true in place, whereas the empty src
                      // below does set the name to empty.
                      EXPECT_TRUE(c.skip_indexes());
                      // "12" is two characters long, so mode keeps the preset 3; "7" in the next
                      // case is taken.
                      EXPECT_EQ(c.mode(), 3) << "only a one-character mode is taken";
                      EXPECT_EQ(c.source_name(), u"");
                  }},
        load_case{"mode_is_one_digit", nullptr, "[Generic settings]\nmode=7\ndest=/tmp/out.xls\n",
                  [](const test_converter& c) {
                      EXPECT_EQ(c.mode(), 7);
                      EXPECT_EQ(c.destination(), u"/tmp/out.xls");
                  }},
        load_case{"bare_keys_are_tables_others_queries", nullptr,
                  "[Selected Tables]\norders\ntop10=SELECT * FROM orders LIMIT 10\n",
                  [](const test_converter& c) {
                      // A key without '=' is a table: it goes into table_list and into
                      // selected_items with an empty query, while top10 goes only into
                      // selected_items.
                      EXPECT_EQ(c.table_list(), names{u"orders"});
                      EXPECT_EQ(c.selected_items(),
                                (query_map{{u"orders", u""}, {u"top10", u"SELECT * FROM orders LIMIT 10"}}));
                  }},
        load_case{"lists_are_added_to_not_replaced",
                  [](test_converter& c) {
                      c.table_list() = {u"zeta"};
                      c.selected_items() = {{u"zeta", u""}, {u"top", u"SELECT 2"}};
                      c.available_queries() = {{u"q", u"SELECT 3"}};
                  },
                  "[Selected Tables]\nb\na\ntop=SELECT 1\n[Available Queries]\nq=SELECT 4\nr=SELECT 5\n",
                  [](const test_converter& c) {
                      // The profile's b and a follow zeta in key order; a key already present
                      // keeps its old query (top stays SELECT 2, q stays SELECT 3), and only new
                      // keys such as r are added.
                      EXPECT_EQ(c.table_list(), (names{u"zeta", u"a", u"b"})) << "profile tables in key order";
                      EXPECT_EQ(c.selected_items(),
                                (query_map{{u"a", u""}, {u"b", u""}, {u"top", u"SELECT 2"}, {u"zeta", u""}}));
                      EXPECT_EQ(c.available_queries(), (query_map{{u"q", u"SELECT 3"}, {u"r", u"SELECT 5"}}));
                  }}),
    [](const testing::TestParamInfo<load_case>& info) { return std::string(info.param.name); });

TEST(udb_converter, saving_and_reloading_reproduces_every_setting)
{
    test_converter saved;
    // Non-ASCII characters in the source, destination and a table name check that text survives
    // the write to a file and the read back.
    saved.set_source_name(u"sh\u00F6p");
    saved.set_destination(u"/tmp/b\u00FCcher.xls");
    saved.set_mode(4);
    saved.set_only_definitions(true);
    // Stored as "0"; loaded presets the flag to true, so the comparison proves that the stored 0
    // clears it.
    saved.set_skip_indexes(false);
    saved.table_list() = {u"customers", u"orders", u"\u00FCbersicht"};
    saved.selected_items() = {
        {u"customers", u""}, {u"orders", u""}, {u"\u00FCbersicht", u""}, {u"Top", u"SELECT a = 1 FROM t"}};
    saved.available_queries() = {{u"Top", u"SELECT a = 1 FROM t"}, {u"unused", u"SELECT 2"}};

    udb_profile out;
    ASSERT_TRUE(saved.store_profile(out));
    EXPECT_EQ(out.get(u"Generic settings", u"only definitions"), u"1");
    EXPECT_EQ(out.get(u"Generic settings", u"skip indexes"), u"0");
    EXPECT_EQ(out.get(u"Generic settings", u"mode"), u"4");

    // mkdtemp replaces the Xs to make a fresh directory, so parallel runs do not share the profile
    // file.
    char dir[] = "/tmp/udb_converter_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const fs::path file = fs::path(dir) / "p.qvl";
    ASSERT_TRUE(out.write(file.u16string())) << out.last_error();
    udb_profile in;
    // The result is kept and the directory removed before asserting, so a failed read still leaves
    // nothing behind.
    const bool read = in.read(file.u16string());
    fs::remove_all(dir);
    ASSERT_TRUE(read) << in.last_error();

    test_converter loaded;
    loaded.set_skip_indexes(true);
    ASSERT_TRUE(loaded.load_profile(in));
    EXPECT_EQ(loaded.source_name(), saved.source_name());
    EXPECT_EQ(loaded.destination(), saved.destination());
    EXPECT_EQ(loaded.mode(), saved.mode());
    EXPECT_EQ(loaded.only_definitions(), saved.only_definitions());
    EXPECT_EQ(loaded.skip_indexes(), saved.skip_indexes());
    EXPECT_EQ(loaded.table_list(), saved.table_list());
    EXPECT_EQ(loaded.selected_items(), saved.selected_items());
    EXPECT_EQ(loaded.available_queries(), saved.available_queries());
}

// A name in the table list that is also a selected query stays a query.
TEST(udb_converter, a_selected_query_is_not_saved_as_a_table)
{
    test_converter saved;
    // top is both a table and a selected query; storing writes top=SELECT 1 under Selected Tables,
    // and orders remains a bare key.
    saved.table_list() = {u"top", u"orders"};
    saved.selected_items() = {{u"top", u"SELECT 1"}};
    udb_profile out;
    ASSERT_TRUE(saved.store_profile(out));
    EXPECT_EQ(out.get(u"Selected Tables", u"top"), u"SELECT 1");
    EXPECT_EQ(out.sections().at(u"Selected Tables").count(u"orders"), 1u);
}

} // namespace

namespace {

// The progress of a run read while another thread writes it: every copy is
// one moment of the run. The item's name, its record count and the tables
// done belong together; the name is never half of two names.
TEST(udb_converter_progress, a_copy_read_during_a_run_is_one_consistent_moment)
{
    test_converter run;
    constexpr int items = 3000;
    // Set once before the writer thread starts, so every copy must show 3000.
    run.set_tables_to_convert(items);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < items; ++i) {
            // Item i is named with i % 40 + 1 letters and holds as many records.
            const int length = i % 40 + 1;
            run.set_current_item(
                std::u16string(static_cast<std::size_t>(length), static_cast<char16_t>(u'a' + i % 26)));
            run.set_records_in_item(length);
            for (int r = 1; r <= length; ++r)
                run.set_current_record(r);
            run.end_item();
        }
        // The atomic flag lets the reading loop see that the writer has finished.
        done = true;
    });
    // At least one copy is read even when the writer is done before the
    // first read comes (a busy machine may run it to the end at once).
    do {
        const udb_progress now = run.progress();
        EXPECT_EQ(now.tables_to_convert, items);
        // A continue inside do-while still tests done, so copies taken before the first item is
        // named are skipped without hanging.
        if (now.item.empty())
            continue;
        const std::int64_t length = static_cast<std::int64_t>(now.item.size());
        // One letter throughout: never a mix of two names.
        EXPECT_EQ(now.item.find_first_not_of(now.item[0]), std::u16string::npos);
        // The count is this item's (or not known yet, or the item is done).
        EXPECT_TRUE(now.records_in_item == 0 || now.records_in_item == length) << now.records_in_item;
        EXPECT_LE(now.current_record, length);
        // The tables done are those before this item, or it as well once it
        // has ended.
        const std::int64_t index = now.tables_done;
        // Before end_item, tables_done is i and i % 40 + 1 equals the length; after it,
        // tables_done is i + 1. For item 45 (length 6), index 45 gives 6 and index 46 gives 45 %
        // 40 + 1 = 6.
        EXPECT_TRUE(index % 40 + 1 == length || (index - 1) % 40 + 1 == length) << index << " " << length;
        // Stops at the first failure instead of repeating it for thousands of copies.
        if (::testing::Test::HasFailure())
            break;
    } while (!done);
    writer.join();
    // After the join, end_item was the last call, so the per-item record counts must be back at
    // zero and all 3000 tables done.
    const udb_progress end = run.progress();
    EXPECT_EQ(end.tables_done, items);
    EXPECT_EQ(end.records_in_item, 0);
    EXPECT_EQ(end.current_record, 0);
}

} // namespace
