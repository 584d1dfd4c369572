// Helpers shared by the Excel driver's tests: temporary folders, reading a
// workbook back through xlrd, and a walk over the workbook stream that follows
// the same path the formatting patcher takes.
#pragma once

#include "xls/biff_records.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

namespace xls_test {

// A folder of its own per test, removed afterwards.
class temp_dir {
public:
    temp_dir()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "jet_test_XXXXXX").string();
        if (!mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~temp_dir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::uint8_t> read_file(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Runs one of the reader scripts of tests/tools on a file and returns what it
// printed; fails the test when the reader refuses the file.
inline std::string reader_dump(const char* script, const char* reader, const std::string& path,
                               const std::string& extra = {})
{
    const std::string cmd = std::string("/usr/bin/python3 ") + TABLYRA_SOURCE_DIR + "/tests/tools/" + script + " '" +
                            path + "' " + extra + " 2>&1";
    std::string out;
    std::FILE* p = popen(cmd.c_str(), "r");
    if (!p) {
        ADD_FAILURE() << "cannot run " << cmd;
        return out;
    }
    char buf[65536];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int status = pclose(p);
    EXPECT_EQ(status, 0) << reader << " refused " << path << ":\n" << out.substr(0, 2000);
    return out;
}

// What xlrd reads from a file (see tests/tools/jet_xls_dump.py for the
// format); an .xlsx file is read by openpyxl instead, into the same lines
// (tests/tools/xlsx_dump.py).
inline std::string xlrd_dump(const std::string& path, const std::string& extra = {})
{
    if (path.size() > 5 && path.compare(path.size() - 5, 5, ".xlsx") == 0)
        return reader_dump("xlsx_dump.py", "openpyxl", path, extra);
    return reader_dump("jet_xls_dump.py", "xlrd", path, extra);
}

// What gnumeric's ssconvert reads from a file (see tests/tools/ss_dump.py):
// a second reader, so that a value only one reader accepts cannot pass.
inline std::string ss_dump(const std::string& path) { return reader_dump("ss_dump.py", "ssconvert", path); }

// The text without the given fields of a dump line (" xf=" and its digits,
// say): what a reader numbers its own way left out.
inline std::string without_fields(std::string text, std::initializer_list<const char*> fields)
{
    for (const std::string field : fields)
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at)) {
            auto end = at + field.size();
            while (end < text.size() && text[end] >= '0' && text[end] <= '9')
                ++end;
            text.erase(at, end - at);
        }
    return text;
}

// The lines of the dump that describe sheets and cells, without the book line.
inline std::string body_of(const std::string& dump)
{
    const auto nl = dump.find('\n');
    return nl == std::string::npos ? std::string() : dump.substr(nl + 1);
}

// Follows the patcher's walk: the globals up to the end of the BOUNDSHEETs
// (BIFF8) or EOF (BIFF5) counting FONTs and XFs and collecting sheet
// positions, then per sheet BOF, INDEX, the first DBCELL, its first ROW and
// the cells of row 0 from column 0 on. Returns per sheet the number of header
// cells the walk reaches (-1 for "empty sheet"); records layout faults as
// test failures.
struct walk_result {
    int fonts = 0;
    int xfs = 0;
    std::vector<int> header_cells;
};

inline walk_result patcher_walk(const std::vector<std::uint8_t>& s, xls::biff_version v)
{
    using namespace xls;
    walk_result res;
    std::vector<std::uint32_t> sheets;
    std::size_t pos = 0;
    bool seen_sheet = false;
    while (pos + 4 <= s.size()) {
        const std::uint16_t type = get_u16(&s[pos]);
        const std::uint16_t len = get_u16(&s[pos + 2]);
        if (type == rec::FONT)
            ++res.fonts;
        else if (type == rec::XF)
            ++res.xfs;
        else if (type == rec::BOUNDSHEET) {
            sheets.push_back(get_u32(&s[pos + 4]));
            seen_sheet = true;
        } else if (v == biff_version::biff5 && type == rec::EOF_)
            break;
        else if (v == biff_version::biff8 && seen_sheet)
            break;
        pos += 4 + len;
    }
    const std::size_t index_head = v == biff_version::biff8 ? 16 : 12;
    for (const std::uint32_t sp : sheets) {
        int cells = -1;
        [&] {
            ASSERT_LT(sp + 4, s.size());
            ASSERT_EQ(get_u16(&s[sp]), rec::BOF);
            std::size_t p = sp + 4 + get_u16(&s[sp + 2]);
            ASSERT_EQ(get_u16(&s[p]), rec::INDEX);
            const std::uint16_t ilen = get_u16(&s[p + 2]);
            if (ilen < index_head + 4)
                return;
            const std::uint32_t dbcell = get_u32(&s[p + 4 + index_head]);
            ASSERT_NE(dbcell, 0u);
            ASSERT_LT(dbcell + 10, s.size());
            ASSERT_EQ(get_u16(&s[dbcell]), rec::DBCELL);
            const std::uint32_t back = get_u32(&s[dbcell + 4]);
            ASSERT_LT(back, dbcell);
            const std::uint16_t first_off = get_u16(&s[dbcell + 8]);
            const std::size_t row = dbcell - back;
            ASSERT_EQ(get_u16(&s[row]), rec::ROW);
            std::size_t cell = row + 4 + get_u16(&s[row + 2]) + first_off;
            cells = 0;
            while (cell + 8 <= s.size()) {
                const std::uint16_t clen = get_u16(&s[cell + 2]);
                if (clen < 6 || get_u16(&s[cell + 4]) != 0 || get_u16(&s[cell + 6]) != cells)
                    break;
                ++cells;
                cell += 4 + clen;
            }
        }();
        res.header_cells.push_back(cells);
    }
    return res;
}

} // namespace xls_test
