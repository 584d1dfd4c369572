// Implements converter_base.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/converter_base.h"

#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/trace.h"

#include <chrono>
#include <thread>

tk_converter::tk_converter() { tk_trace(2, "tk_converter::ctor"); }

tk_converter::~tk_converter() { tk_trace(2, "tk_converter::dtor"); }

bool tk_converter::query_hook() { return false; }

// Sleeping 100 ms lets a run that waits in a loop yield the CPU instead of spinning.
void tk_converter::idle_hook() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

void tk_converter::notification_hook() {}

void tk_converter::set_silent(bool silent) { m_silent = silent; }

bool tk_converter::test_query(const std::u16string&) { return false; }

bool tk_converter::load_profile(const udb_profile&) { return true; }

bool tk_converter::store_profile(udb_profile&) const { return true; }

void tk_converter::set_logfile(const std::string& path)
{
    TK_TRACE(1, "tk_convertor::set_logfile(%s)", path.c_str());
    if (!path.empty()) {
        // Only an existing file that is not writable is refused; a path whose file does not exist
        // yet passes this test.
        if (tk_is_file_exist(path.c_str(), tk_file_exists) && !tk_is_file_exist(path.c_str(), tk_file_writable))
            throw tk_exception("Logfile name specifies an existing read-only file.", tk_level_fatal);
        tk_file_name name;
        // The folder part of the path must already exist, even though the file itself may not.
        name.initialize(path.c_str());
        if (!tk_is_path_exist(name.folder().c_str()))
            throw tk_exception("Logfile path does not exist.\nPlease verify the correct path was given.",
                               tk_level_fatal);
    }
    // The path is stored only after both checks pass, so a throw keeps the previous setting; an
    // empty path is stored too, clearing it without touching the trace log.
    m_logfile = path;
    if (!m_logfile.empty())
        tk_trace_log::instance().set_logfile(m_logfile);
}
