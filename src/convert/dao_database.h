// dao_database: one open workbook as a udb_database. Its tables are the
// workbook's sheets; create_table makes a sheet and hands back a recordset
// to append rows to, get_table reopens an existing sheet for appending.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "model/database.h"
#include "xls/workbook_set.h"

#include <memory>
#include <string>

class dao_database : public udb_database {
public:
    // The workbook as the engine opened it (an empty one is an internal
    // error); reads the names of its sheets.
    dao_database(xls::open_workbook book, const std::u16string& path, int mode, bool read_only);
    ~dao_database() override;

    // A new sheet with these columns, ready for appending. In reuse mode
    // (0x08) an existing sheet of that name is reopened instead. Read-only
    // mode, or an existing name without reuse, is an internal error.
    std::unique_ptr<udb_recordset> create_table(const std::u16string& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // The sheet as a recordset (mode bit 0x01: read-only, otherwise append
    // only). A name the workbook does not hold is an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::u16string& name, int mode) override;
    // A workbook holds no queries: internal error.
    std::unique_ptr<udb_recordset> get_query(const std::u16string& name, const std::u16string& sql, int mode) override;
    bool test_query(const std::u16string& sql) override;
    // Whether the workbook holds a sheet of that name (letter case ignored as
    // the workbook ignores it).
    bool is_table_exist(const std::u16string& name) const override;

    // What an Excel 2007 workbook shows beside its cells, which the BIFF
    // formats get from the format pass: its title and whether its data
    // cells wrap their text.
    void set_look(const std::u16string& title, bool wrap_text);

    // Lets the workbook go (the engine keeps it until it is flushed). Later
    // calls do nothing.
    void close() noexcept;

private:
    xls::workbook& book() const;

    xls::open_workbook m_book;
    bool m_read_only;
};
