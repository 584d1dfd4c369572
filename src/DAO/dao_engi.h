// The DAO engine holder and the exception that carries DAO's errors.
//
// One dao_engine exists at a time (tk_singleton); it owns the DBEngine of the
// loaded DAO version and opens workbooks as dao_databases. The Excel driver
// writes lazily: a workbook reaches the disk complete only when the engine is
// flushed, so whoever hands the file to anything else (the patcher, another
// open) calls flush() first.
#pragma once

#include "OLE/ole_ptr.h"
#include "TK/tk_except.h"
#include "TK/tk_singl.h"
#include "platform/jet/jet_dao.h"

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class dao_database;

// A DAO call failed: level 0, DAO's description as message, code 0x10000 |
// (number & 0xFFFF).
class dao_exception : public tk_exception {
public:
    dao_exception(std::string description, long number);

    long number() const noexcept { return m_number; }

    // Raises the first pending error of the engine's Errors collection as a
    // dao_exception; when that error cannot be read, a level-1 "Unknown
    // exception" instead.
    [[noreturn]] static void raise();
    // raise() when hr is a failure.
    static void check(HRESULT hr)
    {
        if (FAILED(hr))
            raise();
    }

private:
    long m_number;
};

// Mode bits of a workbook opened through the engine.
constexpr int dao_mode_read_only = 0x01;
constexpr int dao_mode_exclusive = 0x10;
constexpr int dao_mode_reuse = 0x08;
constexpr int dao_mode_not_access = 0x20;
constexpr int dao_mode_new = 0x72;

// DAO versions of the version table; dao_version_none: nothing loaded.
constexpr int dao_version_36 = 0;
constexpr int dao_version_35 = 1;
constexpr int dao_version_30 = 2;
constexpr int dao_version_12 = 3;
constexpr int dao_version_none = 4;

class dao_engine : public tk_singleton<dao_engine> {
public:
    // com_initialized: the caller has initialised COM on this thread, so the
    // engine neither initialises nor releases it.
    explicit dao_engine(bool com_initialized);
    ~dao_engine();
    dao_engine(const dao_engine&) = delete;
    dao_engine& operator=(const dao_engine&) = delete;

    // Loads the DAO engine of one version (dao_version_*), releasing the one
    // loaded before. false when that version is not installed. A key not in
    // the version table is an internal error.
    bool set_version_if(int key);
    // Releases the DBEngine; the version becomes dao_version_none. Pending
    // workbook writes are flushed first (a failure there is only traced:
    // call flush() to hear about it).
    void uninitialize() noexcept;

    // An existing workbook; mode bit 0x10 opens it exclusively, 0x01
    // read-only. The database gets mode | 0x20.
    std::unique_ptr<dao_database> open_dao_src(const std::wstring& path, const std::wstring& connect, int mode);
    // A workbook that does not exist yet: the driver creates the file with
    // its first sheet. The database gets mode 0x72.
    std::unique_ptr<dao_database> create_dao_src(const std::wstring& path, const std::wstring& connect);

    // Writes every workbook with pending changes to its file; a failure (a
    // full disk, a folder gone) raises dao_exception.
    void flush();
    // Writes the one workbook at path and lets it go once no database uses
    // it; a failure raises dao_exception.
    void flush(const std::wstring& path);
    // Forgets the pending workbook at path without writing it (a conversion
    // that did not finish).
    static void discard(const std::wstring& path) noexcept;
    // An Excel 5.0 workbook as it was last written at path: the code page
    // it declares and, per sheet (by name), how many characters of its
    // texts that code page lacks. False when none was written there.
    struct code_page_losses {
        unsigned code_page = 0;
        std::vector<std::pair<std::wstring, std::uint64_t>> sheets;
    };
    static bool written_code_page(const std::wstring& path, code_page_losses& out);

    int version() const noexcept { return m_version; }
    // The loaded DBEngine; none loaded is an internal error.
    DAODBEngine& get() const;
    DAODBEngine* get_if_any() const noexcept { return m_engine.get(); }

private:
    std::unique_ptr<dao_database> open(const std::wstring& path, const std::wstring& connect, bool exclusive,
                                       bool read_only, int db_mode);

    ole_com_ptr<DAODBEngine> m_engine;
    int m_version = dao_version_none;
    bool m_com_initialized;
};

// By-value VARIANT arguments of the DAO calls.
VARIANT dao_arg_long(long value) noexcept;
VARIANT dao_arg_short(short value) noexcept;
VARIANT dao_arg_bool(bool value) noexcept;
VARIANT dao_arg_missing() noexcept;
