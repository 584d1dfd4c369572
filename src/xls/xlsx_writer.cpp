// Implements xlsx_writer.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/xlsx_writer.h"

#include "base/text_service.h"
#include "xls/errors.h"
#include "xls/layout.h"
#include "xls/xlsx_row_file.h"

#include <xlsxwriter.h>

#include <fcntl.h>
#include <locale.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace xlsx {

namespace {

#define TABLYRA_STR2(x) #x
#define TABLYRA_STR(x) TABLYRA_STR2(x)
constexpr const char* program = "Tablyra " TABLYRA_STR(TABLYRA_VERSION_MAJOR) "." TABLYRA_STR(TABLYRA_VERSION_MINOR);

// The header's fill, as the BIFF workbooks' palette has it (silver).
constexpr lxw_color_t header_fill = 0xC0C0C0;
// The BIFF workbooks' font, which Excel also sizes their columns by: its
// digits are as wide as those of the library's default, Calibri 11, so the
// widths the library writes keep their meaning.
constexpr const char* font_name = "Arial";
constexpr double font_size = 10;

// Beyond this many bytes of stored rows a sheet's XML may pass 4 GB (a
// stored cell grows at most about fivefold as XML): the package then needs
// ZIP64, which every current reader takes but is left off where not needed.
constexpr std::uint64_t zip64_threshold = 512ull << 20;

std::string utf8(std::u16string_view text)
{
    std::string out;
    (void)win32_utf16_to_utf8(text, out, win32_text_errors::substitute);
    return out;
}

bool is_hex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// A cell's text as the library takes it (a C string, whose control
// characters it writes as _xHHHH_, the form a reader turns back into the
// character): a NUL, which would end the C string and lose the rest, is
// written in that form here; and a text that already holds such a form
// ("_x0041_") has its underscore written as _x005F_, or a reader would show
// "A" for it. Nothing to do, the common case: the text is converted as it is.
void cell_text(std::u16string_view text, std::u16string& escaped, std::string& out)
{
    const auto form_at = [&text](std::size_t i) {
        return i + 6 < text.size() && text[i] == u'_' && text[i + 1] == u'x' && is_hex(text[i + 2]) &&
               is_hex(text[i + 3]) && is_hex(text[i + 4]) && is_hex(text[i + 5]) && text[i + 6] == u'_';
    };
    bool plain = true;
    for (std::size_t i = 0; i < text.size() && plain; ++i)
        plain = text[i] != u'\0' && !form_at(i);
    if (plain) {
        out.clear();
        (void)win32_utf16_to_utf8(text, out, win32_text_errors::substitute);
        return;
    }
    escaped.clear();
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\0')
            escaped += u"_x0000_";
        else if (form_at(i))
            escaped += u"_x005F_";
        else
            escaped += text[i];
    }
    out.clear();
    (void)win32_utf16_to_utf8(escaped, out, win32_text_errors::substitute);
}

// The error of a temporary file that failed, from the errno it left.
int temp_error(int error)
{
    return error == ENOSPC || error == EDQUOT || error == EFBIG ? xls::err::disk_full : xls::err::disk_error;
}

int close_error(lxw_error e, int error)
{
    switch (e) {
    case LXW_ERROR_CREATING_XLSX_FILE:
        return error == ENOSPC || error == EDQUOT ? xls::err::disk_full : xls::err::cannot_open_file;
    case LXW_ERROR_CREATING_TMPFILE:
        return xls::err::cannot_open_file;
    case LXW_ERROR_MEMORY_MALLOC_FAILED:
        return xls::err::disk_error;
    default:
        // The package could not be written or a temporary file not read
        // back: a full disk or a file size limit, as a rule.
        return error == 0 ? xls::err::disk_error : temp_error(error);
    }
}

// The library prints numbers and widths with the C library's printf: under
// a user's locale with a decimal comma (de_DE, tr_TR) it would write "0,7",
// which no reader takes. This thread writes in the C locale while the guard
// lives; the program's own locale is left as it is.
class c_numbers {
public:
    c_numbers() : c_(::newlocale(LC_ALL_MASK, "C", nullptr))
    {
        if (c_ != nullptr)
            m_before = ::uselocale(c_);
    }
    ~c_numbers()
    {
        if (c_ == nullptr)
            return;
        ::uselocale(m_before);
        ::freelocale(c_);
    }
    c_numbers(const c_numbers&) = delete;
    c_numbers& operator=(const c_numbers&) = delete;

private:
    locale_t c_;
    locale_t m_before = nullptr;
};

struct closer {
    void operator()(lxw_workbook* wb) const
    {
        // A workbook given up writes nothing: its temporary files go.
        lxw_workbook_free(wb);
    }
};

// The cell formats of one workbook, made once.
class formats {
public:
    formats(lxw_workbook* wb, bool wrap) : m_wb(wb)
    {
        // The default style (the library's first format) takes the font too:
        // a reader sizes the columns by it.
        if (lxw_format* normal = STAILQ_FIRST(wb->formats))
            set_font(normal);
        m_header = add();
        format_set_bold(m_header);
        format_set_align(m_header, LXW_ALIGN_CENTER);
        format_set_align(m_header, LXW_ALIGN_VERTICAL_CENTER);
        format_set_border(m_header, LXW_BORDER_THIN);
        format_set_pattern(m_header, LXW_PATTERN_SOLID);
        format_set_bg_color(m_header, header_fill);
        format_set_fg_color(m_header, header_fill);
        // Data cells are centred vertically; only the plain ones wrap, as in
        // the BIFF workbooks.
        m_data = add();
        format_set_align(m_data, LXW_ALIGN_VERTICAL_CENTER);
        if (wrap)
            format_set_text_wrap(m_data);
        for (std::size_t i = 0; i < xls::date_formats.size(); ++i)
            m_dates[i] = numeric(std::string(xls::date_formats[i].code));
    }
    lxw_format* header() const { return m_header; }
    lxw_format* data() const { return m_data; }
    lxw_format* date(xls::date_style s) const
    {
        const auto i = static_cast<std::size_t>(s);
        return i < m_dates.size() ? m_dates[i] : m_dates[0];
    }
    // The format of a column's own number format (one per distinct code).
    lxw_format* column(const std::string& code)
    {
        auto [it, added] = m_columns.try_emplace(code, nullptr);
        if (added)
            it->second = numeric(code);
        return it->second;
    }

private:
    static void set_font(lxw_format* f)
    {
        format_set_font_name(f, font_name);
        format_set_font_size(f, font_size);
    }
    lxw_format* add()
    {
        lxw_format* f = workbook_add_format(m_wb);
        set_font(f);
        return f;
    }
    lxw_format* numeric(const std::string& code)
    {
        lxw_format* f = add();
        format_set_num_format(f, code.c_str());
        format_set_align(f, LXW_ALIGN_VERTICAL_CENTER);
        return f;
    }

    lxw_workbook* m_wb;
    lxw_format* m_header = nullptr;
    lxw_format* m_data = nullptr;
    std::array<lxw_format*, xls::date_formats.size()> m_dates{};
    std::map<std::string, lxw_format*> m_columns;
};

std::uint64_t stored_bytes(const xls::sheet& sh)
{
    std::uint64_t n = 0;
    for (const xls::extent& e : sh.extents)
        n += e.size;
    return n;
}

// Set on the converting thread, read by whichever thread writes a
// workbook (a full companion is written while the next one fills).
std::mutex& progress_mutex()
{
    static std::mutex mutex;
    return mutex;
}
save_progress& progress_slot()
{
    static save_progress slot;
    return slot;
}

// The rows written so far of all, told every so many rows.
struct row_count {
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    static constexpr std::uint64_t step = 4096;

    void add_row()
    {
        if (++done % step == 0)
            tell();
    }
    void tell() const
    {
        save_progress progress;
        {
            const std::lock_guard lock(progress_mutex());
            progress = progress_slot();
        }
        if (progress)
            progress(done, total);
    }
};

// One sheet: columns, the frozen header, then its rows in order, the cells
// the library would write otherwise through `rows`. 0 or a DAO error number.
int write_sheet(xls::workbook& book, xls::sheet& sh, lxw_worksheet* ws, formats& f, row_file& rows, row_count& count)
{
    // Widths as the BIFF workbooks set them: at least 6 characters, two more
    // for the margins.
    for (std::size_t col = 0; col < sh.columns.size(); ++col) {
        const double width = std::max<std::uint16_t>(sh.width_chars[col], 6) + 2;
        worksheet_set_column(ws, static_cast<lxw_col_t>(col), static_cast<lxw_col_t>(col), width, nullptr);
    }
    worksheet_freeze_panes(ws, 1, 0);
    // Per column, the format its numbers and dates show in, if its own.
    std::vector<lxw_format*> own(sh.columns.size(), nullptr);
    for (std::size_t col = 0; col < sh.columns.size(); ++col)
        if (col < sh.column_xfs.size() && sh.column_xfs[col] != 0)
            own[col] = f.column(sh.columns[col].format);

    lxw_row_t row = 0;
    std::string text;
    std::u16string escaped;
    lxw_error failed = LXW_NO_ERROR;
    const int e = book.read_rows(sh, [&](std::span<const xls::stored_cell> cells) {
        for (const xls::stored_cell& c : cells) {
            const lxw_col_t col = c.col;
            lxw_format* plain = row == 0 ? f.header() : f.data();
            lxw_format* numeric = row != 0 && col < own.size() && own[col] ? own[col] : nullptr;
            lxw_error r = LXW_NO_ERROR;
            switch (c.kind) {
            case xls::cell_value::number:
                r = worksheet_write_number(ws, row, col, c.num, numeric ? numeric : plain);
                rows.number(row, col, c.num);
                break;
            case xls::cell_value::date:
                r = worksheet_write_number(ws, row, col, c.num, numeric ? numeric : f.date(c.style));
                rows.number(row, col, c.num);
                break;
            case xls::cell_value::boolean:
                r = worksheet_write_boolean(ws, row, col, c.flag, plain);
                break;
            case xls::cell_value::text:
                if (c.str.empty()) {
                    r = worksheet_write_string(ws, row, col, " ", plain);
                    rows.empty_text(row, col);
                    break;
                }
                cell_text(c.str, escaped, text);
                r = worksheet_write_string(ws, row, col, text.c_str(), plain);
                break;
            case xls::cell_value::empty:
                break;
            }
            if (r != LXW_NO_ERROR) {
                failed = r;
                return false;
            }
        }
        ++row;
        count.add_row();
        return true;
    });
    if (e != 0)
        return e;
    if (failed == LXW_ERROR_MEMORY_MALLOC_FAILED)
        return xls::err::disk_error;
    if (failed != LXW_NO_ERROR)
        return xls::err::not_external_format;
    // The library does not look at what its writes to the sheet's temporary
    // file returned: a full disk there would come out as a short sheet.
    // Asked here, while the failure is still there to be seen.
    if (FILE* tmp = ws->optimize_tmpfile) {
        errno = 0;
        if (std::fflush(tmp) != 0 || std::ferror(tmp))
            return temp_error(errno);
    }
    return 0;
}

} // namespace

void set_save_progress(save_progress progress)
{
    const std::lock_guard lock(progress_mutex());
    progress_slot() = std::move(progress);
}

xls::file_error save_workbook(const std::string& path, xls::workbook& book)
{
    const auto fail = [&path](int number) {
        ::unlink(path.c_str());
        return xls::file_error{number, path};
    };
    // The file is made here, private to its owner while it is new; the
    // library then writes into it.
    {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0)
            return {errno == ENOSPC || errno == EDQUOT ? xls::err::disk_full : xls::err::cannot_open_file, path};
        ::close(fd);
    }
    const c_numbers numbers;
    std::string tmpdir;
    if (const char* t = std::getenv("TMPDIR"); t != nullptr && *t != '\0')
        tmpdir = t;
    bool zip64 = false;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        zip64 = zip64 || stored_bytes(book.sheet_at(i)) > zip64_threshold;
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = tmpdir.empty() ? nullptr : tmpdir.data();
    options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
    // The sheets' row files outlive the workbook, which closes them when
    // it is written (and not when it is given up).
    std::vector<std::unique_ptr<row_file>> rows;
    std::unique_ptr<lxw_workbook, closer> wb(workbook_new_opt(path.c_str(), &options));
    if (!wb)
        return fail(xls::err::disk_error);

    const std::string title = utf8(book.title);
    lxw_doc_properties properties{};
    properties.title = const_cast<char*>(title.c_str());
    // The application the package names is the library's own choice.
    properties.author = const_cast<char*>(program);
    properties.created = std::time(nullptr);
    if (workbook_set_properties(wb.get(), &properties) != LXW_NO_ERROR)
        return fail(xls::err::disk_error);

    formats f(wb.get(), book.wrap_text);
    row_count count;
    for (std::size_t i = 0; i < book.sheet_count(); ++i)
        count.total += book.sheet_at(i).rows;
    count.tell();
    for (std::size_t i = 0; i < book.sheet_count(); ++i) {
        xls::sheet& sh = book.sheet_at(i);
        const std::string name = utf8(sh.name);
        errno = 0;
        lxw_worksheet* ws = workbook_add_worksheet(wb.get(), name.c_str());
        if (ws == nullptr)
            return fail(xls::err::invalid_name);
        if (ws->optimize_tmpfile == nullptr)
            return fail(xls::err::cannot_open_file);
        rows.push_back(std::make_unique<row_file>());
        if (!rows.back()->attach(ws))
            return fail(xls::err::cannot_open_file);
        if (const int e = write_sheet(book, sh, ws, f, *rows.back(), count))
            return fail(e);
    }
    count.tell();
    errno = 0;
    const lxw_error closed = workbook_close(wb.release());
    if (closed != LXW_NO_ERROR)
        return fail(close_error(closed, errno));
    // A cell of its own form that the library did not write where it was
    // waited for: the sheet holds the library's form, which may not be
    // the value.
    for (const auto& r : rows)
        if (r->failed())
            return fail(xls::err::not_external_format);
    // On the disk before anyone renames it into place.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        if (fd >= 0)
            ::close(fd);
        return fail(xls::err::disk_error);
    }
    ::close(fd);
    return {};
}

} // namespace xlsx
