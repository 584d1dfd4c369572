// The workbook engine holder and the exception that carries DAO's errors.
//
// One dao_engine exists at a time (tk_singleton); the conversion owns it. It
// keeps the workbooks its databases open (xls::workbook_set) and opens them
// as dao_databases. Rows reach a workbook's file only when the engine is
// flushed, so whoever hands the file to anything else (the patcher, another
// open) calls flush() first.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/exceptions.h"
#include "base/singleton.h"
#include "xls/workbook_set.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class dao_database;

// A DAO error: level 0, DAO's description as message, code 0x10000 |
// (number & 0xFFFF).
class dao_exception : public tk_exception {
public:
    dao_exception(const std::string& description, long number);

    // The error of that DAO number, its description naming `subject` (UTF-8)
    // where DAO names a path, sheet or table.
    static dao_exception of(int number, std::string_view subject = {});

    long number() const noexcept { return m_number; }

private:
    long m_number;
};

// Mode bits of a workbook opened through the engine.
constexpr int dao_mode_read_only = 0x01;
constexpr int dao_mode_exclusive = 0x10;
constexpr int dao_mode_reuse = 0x08;
constexpr int dao_mode_not_access = 0x20;
constexpr int dao_mode_new = 0x72;

class dao_engine : public tk_singleton<dao_engine> {
public:
    dao_engine();
    // Writes what is pending; a failure there is only traced (call flush()
    // to hear about it).
    ~dao_engine();
    dao_engine(const dao_engine&) = delete;
    dao_engine& operator=(const dao_engine&) = delete;

    // An existing workbook; mode bit 0x01 opens it read-only. The database
    // gets mode | 0x20. connect: "Excel 5.0;", "Excel 8.0;" or "Excel 12.0 Xml;".
    std::unique_ptr<dao_database> open_dao_src(const std::u16string& path, const std::u16string& connect, int mode);
    // A workbook that does not exist yet: its file is made when it is
    // flushed. The database gets mode 0x72.
    std::unique_ptr<dao_database> create_dao_src(const std::u16string& path, const std::u16string& connect);

    // Writes every workbook with pending changes to its file; a failure (a
    // full disk, a folder gone) raises dao_exception.
    void flush();
    // Writes the one workbook at path and lets it go once no database uses
    // it; a failure raises dao_exception.
    void flush(const std::u16string& path);
    // Forgets the pending workbook at path without writing it (a conversion
    // that did not finish).
    void discard(const std::u16string& path) noexcept;
    // An Excel 5.0 workbook as it was last written at path: the code page
    // it declares and, per sheet (by name), how many characters of its
    // texts that code page lacks. False when this engine wrote none there.
    struct code_page_losses {
        unsigned code_page = 0;
        std::vector<std::pair<std::u16string, std::uint64_t>> sheets;
    };
    bool written_code_page(const std::u16string& path, code_page_losses& out) const;

private:
    std::unique_ptr<dao_database> open(const std::u16string& path, const std::u16string& connect, bool read_only,
                                       int db_mode);

    xls::workbook_set m_books;
};
