// Workbook engines: what the rest of the program needs to know about one
// destination format (its name, the workbook format it writes, the
// description the format page shows, the last row it can hold, its empty workbook), and the
// patcher that gives a written workbook its formatting.
//
// The Jet driver writes sheets and values but no formatting. After a
// conversion, patch() opens the workbook's compound file and rewrites a few
// bytes of its workbook stream in place (the slots and the rules between
// them are in xls/layout.h):
//  - the header font (xls::font_header, the fourth FONT) becomes bold;
//  - the header format (xls::xf_header) becomes centred, framed, grey
//    filled, with the header font;
//  - the default cell format (xls::xf_default) and the plain data formats
//    (xls::xf_data to xls::xf_data_last) become vertically centred, and
//    wrapping when wrap text is on;
//  - every cell of row 0 (the column names) is switched to the header format.
// Nothing is inserted or removed: every stream keeps its length. A stream
// not laid out as this program writes it is refused with xls_patch_error.
//
// Format versions (the wizard's list, the agent's --xls_ver): 0 MS Excel 5.0,
// 1 MS Excel 2000, 2 MS Excel 2007 and later (.xlsx). An Excel 2007 workbook
// is written with its formatting, so its engine has nothing to patch.
// Layer xls; it may use base and xls/cfb.
#pragma once

#include "base/exceptions.h"
#include "xls/biff_records.h"
#include "xls/cfb/streams.h"
#include "xls/empty_workbooks.h"

#include <cstdint>
#include <span>
#include <string>

constexpr int xls_ver_50 = 0;
constexpr int xls_ver_80 = 1;
constexpr int xls_ver_2007 = 2;
inline constexpr int xls_ver_count = 3;

// The file name extension of a format version's workbooks, without the dot.
inline const char16_t* xls_extension(int version) { return version == xls_ver_2007 ? u"xlsx" : u"xls"; }

// A workbook stream the patcher does not recognise (bad input, not a failed
// internal check): level 0, the message names the step of the walk.
class xls_patch_error : public tk_exception {
public:
    explicit xls_patch_error(const std::string& step);
};

class xls_engine {
public:
    virtual ~xls_engine() = default;
    xls_engine(const xls_engine&) = delete;
    xls_engine& operator=(const xls_engine&) = delete;

    // Writes the empty workbook of this format to path (created or
    // truncated). Raises a level-1 tk_exception when the file cannot be
    // opened or written.
    virtual void write_empty_xls(const std::string& path) const;

    // The walk over the workbook globals of this format; raises
    // xls_patch_error when the stream is not laid out as expected.
    virtual void patch_stream(cfb::io* stream) const = 0;

    // The 13 824 bytes of this format's empty workbook.
    virtual xls_template_bytes get_template() const = 0;

    // Patches one written workbook. false when the file cannot be opened as
    // a compound file, has no workbook stream, or is not laid out as the
    // patcher expects; the bytes already patched then stay patched.
    virtual bool patch(const std::string& path) const;

    // The walk over one worksheet whose BOF is at position.
    void patch_sheet(cfb::io* stream, std::uint32_t position) const;

    bool wrap_text() const noexcept { return m_wrap_text; }
    void set_wrap_text(bool wrap) noexcept { m_wrap_text = wrap; }

    const std::u16string& name() const noexcept { return m_name; }
    xls::biff_version format() const noexcept { return m_format; }
    const std::string& description() const noexcept { return m_description; }
    std::int32_t last_row() const noexcept { return m_last_row; }

protected:
    xls_engine(xls::biff_version format, std::u16string name, std::string description, std::int32_t last_row,
               std::uint32_t index_header_size);

    // What sets the two formats' walks over the globals apart.
    struct globals_layout {
        std::span<const std::uint8_t> header_xf; // over xls::xf_header
        std::span<const std::uint8_t> regular_xf; // over xls::xf_default and the data XFs
        // BIFF5 ends its globals with EOF; in BIFF8 the first record after
        // the run of BOUNDSHEETs ends the walk.
        bool ends_after_boundsheets;
    };
    void patch_globals(cfb::io* stream, const globals_layout& layout) const;

private:
    bool m_wrap_text = false;
    const xls::biff_version m_format;
    const std::u16string m_name;
    const std::string m_description;
    const std::int32_t m_last_row;
    // INDEX: the bytes before its first DBCELL position.
    const std::uint32_t m_index_header_size;
};

// MS Excel 5.0: BIFF5, workbook stream "Book".
class xls_engine_50 : public xls_engine {
public:
    xls_engine_50();
    void patch_stream(cfb::io* stream) const override;
    xls_template_bytes get_template() const override;
};

// MS Excel 2000: BIFF8, workbook stream "Workbook".
class xls_engine_80 : public xls_engine {
public:
    xls_engine_80();
    void patch_stream(cfb::io* stream) const override;
    xls_template_bytes get_template() const override;
};

// MS Excel 2007 and later: Office Open XML, written whole by its writer
// (xlsx_writer.cpp) with the formats the others get from the patch, which is
// therefore nothing here. It has no empty BIFF workbook: asking for one is
// an internal error.
class xls_engine_2007 : public xls_engine {
public:
    xls_engine_2007();
    void write_empty_xls(const std::string& path) const override;
    void patch_stream(cfb::io* stream) const override;
    xls_template_bytes get_template() const override;
    bool patch(const std::string& path) const override;
};
