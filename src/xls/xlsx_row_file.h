// The file an .xlsx sheet's rows pass through as libxlsxwriter writes them,
// taken over so that the cells the library cannot write as they are get a
// form of their own, in place of the library's, as each row goes by:
//  - a number whose 16 significant digits (all the library prints) do not
//    read back as itself: the largest doubles would read as infinity, and
//    many others (0.30000000000000004) as a neighbour. Its shortest exact
//    form is written instead;
//  - an empty text, which the library writes as no text at all: it is
//    handed to the library as a text of one space and becomes an empty
//    inline text.
// The library writes a row when the next one begins (or the sheet ends),
// its cells in column order; the edits wait for their cells in that order.
// A cell that does not come where it should (another library version
// writing otherwise) is noted, and the workbook is then refused.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>

#include <sys/types.h>

struct lxw_worksheet;

namespace xlsx {

// Whether the library's form of a finite number ("%.16G") reads back as it.
bool library_form_reads_back(double v);

// The shortest form that reads back as the finite number v, with a capital
// exponent as the library writes it ("1.7976931348623157E+308").
std::string exact_form(double v);

class row_file {
public:
    row_file() = default;
    // Closes the file if the library did not (a workbook given up).
    ~row_file();
    row_file(const row_file&) = delete;
    row_file& operator=(const row_file&) = delete;

    // Takes over the sheet's temporary file, before anything is written to
    // it; false if it could not (the library's file is then left as it was).
    bool attach(lxw_worksheet* ws);

    // The number the library has just been given for the cell at row, col:
    // its own form where the library's does not read back.
    void number(std::uint32_t row, std::uint16_t col, double v);
    // The cell at row, col the library has just been given as the text " ":
    // an empty text.
    void empty_text(std::uint32_t row, std::uint16_t col);

    // Whether a cell waited for did not come where it should.
    bool failed() const { return m_failed; }

private:
    struct edit {
        std::string cell; // `<c r="B7"`
        std::string next_row; // `<row r="8"`: past it, the cell did not come
        std::string number; // its form; empty for an empty text
    };

    void add(std::uint32_t row, std::uint16_t col, std::string number);
    bool put(const char* data, std::size_t size);
    bool drain(bool all);
    bool rewrite(const edit& e, std::size_t at, std::size_t end);

    // The stream's functions (fopencookie).
    static ssize_t write(void* self, const char* data, std::size_t size);
    static ssize_t read(void* self, char* data, std::size_t size);
    static int seek(void* self, off64_t* offset, int whence);
    static int close(void* self);

    std::FILE* m_file = nullptr; // the library's temporary file
    std::FILE* m_stream = nullptr; // what the library writes to, ours
    bool m_closed = false;
    bool m_failed = false;
    std::deque<edit> m_edits;
    std::string m_held; // written, not yet passed on: a cell waited for may be in it
};

} // namespace xlsx
