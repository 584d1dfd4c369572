// The MS Excel 2007 (Office Open XML) engine: its names and its limits.
// Layer xls; it may use base and xls/cfb.
#include "xls/format_engine.h"

#include "base/exceptions.h"
#include "base/trace.h"

xls_engine_2007::xls_engine_2007()
    : xls_engine(xls::biff_version::ooxml, u"Excel 2007",
                 "Destination spreadsheet will be saved in MS Excel 2007 format.\n"
                 "You will not be able to open it with MS Excel 2003 or earlier versions.",
                 0xFFFFF, 0)
{
    tk_trace(2, "xls_engine_2007::ctor");
}

void xls_engine_2007::write_empty_xls(const std::string&) const { TK_MAIL_ASSERT(); }

void xls_engine_2007::patch_stream(cfb::io*) const { TK_MAIL_ASSERT(); }

xls_template_bytes xls_engine_2007::get_template() const { TK_MAIL_ASSERT(); }

bool xls_engine_2007::patch(const std::string& path) const
{
    tk_trace(2, "xls_engine_2007::patch(%s): written formatted, nothing to do", path.c_str());
    return true;
}
