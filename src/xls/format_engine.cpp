// Implements format_engine.h.
// Layer xls; it may use base and xls/cfb.

#include "xls/format_engine.h"

#include "base/exceptions.h"
#include "base/trace.h"
#include "xls/format_pass_io.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <vector>

using namespace xls_engi_io;

namespace {

struct file_closer {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};

// Writes a cell format over an XF record's body, with the wrap bit as set.
bool write_xf(cfb::io* stream, std::uint64_t position, std::uint16_t body_length, std::span<const std::uint8_t> xf,
              bool wrap) noexcept
{
    std::array<std::uint8_t, 20> bytes{};
    if (xf.size() > bytes.size() || xf.size() <= alignment_byte)
        return false;
    std::copy(xf.begin(), xf.end(), bytes.begin());
    if (wrap)
        bytes[alignment_byte] |= wrap_bit;
    return write_body(stream, position, body_length, 0, bytes.data(), static_cast<std::uint32_t>(xf.size()));
}

// A step of the walk that found the file not laid out as this program
// writes it (a record that lies about its length or position, a failed read
// or write): an ordinary error that names the step.
void require(bool ok, const char* step)
{
    if (!ok)
        throw xls_patch_error(step);
}

} // namespace

xls_patch_error::xls_patch_error(const std::string& step)
    : tk_exception("The workbook is not laid out as expected: " + step + ".", tk_level_item)
{
}

xls_engine::xls_engine(xls::biff_version format, std::u16string name, std::string description, std::int32_t last_row,
                       std::uint32_t index_header_size)
    : m_format(format), m_name(std::move(name)), m_description(std::move(description)), m_last_row(last_row),
      m_index_header_size(index_header_size)
{
    tk_wtrace(2, u"xls_engine::ctor(%s)", m_name.c_str());
}

bool xls_engine::patch(const std::string& path) const
{
    tk_trace(2, "xls_engine::patch");
    std::optional<cfb::stream> stream;
    try {
        stream.emplace(cfb::stream::open(path, {u"Book", u"Workbook"}, true));
    } catch (const cfb::error& e) {
        tk_trace(2, e.which() == cfb::error::kind::missing_stream ? "Stream not found" : "Failed to open OLE document");
        return false;
    } catch (const std::bad_alloc&) {
        tk_trace(2, "Failed to open OLE document");
        return false;
    }
    bool patched = true;
    {
        // The walk's many small reads and writes go through a window of the
        // stream: one read per part of the stream it visits, one write per
        // run of patched bytes.
        windowed_stream window(&*stream);
        try {
            patch_stream(&window);
        } catch (const std::exception& e) {
            tk_trace(2, "Got exception: %s", e.what());
            patched = false;
        }
        // What was written must reach the disk, also after a failed walk:
        // the patches made so far stay.
        try {
            window.flush();
        } catch (const std::exception&) {
            tk_trace(2, "Failed to write the patched bytes");
            patched = false;
        }
    }
    // A failed flush means the file may not hold them, which is a failure
    // too.
    try {
        stream->commit();
    } catch (const std::exception&) {
        tk_trace(2, "Failed to save OLE document");
        patched = false;
    }
    return patched;
}

void xls_engine::patch_sheet(cfb::io* stream, std::uint32_t position) const
{
    tk_trace(1, "xls_engine::patch_sheet(%X)", position);
    record_header header;

    require(seek(stream, position) && read_header(stream, header), "the sheet's first record cannot be read");
    require(header.type == rec::BOF, "the sheet does not begin with BOF");
    require(seek(stream, std::uint64_t{position} + record_header_size + header.length) && read_header(stream, header),
            "the record after the sheet's BOF cannot be read");
    require(header.type == rec::INDEX, "the sheet's BOF is not followed by INDEX");
    if (header.length < m_index_header_size + 4) {
        tk_trace(2, "Empty sheet");
        return;
    }
    std::uint8_t index_header[16];
    require(m_index_header_size <= sizeof index_header && read(stream, index_header, m_index_header_size),
            "the sheet's INDEX cannot be read");
    std::uint32_t dbcell = 0;
    require(read_u32(stream, dbcell), "the sheet's INDEX cannot be read");
    tk_trace(2, "Got DBCELL offset: %X", dbcell);
    if (dbcell == 0)
        return;

    require(seek(stream, dbcell) && read_header(stream, header), "the first DBCELL cannot be read");
    require(header.type == rec::DBCELL, "the INDEX does not point at a DBCELL");
    std::uint32_t back_to_row = 0;
    require(read_u32(stream, back_to_row), "the first DBCELL cannot be read");
    require(back_to_row < dbcell, "the first DBCELL points before the stream");
    std::uint16_t first_cell_offset = 0;
    require(read_u16(stream, first_cell_offset), "the first DBCELL cannot be read");

    const std::uint32_t row = dbcell - back_to_row;
    require(seek(stream, row) && read_header(stream, header), "the first ROW cannot be read");
    // 64-bit: a lying offset must not wrap around to the stream's start.
    std::uint64_t cell = std::uint64_t{row} + record_header_size + header.length + first_cell_offset;
    tk_trace(2, "Got 1st cell offset: %llX", static_cast<unsigned long long>(cell));

    // The column names are the cells of row 0 in columns 0, 1, 2, ...
    for (std::uint16_t expected_column = 0;; ++expected_column) {
        require(seek(stream, cell) && read_header(stream, header), "a cell of the header row cannot be read");
        // Anything but a cell (a ROW, the DBCELL) ends the header row too:
        // its bytes at offset 4 are not an XF index.
        if (header.length < 6 || !is_cell_record(header.type))
            return;
        std::uint16_t cell_row = 0;
        std::uint16_t cell_column = 0;
        require(read_u16(stream, cell_row) && read_u16(stream, cell_column), "a cell of the header row cannot be read");
        if (cell_row != 0 || cell_column != expected_column)
            return;
        // The low byte of the cell's XF index (body offset 4): the header format.
        static constexpr std::uint8_t header_xf = xls::xf_header;
        require(write_body(stream, cell, header.length, 4, &header_xf, 1),
                "a cell of the header row cannot be written");
        if (expected_column == UINT16_MAX)
            return;
        cell += record_header_size + header.length;
    }
}

void xls_engine::write_empty_xls(const std::string& path) const
{
    tk_trace(2, "xls_engine::write_empty_xls(%s)", path.c_str());
    std::unique_ptr<std::FILE, file_closer> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        throw tk_exception("Cannot open destination file for writing.", tk_level_fatal);
    const xls_template_bytes bytes = get_template();
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
    // Closing is part of writing: buffered bytes may fail to reach the file.
    if (std::fclose(file.release()) != 0 || !written)
        throw tk_exception("Failed to write into the destination file.", tk_level_fatal);
}

void xls_engine::patch_globals(cfb::io* stream, const globals_layout& layout) const
{
    std::uint64_t position = 0;
    tk_trace(1, "Current position: %llX", static_cast<unsigned long long>(position));
    require(seek(stream, position), "the workbook stream cannot be read");
    // FONT and XF slots counted from 0, as layout.h numbers them.
    int font = 0;
    int xf = 0;
    std::vector<std::uint32_t> sheets;
    for (;;) {
        record_header header;
        std::uint32_t got = 0;
        require(read_header(stream, header, got), "a record of the workbook globals cannot be read");
        if (got < record_header_size) {
            tk_trace(2, "The end of Stream was reached");
            break;
        }
        tk_trace(1, "BIFF record: (%02X, %02X)", header.type, header.length);
        if (layout.ends_after_boundsheets ? !sheets.empty() && header.type != rec::BOUNDSHEET
                                          : header.type == rec::EOF_)
            break;
        if (header.type == rec::FONT && font++ == xls::font_header) {
            tk_trace(2, "Got header font (offset=%llX)", static_cast<unsigned long long>(position));
            require(write_body(stream, position, header.length, header_font), "the header font cannot be written");
        } else if (header.type == rec::XF) {
            const int slot = xf++;
            if (slot == xls::xf_header) {
                tk_trace(2, "Got header XF (offset=%llX)", static_cast<unsigned long long>(position));
                require(write_xf(stream, position, header.length, layout.header_xf, wrap_text()),
                        "the header format cannot be written");
            } else if (slot == xls::xf_default || (slot >= xls::xf_data && slot <= xls::xf_data_last)) {
                tk_trace(2, "Got regular XF (offset=%llX)", static_cast<unsigned long long>(position));
                require(write_xf(stream, position, header.length, layout.regular_xf, wrap_text()),
                        "a cell format cannot be written");
            }
        } else if (header.type == rec::BOUNDSHEET) {
            std::uint32_t sheet = 0;
            require(header.length >= 4 && read_u32(stream, sheet), "a BOUNDSHEET cannot be read");
            tk_trace(2, "Got sheet offset=%X", sheet);
            sheets.push_back(sheet);
        }
        position += record_header_size + header.length;
        tk_trace(1, "Current position: %llX", static_cast<unsigned long long>(position));
        require(seek(stream, position), "a record of the workbook globals runs past the stream");
    }
    for (const std::uint32_t sheet : sheets)
        patch_sheet(stream, sheet);
}
