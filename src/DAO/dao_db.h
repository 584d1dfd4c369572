// dao_database: one open workbook as a udb_database. Its tables are the
// workbook's sheets; create_table makes a sheet and hands back a recordset
// to append rows to, get_table reopens an existing sheet for appending.
#pragma once

#include "OLE/ole_ptr.h"
#include "UDB/udb_db.h"
#include "platform/jet/jet_dao.h"

#include <functional>
#include <memory>
#include <string>

class dao_recordset;
class tk_exception;

// Where an error met while listing a workbook's sheets is reported (the
// sheet's name as context; the listing goes on). The error handler lives in
// the conversion driver, above this layer, so the converter installs it;
// without one the error is only traced.
using dao_error_reporter = std::function<void(const tk_exception& error, const std::wstring& table)>;
void dao_set_error_reporter(dao_error_reporter reporter);

class dao_database : public udb_database {
public:
    // Takes over the Database reference; an empty one is an internal error.
    // Reads the names of the workbook's sheets.
    dao_database(ole_com_ptr<DAODatabase> database, const std::wstring& path, int mode);
    // Closes the Database; nothing is lost when that fails (the driver keeps
    // the workbook until the engine flushes it), so it is only traced.
    ~dao_database() override;

    // A new sheet with these columns, ready for appending. In reuse mode
    // (0x08) an existing sheet of that name is reopened instead. Read-only
    // mode, or an existing name without reuse, is an internal error.
    std::unique_ptr<udb_recordset> create_table(const std::wstring& name, const udb_schema& schema,
                                                const udb_indexes& indexes) override;
    // The sheet as a recordset (mode bit 0x01: read-only, otherwise append
    // only); none for a linked or system table. A name the workbook does not
    // hold is an internal error.
    std::unique_ptr<udb_recordset> get_table(const std::wstring& name, int mode) override;
    // A workbook holds no queries: internal error.
    std::unique_ptr<udb_recordset> get_query(const std::wstring& name, const std::wstring& sql, int mode) override;
    bool test_query(const std::wstring& sql) override;
    // Whether the workbook holds a sheet of that name (letter case ignored as
    // the workbook ignores it; linked and system tables do not count).
    bool is_table_exist(const std::wstring& name) const override;

    // Closes the Database now; a failure raises dao_exception. Later calls
    // do nothing.
    void close();

private:
    void read_table_names();

    ole_com_ptr<DAODatabase> m_database;
    ole_com_ptr<DAOTableDefs> m_tabledefs;
};
