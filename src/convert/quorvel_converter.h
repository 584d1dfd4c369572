// The product converter: the Excel destination (xls_converter and the layers
// below it) joined with the MySQL source (mysql_converter_impl), one instance
// per process. It adds the wizard's stored settings, BLOB to text, open on
// exit, the run, the table listing and the query test.
//
// The two front ends differ in a few fixed ways, chosen at construction:
// the agent starts from fixed defaults (no format version chosen yet), never
// touches the settings file, fills an empty table list with every table of
// the database and writes its progress to the console; the wizard loads its
// settings from the settings file (settings_file.h), stores them again when
// the converter goes, and reports through its dialogs.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/singleton.h"
#include "convert/mysql_converter.h"
#include "convert/xls_converter.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

enum class quorvel_front_end { agent, wizard };

class quorvel_converter : public xls_converter, public mysql_converter_impl, public tk_singleton<quorvel_converter> {
public:
    // The agent's format version before an option or a profile sets one.
    static constexpr int no_format_version = -1;
    // How long the server waits for the wizard to read on after a dialog.
    static constexpr unsigned wizard_pause_seconds = 3600;

    explicit quorvel_converter(quorvel_front_end front_end);
    ~quorvel_converter() override;

    // One conversion with the current settings. Nothing leaves it: when it
    // returns, finished() is true and every error has been reported.
    void operator()() override;
    // Whether the last run reached its end (every item was visited and the
    // workbook put in place); false when it could not start or stopped
    // early. Item errors of a completed run are the error handler's count.
    bool completed() const noexcept { return m_completed; }
    // Whether the source database accepts the query; any failure is false.
    bool test_query(const std::u16string& query) override;
    // Why the source database would not convert the query, for the user:
    // the server's own message for a statement it refuses, or that the
    // statement returns no result set or has parameters. Empty when it is
    // accepted. Raises a toolkit exception when the server cannot be asked
    // (the connection), which is no verdict on the query.
    std::string query_problem(const std::u16string& query);
    // The rows of each of these tables of the source database (a table that
    // cannot be counted is left out); the connection's failure raises.
    std::vector<std::pair<std::u16string, std::int64_t>> count_rows(const std::vector<std::u16string>& tables);
    // Every table of the source database, in the server's order.
    void get_all_tables(std::vector<std::u16string>& list);

    // The wizard's settings in the settings file: loaded (store false) or
    // stored. On load a new user's defaults come first, then what the file
    // holds; a file that cannot be read is said on standard error and gives
    // the defaults. False when there is no settings file to use (nothing is
    // changed then), when it cannot be read or written, or when a value is
    // missing or not of its kind on load.
    bool serialize(bool store);

    bool load_profile(const udb_profile& profile) override;
    bool store_profile(udb_profile& profile) const override;

    bool blob_to_text() const noexcept { return m_blob_to_text; }
    void set_blob_to_text(bool on) noexcept { m_blob_to_text = on; }
    bool open_on_exit() const noexcept { return m_open_on_exit; }
    void set_open_on_exit(bool on) noexcept { m_open_on_exit = on; }
    quorvel_front_end front_end() const noexcept { return m_front_end; }

    // The wizard's progress timer, started when a run begins.
    void set_timer_starter(std::function<void()> start) { m_start_timer = std::move(start); }

protected:
    // A failure that is not a toolkit exception, caught by the run: the
    // agent traces it and prints it on standard error unless silent; the
    // wizard overrides this with its message box.
    virtual void report_foreign_error(const std::string& text);

private:
    struct stored_setting;
    // The settings serialize keeps, each once, with its conversion (the
    // names and defaults are in settings_table.h).
    static const std::vector<stored_setting>& stored_settings();

    void run_conversion();
    void report_toolkit_error(const tk_exception& error);

    const quorvel_front_end m_front_end;
    bool m_blob_to_text = false;
    bool m_open_on_exit = false;
    bool m_completed = false;
    std::function<void()> m_start_timer;
};
