// xls_converter: the Excel destination of a conversion. Every selected table
// and query becomes one sheet of the destination workbook: a valid sheet
// name, the column list, the rows adapted to what a sheet holds, errors per
// record and per item through the error handler. After the last item the
// workbook engine of the chosen format patches the formatting, and the new
// workbook replaces the old one.
//
// The destination is written safely (safe_destination.h): the run holds its lock,
// writes every workbook to a staging file beside its final name and puts the
// files in place only when the last item is done. A run that stops early
// leaves the old workbook and its companions as they were.
//
// Full sheets. A sheet holds the format's rows (16 384 in Excel 5.0, 65 536
// in Excel 2000, the header row included). With split data on, an item that
// no longer fits goes on in the next companion workbook (report(1).xls,
// report(2).xls, ...) in a sheet of the same name with its header row again,
// so no row is lost. With split data off, the first row that does not fit is
// reported once, with the record's context, and the item ends there: the
// rest of the table is not read.
//
// The writer writes lazily; every workbook is complete on disk before the
// patcher opens it and when do_convert returns, whichever way it leaves.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "base/exceptions.h"
#include "convert/safe_destination.h"
#include "convert/settings_table.h"
#include "convert/sheet_writer.h"
#include "convert/table_selection.h"
#include "xls/format_engine.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

class udb_database;
class udb_recordset;
class udb_record;
class udb_schema;
class xls_tn_validator;

class xls_converter : public udb_converter {
public:
    // A sheet holds at most this many columns.
    static constexpr std::size_t max_columns = 256;
    static constexpr const char* columns_cut_message = "Table will be truncated up to 256 columns.";
    // An Excel 2007 sheet holds more.
    static constexpr std::size_t max_columns_2007 = 16384;
    static constexpr const char* columns_cut_message_2007 = "Table will be truncated up to 16384 columns.";
    static constexpr const char16_t* profile_section = excel_section;
    static constexpr const char* nothing_converted_message =
        "There is nothing to convert: no table or query could be written to a sheet. "
        "The old workbook is left as it was.";

    // Creates the sheet writer and the workbook engines of the
    // process-wide list.
    xls_converter();
    ~xls_converter() override;

    bool load_profile(const udb_profile& profile) override;
    bool store_profile(udb_profile& profile) const override;

    // The whole conversion into the destination workbook. Needs the error
    // handler; the number of selected tables is set by the caller.
    void do_convert(udb_database& source);
    // One item into one sheet; source is read from its first record.
    void convert_table(udb_recordset& source, const std::u16string& sheet, const udb_schema& columns);
    // Deletes the destination and, with split data on, its companions
    // (1), (2), ... up to the first number that does not exist. For a front
    // end whose user asked for the old workbook to go at once; the run
    // itself never deletes before its new workbook is complete.
    void clean_if_exists();
    // Patches the workbooks this run wrote (still beside their final
    // names); does nothing when no table was selected.
    void do_patch();

    // Takes the destination's lock for the rest of the run (the agent does
    // so before it connects); do_convert takes it itself otherwise. A
    // level-1 tk_exception when another run holds it or the folder cannot
    // be written.
    void lock_destination();
    void release_destination() noexcept;

    // The sheet's columns for a source: at most 256 of them; dates become
    // text with dates to strings, binaries always.
    std::unique_ptr<udb_schema> make_columns(const udb_recordset& source);
    // The destination with "(n)" after its base name; n = 0 is the
    // destination itself.
    std::u16string companion_path(int n) const;
    // The workbooks the last run put in place (the destination, then its
    // companions); empty when it put none there.
    const std::vector<std::u16string>& written_files() const noexcept { return m_written_files; }

    // Settings.
    int format_version() const noexcept { return m_format_version; }
    void set_format_version(int version) noexcept { m_format_version = version; }
    bool split_data() const noexcept { return m_split_data; }
    void set_split_data(bool on) noexcept { m_split_data = on; }
    bool wrap_text() const noexcept { return m_wrap_text; }
    // Also sets the wrap flag of both workbook engines (the patcher's).
    void set_wrap_text(bool on) noexcept;
    bool dates_to_strings() const noexcept { return m_dates_to_strings; }
    void set_dates_to_strings(bool on) noexcept { m_dates_to_strings = on; }
    // The console agent's lines on standard output and error ("Converting
    // table ...", "Table ... not exists"); off for the wizard.
    bool console_output() const noexcept { return m_console; }
    void set_console_output(bool on) noexcept { m_console = on; }

    // The run's workbooks.
    sheet_writer& writer() noexcept { return m_writer; }

    // The process-wide list of workbook engines, by format version; valid
    // while an xls_converter exists. Another version is a level-1 error.
    static xls_engine& get_engine(int version);

protected:
    // Asked when a source has more columns than a sheet holds, with the
    // message naming the columns left out: true goes on with the first 256,
    // false ends the conversion. This one reports the message through the
    // error handler as an error of the item (the wizard's handler asks
    // Continue or Abort, the agent's prints it) and goes on.
    virtual bool confirm_column_cut(const std::string& message);
    // Hands an error of the current item to the error handler with the
    // given context (nothing without a handler).
    void report_item_error(const tk_exception& error, const std::u16string& context);
    // Gives one staged workbook its header and cell formats (the engine's
    // patcher); false when it could not be formatted. Tests replace it to
    // see a failed format reported.
    virtual bool format_workbook(const std::u16string& path);

public:
    // Per column of one item: what the sheet could not take as it was.
    struct value_notes;

private:
    class item_sheet;
    enum class row_result { appended, skipped, item_ends };

    row_result append_row(item_sheet& out, udb_record& row, int record);
    // Between records and between items: a stop asked for (from another
    // thread) ends the run here.
    void stop_point() const;

    void convert_item(udb_database& source, const std::u16string& name, const std::u16string& sql,
                      xls_tn_validator& validator);
    // Reports an error of one record, then lets the caller go on.
    void report_record_error(const tk_exception& error, int record);
    // Reports, once per column, what the sheet could not take as it was.
    void report_value_notes(const value_notes& notes, const udb_schema& columns, std::size_t text_limit);
    // Excel 5.0: reports, once per item, the characters the workbook's code
    // page lacks (known once every item is written).
    void report_code_page();
    struct code_page_notes;
    void flush_workbooks(bool report);
    std::u16string part_path(int part);
    // Forgets and removes what this run wrote (it did not finish).
    void discard_written() noexcept;

    int m_format_version = xls_ver_80;
    // The source database's name: the title of an Excel 2007 workbook.
    std::u16string m_title;
    bool m_split_data = false;
    bool m_wrap_text = false;
    bool m_dates_to_strings = false;
    bool m_console = false;
    sheet_writer m_writer;
    // Workbooks of this conversion (staging paths) that may still be only in
    // the writer's memory: they exist although no file is on disk yet.
    std::set<std::u16string> m_written;
    std::unique_ptr<xls_destination> m_dest;
    std::vector<std::u16string> m_written_files;
    // Sheets this run made, in every workbook it wrote.
    std::size_t m_sheets_made = 0;
    // Excel 5.0 only: the workbooks written and the items of their sheets.
    std::unique_ptr<code_page_notes> m_code_pages;
};
