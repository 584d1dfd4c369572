// bench_jet_write SCENARIO DIR
//   one-table-8   one sheet of 65 535 rows x 12 mixed columns, Excel 8.0
//   one-table-5   one sheet of 16 383 rows x 12 mixed columns, Excel 5.0
//   tables-N      N sheets of 500 rows x 12 columns, Excel 8.0, the workbook
//                 opened and closed once per sheet as the converter does
// Prints one line: scenario, rows, seconds, rows per second, peak resident
// memory and the size of the file written.
#include "base/text.h"
#include "convert/sheet_writer.h"
#include "model/schema.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

// prefix followed by the number.
std::u16string tagged(const char16_t* prefix, long n) { return prefix + tk_to_u16string(n); }

// One column of the generated table: its name, the variant kind its values take, and the size
// given to both the schema field and the record field.
struct column {
    const char16_t* name;
    VARTYPE kind;
    std::int32_t size;
};
// The twelve entries must stay in step with the `c < 12` loop in write_table and the cases 0 to 11
// in value().
const column columns[12] = {{u"id", VT_I4, 4},      {u"name", VT_BSTR, 255}, {u"amount", VT_R8, 8},
                            {u"flag", VT_BOOL, 1},  {u"born", VT_DATE, 8},   {u"note", VT_BSTR, 0},
                            {u"count", VT_I2, 2},   {u"price", VT_CY, 8},    {u"code", VT_BSTR, 255},
                            {u"stamp", VT_DATE, 8}, {u"ratio", VT_R4, 4},    {u"comment", VT_BSTR, 255}};

// Turns a serial number into an ole_datetime through ole_date_of_serial and wraps it as a variant.
ole_variant date(double serial)
{
    ole_datetime t;
    ole_date_of_serial(serial, t);
    return ole_variant(t);
}

// Gives the same value for the same column and row on every run. For example, row 7 gives 9.59 in
// column 2 and serial 20007 in column 4. Row 123456 gives 234.56 in column 7.
ole_variant value(int col, long row)
{
    switch (col) {
    case 0:
        return ole_variant(static_cast<int>(row));
    case 1:
        return ole_variant(tagged(u"name ", row));
    case 2:
        return ole_variant(row * 1.37);
    case 3:
        return ole_variant(row % 2 != 0);
    case 4:
        return date(20000 + row % 20000);
    case 5:
        return ole_variant(tagged(u"a longer note of some forty characters #", row % 1000));
    case 6:
        return ole_variant(static_cast<short>(row % 30000));
    case 7:
        return ole_variant((row % 100000) / 100.0);
    case 8:
        return ole_variant(tagged(u"code", row % 50));
    case 9:
        // Each row adds 1/1440 to the serial, so row 720 gives 40000.5.
        return date(40000 + row / 1440.0);
    case 10:
        return ole_variant(static_cast<float>(row / 7.0));
    default:
        // Every row divisible by 3 gets an empty variant. Other rows get "c" plus row % 7, so row
        // 10 gives "c3".
        return row % 3 ? ole_variant(tagged(u"c", row % 7)) : ole_variant();
    }
}

// One table as the converter writes it: the workbook opened (made the first
// time), the sheet added, the rows appended, the workbook closed.
void write_table(sheet_writer& writer, const std::u16string& path, xls::biff_version format,
                 const std::u16string& sheet, long rows)
{
    // The tables-N scenario calls this once per sheet with the same path, so every sheet lands in
    // one workbook.
    auto db = writer.open(path, format);
    udb_schema schema(true);
    for (const column& c : columns)
        schema.add_field(std::make_unique<udb_schema_field>(c.size, c.name, c.kind, false, false, 0));
    auto rs = writer.add_sheet(db, sheet, schema);
    // The record is built once and reused for every row. Each row only assigns new values to its
    // fields.
    udb_record record;
    for (const column& c : columns)
        record.add_field(std::make_unique<udb_field>(c.name, c.size, ole_variant(), false, false));
    for (long r = 0; r < rows; ++r) {
        for (int c = 0; c < 12; ++c)
            static_cast<ole_variant&>(record.at(static_cast<std::size_t>(c))) = value(c, r);
        rs->append(record);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s one-table-8|one-table-5|tables-N DIR\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[1];
    // DIR /tmp with scenario tables-3 gives /tmp/bench_tables-3.xls. The file is removed first so
    // that no earlier run's file is there to open.
    const std::string file = std::string(argv[2]) + "/bench_" + scenario + ".xls";
    std::remove(file.c_str());
    // Each byte widens to one code unit, so only ASCII bytes map to the same characters.
    const std::u16string path(file.begin(), file.end());

    try {
        sheet_writer writer;
        const auto start = std::chrono::steady_clock::now();
        long total = 0;
        if (scenario == "one-table-8" || scenario == "one-table-5") {
            const bool b8 = scenario == "one-table-8";
            total = b8 ? 65535 : 16383;
            write_table(writer, path, b8 ? xls::biff_version::biff8 : xls::biff_version::biff5, u"Data", total);
        } else if (scenario.rfind("tables-", 0) == 0) {
            // A suffix that is not a number gives 0, so no sheet is written and rows=0 is printed.
            const int n = std::atoi(scenario.c_str() + 7);
            for (int t = 0; t < n; ++t)
                write_table(writer, path, xls::biff_version::biff8, tagged(u"T", t), 500);
            total = 500L * n;
        } else {
            std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
            return 2;
        }
        // The flush is inside the timed span, so the final write counts toward the seconds.
        writer.flush();
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        // On Linux ru_maxrss is in KiB, so dividing by 1024 gives MB.
        rusage ru{};
        getrusage(RUSAGE_SELF, &ru);
        struct stat st {};
        // If stat fails, st stays zeroed and file_mb prints 0.0.
        stat(file.c_str(), &st);
        std::printf("%-12s rows=%ld seconds=%.2f rows/s=%.0f peak_rss_mb=%.1f file_mb=%.1f\n", scenario.c_str(), total,
                    secs, total / secs, ru.ru_maxrss / 1024.0, st.st_size / 1048576.0);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "failed: %s\n", e.what());
        return 1;
    }
    // This is reached only on success; a failed run returns 1 above and leaves its file in DIR.
    std::remove(file.c_str());
    return 0;
}
