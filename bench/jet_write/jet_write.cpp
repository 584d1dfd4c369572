// bench_jet_write SCENARIO DIR
//   one-table-8   one sheet of 65 535 rows x 12 mixed columns, Excel 8.0
//   one-table-5   one sheet of 16 383 rows x 12 mixed columns, Excel 5.0
//   tables-N      N sheets of 500 rows x 12 columns, Excel 8.0, the workbook
//                 opened and closed once per sheet as the converter does
// Prints one line: scenario, rows, seconds, rows per second, peak resident
// memory and the size of the file written.
#include "platform/jet/jet_dao.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

VARIANT text(const std::u16string& s)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
    return v;
}

VARIANT num(VARTYPE vt, double d)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    if (vt == VT_I4)
        v.lVal = static_cast<LONG>(d);
    else if (vt == VT_I2)
        v.iVal = static_cast<SHORT>(d);
    else if (vt == VT_R4)
        v.fltVal = static_cast<float>(d);
    else if (vt == VT_BOOL)
        v.boolVal = d != 0 ? VARIANT_TRUE : VARIANT_FALSE;
    else if (vt == VT_DATE)
        v.date = d;
    else
        v.dblVal = d;
    return v;
}

std::u16string u16(const std::string& s) { return {s.begin(), s.end()}; }

// prefix followed by the number (appending keeps g++ 12's -Wrestrict quiet).
std::u16string tagged(const char* prefix, long n)
{
    std::string s = prefix;
    s += std::to_string(n);
    return u16(s);
}

void check(HRESULT hr, const char* what)
{
    if (FAILED(hr)) {
        std::fprintf(stderr, "%s failed: %08X\n", what, static_cast<unsigned>(hr));
        std::exit(1);
    }
}

struct column {
    const char* name;
    short type;
};
const column columns[12] = {{"id", dbLong},      {"name", dbText},   {"amount", dbDouble}, {"flag", dbBoolean},
                            {"born", dbDate},    {"note", dbMemo},   {"count", dbInteger}, {"price", dbCurrency},
                            {"code", dbText},    {"stamp", dbDate},  {"ratio", dbSingle},  {"comment", dbText}};

VARIANT value(int col, long row)
{
    switch (col) {
    case 0: return num(VT_I4, row);
    case 1: return text(tagged("name ", row));
    case 2: return num(VT_R8, row * 1.37);
    case 3: return num(VT_BOOL, row % 2);
    case 4: return num(VT_DATE, 20000 + row % 20000);
    case 5: return text(tagged("a longer note of some forty characters #", row % 1000));
    case 6: return num(VT_I2, row % 30000);
    case 7: return num(VT_R8, (row % 100000) / 100.0);
    case 8: return text(tagged("code", row % 50));
    case 9: return num(VT_DATE, 40000 + row / 1440.0);
    case 10: return num(VT_R4, row / 7.0);
    default: return row % 3 ? text(tagged("c", row % 7)) : VARIANT{};
    }
}

void write_table(DAODBEngine* engine, BSTR path, const std::u16string& connect, const std::u16string& sheet,
                 long rows)
{
    VARIANT none{}, zero = num(VT_I4, 0), con = text(connect), name = text(sheet);
    DAODatabase* db = nullptr;
    check(engine->OpenDatabase(path, zero, zero, con, &db), "OpenDatabase");
    DAOTableDef* def = nullptr;
    check(db->CreateTableDef(name, zero, none, none, &def), "CreateTableDef");
    DAOFields* fields = nullptr;
    check(def->get_Fields(&fields), "Fields");
    std::vector<VARIANT> names;
    for (const column& c : columns) {
        names.push_back(text(u16(c.name)));
        DAOField* f = nullptr;
        check(def->CreateField(names.back(), num(VT_I4, c.type), num(VT_I4, 255), &f), "CreateField");
        check(fields->Append(f), "Append field");
        f->Release();
    }
    fields->Release();
    DAOTableDefs* defs = nullptr;
    check(db->get_TableDefs(&defs), "TableDefs");
    check(defs->Append(def), "Append table");
    defs->Release();
    def->Release();
    VARIANT sql = text(u"SELECT * FROM [" + sheet + u"]");
    DAOQueryDef* q = nullptr;
    check(db->CreateQueryDef(none, sql, &q), "CreateQueryDef");
    DAORecordset* rs = nullptr;
    check(q->OpenRecordset(num(VT_I4, dbOpenDynaset), num(VT_I4, dbAppendOnly), none, &rs), "OpenRecordset");
    q->Release();
    for (long r = 0; r < rows; ++r) {
        check(rs->AddNew(), "AddNew");
        for (int c = 0; c < 12; ++c) {
            VARIANT v = value(c, r);
            check(rs->put_Collect(names[c], v), "Collect");
            VariantClear(&v);
        }
        check(rs->Update(dbUpdateRegular, VARIANT_FALSE), "Update");
    }
    check(rs->Close(), "Close recordset");
    rs->Release();
    check(db->Close(), "Close database");
    db->Release();
    for (VARIANT& v : names)
        VariantClear(&v);
    VariantClear(&sql);
    VariantClear(&con);
    VariantClear(&name);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s one-table-8|one-table-5|tables-N DIR\n", argv[0]);
        return 2;
    }
    const std::string scenario = argv[1];
    const std::string file = std::string(argv[2]) + "/bench_" + scenario + ".xls";
    std::remove(file.c_str());
    void* p = nullptr;
    check(DaoCreateDBEngine(CLSID_DAO36_DBEngine, IID_DAO_DBEngine, &p), "DaoCreateDBEngine");
    auto* engine = static_cast<DAODBEngine*>(p);
    const std::u16string file16 = u16(file);
    BSTR path = SysAllocStringLen(file16.data(), static_cast<UINT>(file16.size()));

    const auto start = std::chrono::steady_clock::now();
    long total = 0;
    if (scenario == "one-table-8" || scenario == "one-table-5") {
        const bool b8 = scenario == "one-table-8";
        total = b8 ? 65535 : 16383;
        write_table(engine, path, b8 ? u"Excel 8.0;" : u"Excel 5.0;", u"Data", total);
    } else if (scenario.rfind("tables-", 0) == 0) {
        const int n = std::atoi(scenario.c_str() + 7);
        for (int t = 0; t < n; ++t)
            write_table(engine, path, u"Excel 8.0;", tagged("T", t), 500);
        total = 500L * n;
    } else {
        std::fprintf(stderr, "unknown scenario %s\n", scenario.c_str());
        return 2;
    }
    long number = 0;
    check(JetFlushWorkbooks(&number), "JetFlushWorkbooks");
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine->Release();
    SysFreeString(path);

    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    struct stat st{};
    stat(file.c_str(), &st);
    std::printf("%-12s rows=%ld seconds=%.2f rows/s=%.0f peak_rss_mb=%.1f file_mb=%.1f\n", scenario.c_str(), total,
                secs, total / secs, ru.ru_maxrss / 1024.0, st.st_size / 1048576.0);
    std::remove(file.c_str());
    return 0;
}
