// Implements xls_converter.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/xls_converter.h"

#include "base/file_names.h"
#include "base/run_files.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/error_handler.h"
#include "convert/sheet_name_rules.h"
#include "model/database.h"
#include "model/dates.h"
#include "model/name_rules.h"
#include "model/profile.h"
#include "xls/errors.h"
#include "xls/xlsx_writer.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <new>
#include <optional>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <unistd.h>

namespace {

constexpr const char16_t* key_format_version = setting(setting_id::format_version).key;
constexpr const char16_t* key_split_data = setting(setting_id::split_data).key;
constexpr const char16_t* key_wrap_text = setting(setting_id::wrap_text).key;
constexpr const char16_t* key_dates_to_strings = setting(setting_id::dates_to_strings).key;

constexpr const char16_t* binary_text = u"<Binary Field>";
// The longest text a cell holds, in UTF-16 units.
constexpr std::size_t text_limit_50 = 255;
constexpr std::size_t text_limit_80 = 32767;
// Kind details of date columns.
constexpr std::int32_t detail_date_time = 1;
constexpr std::int32_t detail_date = 2;
constexpr std::int32_t detail_time = 3;
// A row the writer could not keep (xls::err::disk_full): its temporary file
// is full or cannot be written. Every later row would fail alike.
constexpr const char* temp_full_message =
    "Not enough space for the temporary row file (in TMPDIR, else /tmp): the conversion stops. "
    "Set TMPDIR to a folder with more space.";
// Why no temporary row file could be made or written: a TMPDIR that names
// no folder is said as such, not as a full disk.
std::string temp_file_message()
{
    const char* folder = std::getenv("TMPDIR");
    if (folder != nullptr && *folder != '\0') {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error))
            return "The folder for the temporary row file, TMPDIR=" + tk_printable(std::string(folder)) +
                   ", does not exist: the conversion stops. Set TMPDIR to an existing folder.";
        if (::access(folder, W_OK | X_OK) != 0)
            return "The folder for the temporary row file, TMPDIR=" + tk_printable(std::string(folder)) +
                   ", cannot be written: the conversion stops. Set TMPDIR to a folder you may write.";
    }
    return temp_full_message;
}

constexpr const char* out_of_memory_message =
    "Not enough memory to convert this item: the rows before the one that did not fit are in its sheet, the "
    "rest is not converted.";
constexpr const char* format_failed_message =
    "The header row of the workbook could not be formatted: its cells are all written, in the default format.";

// The engines of the formats, by format version.
std::array<std::unique_ptr<xls_engine>, xls_ver_count>& engines()
{
    static std::array<std::unique_ptr<xls_engine>, xls_ver_count> list;
    return list;
}

void load_flag(const udb_profile& profile, const char16_t* key, bool& flag)
{
    const std::u16string value = profile.get(xls_converter::profile_section, key);
    if (!value.empty())
        flag = value == u"1";
}

// Line ends as a cell shows them (a lone line feed) and the text cut to what
// the format takes (in UTF-16 units), never inside a surrogate pair; cut
// tells whether it was. Nothing when the text is fit as it is, the common
// case: it then stays where it is, uncopied.
std::optional<std::u16string> adapt_text(std::u16string_view text, std::size_t limit, bool& cut)
{
    cut = false;
    if (text.size() <= limit && text.find(u'\r') == std::u16string_view::npos)
        return std::nullopt;
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t in = 0; in < text.size(); ++in) {
        char16_t c = text[in];
        if (c == u'\r') {
            if (in + 1 < text.size() && text[in + 1] == u'\n')
                ++in;
            c = u'\n';
        }
        out.push_back(c);
    }
    if (out.size() > limit) {
        cut = true;
        std::size_t n = limit;
        const auto high = [](char16_t c) { return c >= 0xD800 && c <= 0xDBFF; };
        const auto low = [](char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; };
        if (n > 0 && high(out[n - 1]) && low(out[n]))
            --n;
        out.resize(n);
    }
    return out;
}

// A TIME beyond a day, "[-]H:MM:SS[.ffffff]" as the server writes it, as
// the date value that many days after 1899-12-30 00:00 (a time column shows
// it as the hours elapsed), its fraction to the microsecond; false for a
// negative one (a sheet shows no negative time) and for any other text.
std::optional<ole_variant> duration_value(const std::u16string& wide)
{
    unsigned long hours = 0;
    unsigned minutes = 0;
    unsigned seconds = 0;
    int used = 0;
    if (wide.empty() || wide[0] < u'0' || wide[0] > u'9' ||
        std::any_of(wide.begin(), wide.end(), [](char16_t c) { return c == 0 || c >= 0x80; }))
        return std::nullopt;
    const std::string text(wide.begin(), wide.end()); // ASCII, checked above
    if (std::sscanf(text.c_str(), "%lu:%2u:%2u%n", &hours, &minutes, &seconds, &used) != 3 || minutes > 59 ||
        seconds > 59)
        return std::nullopt;
    const std::string_view rest = std::string_view(text).substr(static_cast<std::size_t>(used));
    if (!rest.empty() && (rest[0] != '.' || rest.find_first_not_of("0123456789", 1) != std::string_view::npos))
        return std::nullopt;
    unsigned us = 0;
    for (std::size_t i = 1; i <= 6; ++i)
        us = us * 10 + (i < rest.size() ? static_cast<unsigned>(rest[i] - '0') : 0u);
    const double days = (static_cast<double>(hours) * 3600 + minutes * 60 + seconds) / 86400;
    ole_datetime elapsed{};
    if (!ole_date_of_serial(days, elapsed))
        return std::nullopt;
    elapsed.microsecond = us;
    return ole_variant(elapsed);
}

// A calendar day the sheet's date system cannot hold (it starts on
// 1900-01-01); times of day carry no day and are always held.
bool before_first_day(const ole_variant& value)
{
    const ole_datetime d = value.get_date();
    const bool time_only = d.year == 0 && d.month == 0 && d.day == 0;
    return !time_only && d.year < 1900;
}

bool is_binary_kind(VARTYPE kind) { return kind == VT_BLOB || kind == VT_BLOB_OBJECT || kind == VT_UI1_ARRAY; }

// The server's zero date, with or without a time: no date.
bool is_zero_date_text(std::u16string_view text)
{
    return !text.empty() && text.substr(0, 10) == u"0000-00-00" &&
           text.find_first_not_of(u"0-: .") == std::u16string_view::npos;
}

// The digits of a second's fraction a date column was declared with: the
// server's display size counts them beyond "YYYY-MM-DD hh:mm:ss" (19) or a
// TIME's "-hhh:mm:ss" (10), and the point.
std::int32_t fraction_digits(std::int32_t detail, std::int32_t size)
{
    const std::int32_t plain = detail == detail_time ? 10 : 19;
    return size > plain + 1 ? std::min<std::int32_t>(size - plain - 1, 6) : 0;
}

// A date value as the server prints it for its column: DATE as
// "YYYY-MM-DD", DATETIME and TIMESTAMP with the time always (midnight
// too), TIME as the time alone; a column declared with fractional seconds
// (its display size tells how many digits) with that many.
std::u16string server_date_text(const ole_variant& value, std::int32_t detail, std::int32_t size)
{
    const ole_datetime d = value.get_date();
    char buf[64];
    int n = 0;
    if (detail != detail_time)
        n = std::snprintf(buf, std::size(buf), "%04u-%02u-%02u", unsigned{d.year}, unsigned{d.month}, unsigned{d.day});
    if (detail != detail_date)
        n += std::snprintf(buf + n, std::size(buf) - static_cast<std::size_t>(n), "%s%02u:%02u:%02u",
                           detail == detail_time ? "" : " ", unsigned{d.hour}, unsigned{d.minute}, unsigned{d.second});
    const std::int32_t digits = detail == detail_date ? 0 : fraction_digits(detail, size);
    if (digits > 0) {
        char us[8];
        std::snprintf(us, std::size(us), "%06u", value.get_date_microseconds() % 1000000);
        buf[n++] = '.';
        std::memcpy(buf + n, us, static_cast<std::size_t>(digits));
        n += digits;
    }
    return std::u16string(buf, buf + n);
}

// The number format a column's cells show in: a DECIMAL its scale (12.50,
// 0.00), an integer its digits (never an exponent), with leading zeros to
// its ZEROFILL width, a date and time or a TIME declared with fractions of
// a second its milliseconds. Empty: the writer's own (whole seconds).
std::string column_format(const udb_schema_field& column, VARTYPE kind)
{
    const std::int32_t detail = column.get_type_detail();
    switch (kind) {
    case VT_DECIMAL: {
        // A cell's format shows at most 30 decimals.
        const std::size_t scale = static_cast<std::size_t>(std::min(detail & 0xFF, 30));
        return scale == 0 ? "0" : "0." + std::string(scale, '0');
    }
    case VT_I1:
    case VT_UI1:
    case VT_I2:
    case VT_UI2:
    case VT_I4:
    case VT_UI4:
    case VT_I8:
    case VT_UI8: {
        const std::size_t width = static_cast<std::size_t>((detail >> 8) & 0xFF);
        return width > 1 ? std::string(width, '0') : "0";
    }
    case VT_DATE: {
        const std::int32_t digits = fraction_digits(detail, column.get_size());
        if (digits == 0 || detail == detail_date)
            return {};
        const std::string fraction = "." + std::string(static_cast<std::size_t>(std::min(digits, 3)), '0');
        return (detail == detail_time ? std::string("[h]:mm:ss") : std::string(R"(yyyy\-mm\-dd\ hh:mm:ss)")) + fraction;
    }
    default:
        return {};
    }
}

// A double holds every integer up to 2^53 exactly, and not all beyond.
constexpr std::uint64_t exact_integer_limit = std::uint64_t{1} << 53;

// The digits of a 64-bit integer a double cannot hold; nothing for one it can.
std::optional<std::u16string> inexact_integer_text(const ole_variant& value)
{
    if (value.get_vt() == VT_UI8 && value.get_ui8() > exact_integer_limit)
        return tk_to_u16string(value.get_ui8());
    if (value.get_vt() == VT_I8) {
        const std::int64_t v = value.get_i8();
        const std::uint64_t magnitude =
            v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        if (magnitude > exact_integer_limit)
            return tk_to_u16string(v);
    }
    return std::nullopt;
}

// Whether a decimal has more significant digits than the 15 a cell's
// number shows.
bool decimal_beyond_cell(const ole_decimal& d)
{
    ole_u128 m = d.mantissa;
    if (m == 0)
        return false;
    while (m % 10 == 0)
        m /= 10;
    int digits = 0;
    for (; m != 0; m /= 10)
        ++digits;
    return digits > 15;
}

// A query may name two columns alike (a join of two "id"s); a sheet's
// columns need names of their own, so a repeated name gets "_2", "_3", ...
// The names taken are kept by their letter-case-free keys: an Excel 2007
// sheet's 16 384 columns, compared name against name, took half a minute.
std::u16string unique_column_name(const std::u16string& name, std::unordered_set<std::u16string>& taken)
{
    std::u16string candidate = name;
    for (int n = 2; !taken.insert(tk_nocase_key(candidate)).second; ++n)
        candidate = name + u"_" + tk_to_u16string(n);
    return candidate;
}

bool file_exists(const std::u16string& path) { return tk_is_file_exist(path.c_str(), tk_file_exists); }

// Deletes a file; failures do not matter to the callers.
void remove_file(const std::u16string& path)
{
    std::error_code ec;
    std::filesystem::remove(std::filesystem::path(tk_u16_to_ansi(path)), ec);
    if (ec)
        tk_trace(1, "Failed to delete a file: %s", ec.message().c_str());
}

} // namespace

// Excel 5.0: the workbooks written (path and part) and the item of each
// sheet name, to say per file and item what its code page could not keep,
// as the writer counted it when it wrote the file.
struct xls_converter::code_page_notes {
    std::vector<std::pair<std::u16string, int>> files;
    std::vector<std::pair<std::u16string, std::u16string>> items; // sheet, item
};

// What the sheet could not take of an item's values as they were, per
// column; reported once when the item ends.
struct xls_converter::value_notes {
    explicit value_notes(std::size_t columns)
        : cut(columns), early(columns), big(columns), rounded(columns), negative(columns)
    {
    }
    std::vector<std::size_t> cut; // texts cut to the cell's limit
    std::vector<std::size_t> early; // dates before the sheet's first day, as text
    std::vector<std::size_t> big; // integers a double cannot hold, as text
    std::vector<std::size_t> rounded; // decimals of more digits than a cell's number keeps
    std::vector<std::size_t> negative; // negative durations, as text
};

// ---------------------------------------------------------------- sheet writer

// The sheet an item is written to: the workbook (the destination, or a
// companion once a sheet is full) and the sheet's rows.
class xls_converter::item_sheet {
public:
    item_sheet(xls_converter& owner, const std::u16string& sheet, const udb_schema& columns)
        : m_owner(owner), m_sheet(sheet), m_columns(columns),
          m_capacity(xls_converter::get_engine(owner.format_version()).last_row())
    {
    }
    ~item_sheet() { release(); }
    item_sheet(const item_sheet&) = delete;
    item_sheet& operator=(const item_sheet&) = delete;

    // Opens workbook number part (0 the destination) and the sheet in it.
    void open(int part)
    {
        release();
        const std::u16string path = m_owner.part_path(part);
        std::shared_ptr<xls::workbook> book =
            m_owner.m_writer.open(path, xls_converter::get_engine(m_owner.format_version()).format());
        m_owner.m_written.insert(path);
        book->title = m_owner.m_title;
        book->wrap_text = m_owner.wrap_text();
        if (m_owner.m_code_pages) {
            auto& files = m_owner.m_code_pages->files;
            if (std::find(files.begin(), files.end(), std::make_pair(path, part)) == files.end())
                files.emplace_back(path, part);
        }
        // Every item has a sheet of its own: rows of another item's sheet
        // under its header would be lost among them, so a name the workbook
        // already holds (letter case aside) ends the item, loudly.
        if (book->find_sheet(m_sheet) >= 0)
            throw tk_exception("The workbook already holds a sheet named '" + tk_printable(tk_u16_to_ansi(m_sheet)) +
                                   "': the item is not written into it.",
                               tk_level_item);
        try {
            m_rows = m_owner.m_writer.add_sheet(std::move(book), m_sheet, m_columns);
        } catch (const sheet_error& e) {
            // No temporary row file: no later sheet would get one either.
            if (e.number() == xls::err::disk_full)
                throw tk_exception(temp_file_message(), tk_level_fatal);
            throw;
        }
        m_part = part;
        ++m_owner.m_sheets_made;
    }

    // The same sheet in the next companion workbook.
    void next_part()
    {
        close();
        // A full companion is finished: it is written on a thread of its
        // own while the next one fills, and leaves memory once written, so
        // a long table costs no more than two workbooks at a time. What the
        // write meets is reported by the next flush, in the same words. (A
        // later item that needs it again reads it back.)
        try {
            m_owner.m_writer.flush(m_owner.part_path(m_part));
        } catch (const tk_exception& e) {
            throw tk_exception(std::string("The workbook cannot be written: ") + e.message() +
                                   " The old workbook is left as it was.",
                               tk_level_fatal);
        }
        TK_WTRACE(2, u"Sheet '%s' is full, going on in companion #%d", m_sheet.c_str(), m_part + 1);
        open(m_part + 1);
    }

    // No row left for the next record.
    bool full() const { return m_rows->rows() >= m_capacity; }

    sheet_rows& rows() { return *m_rows; }
    std::int32_t capacity() const { return m_capacity; }

    // Closes the sheet (and lets its workbook go).
    void close()
    {
        if (m_rows)
            m_rows->close();
        m_rows.reset();
    }

    // Lets go of it without a report.
    void release() noexcept { m_rows.reset(); }

private:
    xls_converter& m_owner;
    const std::u16string& m_sheet;
    const udb_schema& m_columns;
    const std::int32_t m_capacity;
    int m_part = 0;
    std::unique_ptr<sheet_rows> m_rows;
};

// ---------------------------------------------------------------- converter

xls_converter::xls_converter()
{
    tk_trace(2, "xls_converter::ctor");
    auto& list = engines();
    TK_ASSERT(!list[xls_ver_50] && !list[xls_ver_80] && !list[xls_ver_2007]);
    list[xls_ver_50] = std::make_unique<xls_engine_50>();
    list[xls_ver_80] = std::make_unique<xls_engine_80>();
    list[xls_ver_2007] = std::make_unique<xls_engine_2007>();
}

xls_converter::~xls_converter()
{
    tk_trace(2, "xls_converter::dtor");
    // Whatever is still only in the writer's memory goes to disk before the
    // engines go; a failure here has nobody left to hear it but the trace.
    flush_workbooks(false);
    for (auto& engine : engines())
        engine.reset();
}

xls_engine& xls_converter::get_engine(int version)
{
    auto& list = engines();
    if (version < 0 || static_cast<std::size_t>(version) >= list.size())
        throw tk_exception("Unknown MS Excel format version.", tk_level_fatal);
    TK_ASSERT(list[static_cast<std::size_t>(version)] != nullptr);
    return *list[static_cast<std::size_t>(version)];
}

void xls_converter::set_wrap_text(bool on) noexcept
{
    m_wrap_text = on;
    for (auto& engine : engines())
        if (engine)
            engine->set_wrap_text(on);
}

bool xls_converter::load_profile(const udb_profile& profile)
{
    if (!udb_converter::load_profile(profile))
        return false;
    tk_trace(2, "xls_converter::load_profile");
    const std::u16string version = profile.get(profile_section, key_format_version);
    if (!version.empty())
        m_format_version = version == u"2" ? xls_ver_2007 : version == u"1" ? xls_ver_80 : xls_ver_50;
    load_flag(profile, key_split_data, m_split_data);
    bool wrap = m_wrap_text;
    load_flag(profile, key_wrap_text, wrap);
    set_wrap_text(wrap);
    load_flag(profile, key_dates_to_strings, m_dates_to_strings);
    return true;
}

bool xls_converter::store_profile(udb_profile& profile) const
{
    if (!udb_converter::store_profile(profile))
        return false;
    tk_trace(2, "xls_converter::store_profile");
    profile.set(profile_section, key_format_version,
                m_format_version == xls_ver_2007 ? u"2"
                : m_format_version == xls_ver_80 ? u"1"
                                                 : u"0");
    profile.set(profile_section, key_split_data, m_split_data ? u"1" : u"0");
    profile.set(profile_section, key_wrap_text, m_wrap_text ? u"1" : u"0");
    profile.set(profile_section, key_dates_to_strings, m_dates_to_strings ? u"1" : u"0");
    return true;
}

bool xls_converter::confirm_column_cut(const std::string& message)
{
    // Said through the handler as an error of the item: the wizard asks
    // Continue or Abort (Abort ends the conversion there), the agent prints
    // it and goes on.
    report_item_error(tk_exception(message, tk_level_item), current_item());
    return true;
}

void xls_converter::report_item_error(const tk_exception& error, const std::u16string& context)
{
    if (!error_handler::exists())
        return;
    error_handler::instance().set_context(context);
    error_handler::instance().handle(error, false);
}

std::u16string xls_converter::companion_path(int n) const { return xls_companion_path(destination(), n); }

std::u16string xls_converter::part_path(int part) { return m_dest ? m_dest->staging_path(part) : companion_path(part); }

void xls_converter::lock_destination()
{
    if (m_dest && m_dest->path() == destination())
        return;
    m_dest.reset();
    m_dest = std::make_unique<xls_destination>(destination(), m_writer);
}

void xls_converter::release_destination() noexcept
{
    discard_written();
    m_dest.reset();
}

void xls_converter::discard_written() noexcept
{
    for (const std::u16string& path : m_written)
        m_writer.discard(path);
    m_written.clear();
    if (m_dest)
        m_dest->discard();
}

void xls_converter::clean_if_exists()
{
    tk_trace(1, "xls_converter::clean_if_exists");
    if (file_exists(destination()))
        remove_file(destination());
    if (!m_split_data)
        return;
    for (int n = 1;; ++n) {
        const std::u16string path = companion_path(n);
        if (!file_exists(path))
            break;
        remove_file(path);
    }
}

void xls_converter::do_patch()
{
    tk_trace(2, "xls_converter::do_patch");
    // Every workbook written is patched, one of named queries alone too: its
    // header row is formatted like any other. (patch leaves a file that is
    // not there alone.)
    (void)get_engine(m_format_version);
    if (!m_dest)
        return;
    // The staged files are formatted before they take their names, so no
    // reader sees a workbook without its header format; one that cannot be
    // formatted still holds every cell, and the user is told.
    for (const std::u16string& path : m_dest->staged_files())
        if (!format_workbook(path))
            report_item_error(tk_exception(format_failed_message, tk_level_item), destination());
}

bool xls_converter::format_workbook(const std::u16string& path)
{
    return get_engine(m_format_version).patch(tk_u16_to_ansi(path));
}

void xls_converter::flush_workbooks(bool report)
{
    try {
        m_writer.flush();
    } catch (const tk_exception& e) {
        tk_trace(2, "Failed to write the workbooks: %s", e.what());
        if (!report || !error_handler::exists())
            return;
        error_handler::instance().set_context(destination());
        error_handler::instance().handle(e, false);
    }
}

void xls_converter::do_convert(udb_database& source)
{
    tk_trace(2, "xls_converter::do_convert");
    (void)get_engine(m_format_version);
    const bool own_lock = !m_dest || m_dest->path() != destination();
    lock_destination();
    m_written.clear();
    m_written_files.clear();
    m_title = source.get_name();

    // A run that does not reach its end leaves the old files as they were:
    // what it wrote is forgotten and removed, never put in place.
    struct run_guard {
        xls_converter& owner;
        bool own_lock;
        ~run_guard()
        {
            owner.discard_written();
            if (own_lock)
                owner.release_destination();
        }
    } guard{*this, own_lock};

    m_code_pages.reset();
    if (m_format_version == xls_ver_50)
        m_code_pages = std::make_unique<code_page_notes>();
    xls_tn_validator validator(table_list(), source.get_table_names());
    for (const std::u16string& name : table_list())
        selected_items().emplace(name, std::u16string());
    // Every item is counted, the queries too: the progress is of them all.
    set_tables_to_convert(static_cast<int>(selected_items().size()));
    m_sheets_made = 0;
    std::vector<std::u16string> tables;
    for (const auto& [name, sql] : selected_items())
        if (sql.empty())
            tables.push_back(name);
    source.plan_tables(tables);
    for (const auto& [name, sql] : selected_items()) {
        stop_point();
        convert_item(source, name, sql, validator);
    }
    stop_point();
    // A workbook without a sheet is no result: an older one must not be
    // replaced by it, nor be left looking like this run's.
    // What fails from here is the workbook's, not the last item's or
    // record's that reported something.
    if (error_handler::exists())
        error_handler::instance().clear_context();
    if (m_sheets_made == 0)
        throw tk_exception(nothing_converted_message, tk_level_fatal);

    {
        // Writing, patching and renaming are not cut short by a signal.
        const tk_run_files::hold_signals hold;
        // An Excel 2007 workbook is written row by row after the last item
        // (seconds for a few hundred thousand rows): the progress shows it.
        struct writing_stage {
            xls_converter& owner;
            explicit writing_stage(xls_converter& o) : owner(o)
            {
                if (owner.m_format_version != xls_ver_2007)
                    return;
                owner.set_writing(true, u"Writing the workbook");
                xlsx::set_save_progress([this](std::uint64_t done, std::uint64_t total) {
                    const auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
                    owner.set_records_in_item(static_cast<int>(std::min(total, limit)));
                    owner.set_current_record(static_cast<int>(std::min(done, limit)));
                });
            }
            ~writing_stage()
            {
                xlsx::set_save_progress(nullptr);
                owner.set_writing(false);
            }
            writing_stage(const writing_stage&) = delete;
            writing_stage& operator=(const writing_stage&) = delete;
        };
        std::optional<writing_stage> writing;
        writing.emplace(*this);
        try {
            m_writer.flush();
        } catch (const tk_exception& e) {
            throw tk_exception(std::string("The workbook cannot be written: ") + e.message() +
                                   " The old workbook is left as it was.",
                               tk_level_fatal);
        }
        writing.reset();
        m_written.clear();
        report_code_page();
        do_patch();
        // Asked to stop while writing: the old files stay, the new ones go
        // when the hold ends.
        if (tk_run_files::signal_pending())
            return;
        stop_point();
        try {
            m_dest->install(m_split_data);
            m_written_files = m_dest->installed();
        } catch (const tk_exception& e) {
            // Some workbooks of the set are new: the run did put a result
            // in place, and reports which part of it is missing.
            m_written_files = m_dest->installed();
            if (e.level() != tk_level_item)
                throw;
            report_item_error(e, destination());
        }
    }
    set_finished(true);
}

void xls_converter::stop_point() const
{
    // The run ends as after Abort: the guard of do_convert removes what it
    // wrote, the old files stay.
    if (stop_requested())
        throw tk_final_exception();
}

void xls_converter::convert_item(udb_database& source, const std::u16string& name, const std::u16string& sql,
                                 xls_tn_validator& validator)
{
    set_current_item(name);
    const bool acceptable = validator.is_acceptable(name);
    const std::u16string sheet = acceptable ? name : validator.get_safe_name(name);
    try {
        if (sql.empty() && !source.is_table_exist(name)) {
            // A table that went away since it was selected: a line for the
            // agent's console, an error for the wizard's list.
            if (m_console) {
                std::fprintf(stderr, "Table %s not exists\n", tk_printable(tk_u16_to_ansi(name)).c_str());
                if (error_handler::exists())
                    error_handler::instance().note_item_error();
            } else {
                throw tk_exception("Table " + tk_printable(tk_u16_to_ansi(name)) + " not exists", tk_level_item);
            }
        } else {
            std::unique_ptr<udb_recordset> records =
                sql.empty() ? source.get_table(name, 1) : source.get_query(name, sql, 1);
            if (records) {
                const std::unique_ptr<udb_schema> columns = make_columns(*records);
                convert_table(*records, sheet, *columns);
            }
        }
    } catch (const tk_exception& e) {
        if (error_handler::exists()) {
            error_handler::instance().set_context(name);
            error_handler::instance().handle(e, false);
        } else {
            throw;
        }
    } catch (const std::bad_alloc&) {
        // The item's pages and records are gone with the unwinding: the
        // next item has the memory back.
        if (!error_handler::exists())
            throw;
        error_handler::instance().set_context(name);
        error_handler::instance().handle(tk_exception(out_of_memory_message, tk_level_item), false);
    }
    if (!acceptable) {
        TK_WTRACE(2, u"Store generated table name '%s'", sheet.c_str());
        validator.add_used_name(sheet);
    }
    validator.add_restricted_name(sheet);
    end_item();
}

std::unique_ptr<udb_schema> xls_converter::make_columns(const udb_recordset& source)
{
    const udb_schema& in = source.get_schema();
    std::size_t n = in.size();
    const bool wide = m_format_version == xls_ver_2007;
    const std::size_t limit = wide ? max_columns_2007 : max_columns;
    if (n > limit) {
        // The user learns which columns stay out, by name.
        std::string message =
            std::string(wide ? columns_cut_message_2007 : columns_cut_message) + " Columns not converted:";
        for (std::size_t i = limit; i < n; ++i)
            message += (i == limit ? " " : ", ") + tk_u16_to_ansi(in.at(i).get_name());
        message += ".";
        if (!confirm_column_cut(message))
            throw tk_final_exception();
        n = limit;
    }
    auto out = std::make_unique<udb_schema>(true);
    std::vector<std::u16string> names;
    std::unordered_set<std::u16string> taken;
    for (std::size_t i = 0; i < n; ++i) {
        const udb_schema_field& column = in.at(i);
        const VARTYPE kind = column.get_type();
        // Both formats hold dates as date cells; dates become text only when
        // asked.
        const bool date_as_text = kind == VT_DATE && m_dates_to_strings;
        const VARTYPE new_kind = date_as_text || is_binary_kind(kind) ? static_cast<VARTYPE>(VT_BSTR) : kind;
        tk_trace(1, "Orig type=%d, new type=%d", static_cast<int>(kind), static_cast<int>(new_kind));
        // A date column keeps what it holds (date, date and time, time): its
        // cells show that, whatever a single value looks like.
        // Dates as text keep it too: their text is the server's for that type.
        const std::int32_t detail = kind == VT_DATE ? column.get_type_detail() : 0;
        names.push_back(unique_column_name(column.get_name(), taken));
        auto field =
            std::make_unique<udb_schema_field>(column.get_size(), names.back(), new_kind, false, false, detail);
        field->set_number_format(column_format(column, new_kind));
        out->add_field(std::move(field));
    }
    return out;
}

void xls_converter::report_value_notes(const value_notes& notes, const udb_schema& columns, std::size_t text_limit)
{
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::u16string context = current_item() + u", column " + columns.at(i).get_name();
        if (notes.cut[i] != 0)
            report_item_error(tk_adapted_value(std::to_string(notes.cut[i]) +
                                               " text(s) longer than a cell holds "
                                               "were cut to " +
                                               std::to_string(text_limit) + " characters."),
                              context);
        if (notes.early[i] != 0)
            report_item_error(tk_adapted_value(std::to_string(notes.early[i]) +
                                               " date(s) before 1900-01-01, "
                                               "which a sheet cannot hold as dates, are written as the "
                                               "server's text."),
                              context);
        if (notes.big[i] != 0)
            report_item_error(tk_adapted_value(std::to_string(notes.big[i]) +
                                               " integer(s) beyond 2^53, which a "
                                               "cell's number cannot hold exactly, are written as text "
                                               "with every digit."),
                              context);
        if (notes.rounded[i] != 0)
            report_item_error(tk_adapted_value(std::to_string(notes.rounded[i]) +
                                               " decimal(s) of more than 15 "
                                               "significant digits are numbers rounded to 15 digits."),
                              context);
        if (notes.negative[i] != 0)
            report_item_error(tk_adapted_value(std::to_string(notes.negative[i]) +
                                               " negative time(s), which a "
                                               "sheet cannot show as times, are written as text (a sum "
                                               "of the column leaves them out)."),
                              context);
    }
}

void xls_converter::report_code_page()
{
    if (!m_code_pages)
        return;
    const std::unique_ptr<code_page_notes> notes = std::move(m_code_pages);
    for (const auto& [path, part] : notes->files) {
        xls::code_page_report written;
        if (!m_writer.written_code_page(path, written))
            continue;
        const std::string file = std::filesystem::path(tk_u16_to_ansi(companion_path(part))).filename().string();
        for (const auto& [sheet, lost] : written.sheets) {
            if (lost == 0)
                continue;
            const auto item = std::find_if(notes->items.begin(), notes->items.end(),
                                           [&sheet](const auto& entry) { return entry.first == sheet; });
            report_item_error(tk_adapted_value(std::to_string(lost) +
                                               " character(s) cannot be stored in the code "
                                               "page of the workbook " +
                                               tk_printable(file) + " (" + std::to_string(written.code_page) +
                                               ") and are shown as \"?\": "
                                               "the MS Excel 2000 format keeps them."),
                              item != notes->items.end() ? item->second : sheet);
        }
    }
}

void xls_converter::report_record_error(const tk_exception& error, int record)
{
    if (!error_handler::exists())
        throw error;
    error_handler::instance().set_context(current_item(), record);
    error_handler::instance().handle(error, false);
}

// ---------------------------------------------------------------- rows

namespace {

// Values of these kinds the sheet takes as they are, whatever they hold.
bool taken_as_is(VARTYPE kind, const udb_schema_field& column)
{
    switch (kind) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_BOOL:
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_R4:
        return true;
    case VT_R8:
        // In a DECIMAL column a double is noted as rounded.
        return column.get_type() != VT_DECIMAL;
    default:
        return false;
    }
}

// One value as the sheet takes it: texts with their line ends and length
// adapted, binaries as a marker text; in a date column a date the sheet
// cannot hold is its text, and a TIME beyond a day an elapsed time in days
// (a negative one stays text). Nothing for a value the sheet takes as it is.
std::optional<ole_variant> sheet_value(const udb_field& value, const udb_schema_field& column, std::size_t i,
                                       std::size_t text_limit, xls_converter::value_notes& notes)
{
    const VARTYPE kind = value.get_vt();
    if (taken_as_is(kind, column))
        return std::nullopt;
    const bool date_column = column.get_type() == VT_DATE;
    if (kind == VT_BSTR && date_column && column.get_type_detail() == detail_time) {
        if (std::optional<ole_variant> elapsed = duration_value(value.to_wstring()))
            return elapsed;
    }
    if (kind == VT_BSTR && date_column && is_zero_date_text(value.text_view()))
        return ole_variant();
    if (kind == VT_BSTR) {
        if (date_column && column.get_type_detail() == detail_time && value.text_view().starts_with(u"-"))
            ++notes.negative[i];
        bool cut = false;
        std::optional<std::u16string> text = adapt_text(value.text_view(), text_limit, cut);
        if (cut)
            ++notes.cut[i];
        if (!text)
            return std::nullopt;
        return ole_variant::from_utf16(*text);
    }
    if (kind == VT_DATE && date_column && before_first_day(value)) {
        ++notes.early[i];
        return ole_variant(server_date_text(value, column.get_type_detail(), column.get_size()));
    }
    if (kind == VT_DATE && column.get_type() == VT_BSTR && column.get_type_detail() != 0)
        return ole_variant(server_date_text(value, column.get_type_detail(), column.get_size()));
    if (is_binary_kind(kind))
        return ole_variant(binary_text);
    if (std::optional<std::u16string> digits = inexact_integer_text(value)) {
        // Kept to the last digit, as text: the nearest double is another number.
        ++notes.big[i];
        return ole_variant(*digits);
    }
    if (column.get_type() == VT_DECIMAL &&
        ((kind == VT_DECIMAL && decimal_beyond_cell(value.get_decimal())) || kind == VT_R8))
        // Stays a number, rounded to what a cell's number keeps; said once.
        ++notes.rounded[i];
    return std::nullopt;
}

// The row as the sheet takes it. A source row with no more values than the
// sheet has columns is adapted where it is (it is the source's, read once,
// and nothing reads it after the sheet): no second record is made. A wider
// one (more columns than a sheet holds) gives its first values to out.
udb_record& build_row(udb_record& in, udb_record& out, const udb_schema& columns, std::size_t text_limit,
                      xls_converter::value_notes& notes)
{
    // The sheet's columns are already within what its format holds.
    const std::size_t n = std::min(in.size(), columns.size());
    if (n == in.size()) {
        for (std::size_t i = 0; i < n; ++i) {
            udb_field& value = in.at(i);
            if (std::optional<ole_variant> adapted = sheet_value(value, columns.at(i), i, text_limit, notes))
                value.set_value(std::move(*adapted));
        }
        return in;
    }
    for (std::size_t i = 0; i < n; ++i) {
        const udb_field& value = in.at(i);
        std::optional<ole_variant> adapted = sheet_value(value, columns.at(i), i, text_limit, notes);
        if (adapted)
            out.add_field(std::make_unique<udb_field>(value.get_name(), value.get_size(), std::move(*adapted),
                                                      value.is_not_null(), value.is_auto_increment()));
        else
            out.add_field(std::make_unique<udb_field>(value));
    }
    return out;
}

// The first row that does not fit when split data is off.
tk_exception sheet_full_error(std::int32_t capacity)
{
    return tk_exception("The sheet is full: it holds " + std::to_string(capacity + 1) +
                            " rows, the header included. The rest of the table is not converted; "
                            "split data continues it in companion workbooks.",
                        tk_level_item);
}

} // namespace

xls_converter::row_result xls_converter::append_row(item_sheet& out, udb_record& row, int record)
{
    // A sheet reopened in an earlier companion may be full as well, so this
    // can take more than one step; each step opens the next companion.
    for (;;) {
        if (out.full()) {
            if (!m_split_data) {
                report_record_error(sheet_full_error(out.capacity()), record);
                return row_result::item_ends;
            }
            out.next_part();
            continue;
        }
        try {
            out.rows().append(row);
            return row_result::appended;
        } catch (const sheet_error& e) {
            if (e.number() == xls::err::disk_full)
                throw tk_exception(temp_file_message(), tk_level_fatal);
            if (e.number() != xls::err::sheet_full) {
                report_record_error(e, record);
                return row_result::skipped;
            }
            // Full although the count said otherwise: the workbook knows best.
            if (!m_split_data) {
                report_record_error(sheet_full_error(out.capacity()), record);
                return row_result::item_ends;
            }
            out.next_part();
        }
    }
}

void xls_converter::convert_table(udb_recordset& source, const std::u16string& sheet, const udb_schema& columns)
{
    TK_WTRACE(2, u"xls_converter::convert_table(%s)", sheet.c_str());
    const std::size_t text_limit = m_format_version == xls_ver_50 ? text_limit_50 : text_limit_80;
    value_notes notes(columns.size());
    if (m_code_pages)
        m_code_pages->items.emplace_back(sheet, current_item());
    item_sheet out(*this, sheet, columns);
    out.open(0);
    const std::u16string item = current_item();
    const std::int32_t count = source.get_row_count();
    set_records_in_item(count);
    // A query's rows are counted only by reading them: its count is unknown
    // (negative) rather than the query run twice.
    if (count >= 0)
        TK_WTRACE(3, u"Converting table %s (%d records)", tk_printable(item).c_str(), count);
    else
        TK_WTRACE(3, u"Converting table %s (number of records unknown)", tk_printable(item).c_str());
    if (m_console) {
        std::printf("Converting table %s", tk_printable(tk_u16_to_ansi(item)).c_str());
        if (count > 0)
            std::printf(" (%d records)", count);
        else if (count < 0)
            std::printf(" (number of records unknown)");
        std::printf("\n");
        std::fflush(stdout);
    }

    int done = 0;
    set_current_record(0);
    try {
        for (source.move_first(); !source.is_eof(); source.move_next()) {
            stop_point();
            TK_TRACE(1, "Converting %d record", done);
            udb_record* const in = source.get_record();
            TK_ASSERT(in != nullptr);
            udb_record wider;
            udb_record& row = build_row(*in, wider, columns, text_limit, notes);
            const row_result result = append_row(out, row, done + 1);
            if (result == row_result::item_ends)
                break;
            ++done;
            set_current_record(done);
        }
    } catch (const tk_exception& e) {
        if (e.level() == tk_level_item) {
            // The record cannot be written to this sheet at all (its shape
            // does not match): said once, and the item ends here.
            report_record_error(e, done + 1);
            out.release();
            report_value_notes(notes, columns, text_limit);
            return;
        }
        tk_trace(2, "Letting go of the sheet after: %s", e.what());
        out.release();
        throw;
    }
    out.close();
    report_value_notes(notes, columns, text_limit);
}
