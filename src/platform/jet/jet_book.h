// The workbook the Excel driver keeps while sheets and rows are added: its
// sheets, their columns and their rows (streamed to a temporary file as they
// come), the shared strings, and the text code page of a BIFF5 workbook.
//
// A workbook is written out as a whole (render) and read back from the bytes
// of a workbook stream (load). Errors are DAO error numbers (jet_errors.h);
// 0 means success.
#pragma once

#include "platform/jet/jet_biff.h"
#include "platform/jet/jet_dao_types.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string_view>
#include <string>
#include <unordered_map>
#include <vector>

namespace jet {

// How a date value is shown: as its column's type says (a date and time,
// or a time: of day below 24 hours, elapsed beyond), or by the value (a
// date alone at midnight, else date and time).
enum class date_form : std::uint8_t { by_value, date_time, elapsed };

// One value handed to a row.
struct cell_value {
    enum kind_t : std::uint8_t { empty, number, boolean, date, text };
    kind_t kind = empty;
    double num = 0;  // number; for a date the OLE date number
    bool flag = false;
    date_form form = date_form::by_value;
    std::u16string str;
};

// The serial number of an OLE date in the workbook's 1900 date system and the
// format it is shown with; false when a sheet cannot hold the date.
//
// Excel counts 1900-02-29, a day that did not exist, so from 1900-03-01 on its
// serials equal the OLE date numbers, while 1900-01-01 to 1900-02-28 are one
// less (serial 1 is 1900-01-01). We write what Excel shows as the right day.
// The day before, 1899-12-31, has no serial; a value of the day 1899-12-30
// (whole OLE day number 0) is a time of day and is written as one.
enum class date_style : std::uint8_t { date = 0, time = 1, datetime = 2, duration = 3 };
bool excel_serial(double ole_date, double& serial, date_style& style);
// The same for a value shown in the given form. An elapsed time counts days
// from 1899-12-30 00:00 (the OLE date number itself) and shows as a time of
// day below one day, as hours beyond ([h]:mm:ss); a negative one cannot be
// shown.
bool excel_serial(double ole_date, date_form form, double& serial, date_style& style);

// Where one run of a sheet's rows lies in the row file.
struct extent {
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
};

// An unnamed temporary file in $TMPDIR (else /tmp), gone with the process
// however it ends; null when none can be made.
std::FILE* temporary_file();

// One temporary file per workbook holding the rows of all its sheets in the
// order they were added (deleted on close). A sheet knows its rows as a list
// of extents, usually a single one: rows added to one sheet after another
// are contiguous.
//
// Rows are gathered in a block in memory and written a block at a time (one
// system call per block, not per row). A row counts once it is in the block;
// a block that cannot be written whole stays in memory, the part that did
// reach the file recorded, and the row being added is refused (false), as on
// a full disk: the block never grows beyond one block and one row, and no row
// that was accepted is lost. Reading writes the block out first.
class row_store {
public:
    static constexpr std::size_t block_size = 16 * 1024;

    row_store();
    bool ok() const { return file_ != nullptr; }
    bool append(std::vector<extent>& extents, std::string_view row_bytes);
    // Writes the rows still in memory; false when they cannot all be.
    bool flush();

    // Reads the rows of one sheet in order.
    class reader {
    public:
        reader(row_store& store, const std::vector<extent>& extents) : store_(store), extents_(extents) {}
        // The next row; false at the end or on an error (then failed()).
        bool next(std::string& row_bytes);
        bool failed() const { return failed_; }

    private:
        bool read_at(std::uint64_t offset, void* out, std::size_t n);

        row_store& store_;
        const std::vector<extent>& extents_;
        std::size_t index_ = 0;
        std::uint64_t done_ = 0;  // bytes read of the current extent
        bool failed_ = false;
        // A window of the file read ahead, at buffer_offset_.
        std::vector<char> buffer_;
        std::uint64_t buffer_offset_ = 0;
    };

private:
    struct closer {
        void operator()(std::FILE* f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, closer> file_;
    std::uint64_t end_ = 0;      // rows accepted, in bytes: file and block
    std::uint64_t written_ = 0;  // bytes that reached the file
    std::string block_;          // bytes [written_, end_), not yet in the file
};

struct column_def {
    std::u16string name;
    std::int16_t dao_type = dbText;
    std::int32_t size = 255;
};

struct sheet {
    std::u16string name;
    std::vector<column_def> columns;
    std::uint32_t rows = 0;  // header included
    std::vector<std::uint16_t> width_chars;
    std::vector<extent> extents;  // its rows in the workbook's row file
};

// A DAO type for a sheet column read back from a file, from its values.
std::int16_t guess_dao_type(std::span<const cell_value::kind_t> kinds);

class workbook {
public:
    explicit workbook(biff_version v);
    biff_version version() const { return version_; }

    // Set when a sheet or row was added since the workbook was last written.
    bool modified = false;

    std::size_t sheet_count() const { return sheets_.size(); }
    sheet& sheet_at(std::size_t i) { return *sheets_[i]; }
    // Index of the sheet of that name (letter case ignored), or -1.
    long find_sheet(std::u16string_view name) const;

    // A new sheet whose row 0 holds the column names. Error numbers: 3010
    // (exists), 3125 (bad name), 3190 (too many columns), 3191 (column name
    // twice), 3264 (no columns), 3026 (temporary file).
    int add_sheet(std::u16string_view name, std::vector<column_def> columns);

    // One row after the last. `values` are in column order, one per column.
    // Errors: 3434 (sheet full), 3047 (text too long for a cell), 3349 (date
    // out of range), 3026 (temporary file).
    int append_row(sheet& sh, std::span<const cell_value> values);

    // Checks a value alone, as it is assigned to a field (same errors).
    int check_value(const cell_value& v) const;

    // Code page of BIFF5 text (and of the property sets in both formats).
    std::uint16_t code_page() const;

    // Writes the whole workbook stream; false with a DAO error number when a
    // temporary file cannot be read or written.
    class sink {
    public:
        virtual ~sink() = default;
        virtual bool write(const void* data, std::size_t n) = 0;
    };
    int render(sink& out);

    // Rebuilds a workbook from the bytes of its workbook stream; 3274 when
    // they are not a workbook this driver can continue.
    static int load(std::span<const std::uint8_t> stream, biff_version v, std::unique_ptr<workbook>& out);

private:
    int check_text(std::u16string_view s) const;
    void note_text(std::u16string_view s, bool name);
    std::uint32_t intern(std::u16string_view s);
    int store_row(sheet& sh, std::span<const cell_value> values);
    int render_cells(sheet& sh, sheet_layout& layout, std::FILE* area);

    biff_version version_;
    row_store rows_;
    std::vector<std::unique_ptr<sheet>> sheets_;

    // BIFF8 shared strings.
    string_pool sst_;
    std::uint32_t sst_refs_ = 0;

    // Code pages (bits of the candidate list) that can hold every sheet
    // name seen so far, and per code page the characters of all texts it
    // lacks.
    std::uint16_t name_mask_;
    std::array<std::uint64_t, 10> misses_{};
    mutable std::unordered_map<char16_t, std::uint16_t> char_masks_;
    std::uint16_t char_mask(char16_t c) const;
    std::uint16_t mask_of(std::u16string_view s) const;
};

// Encodes UTF-16 text in a Windows code page; characters it lacks become '?'.
std::string encode_code_page(std::u16string_view s, std::uint16_t code_page);
std::u16string decode_code_page(std::string_view s, std::uint16_t code_page);

}  // namespace jet
