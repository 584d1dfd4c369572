#include "converter/quorvel_converter.h"

#include "TK/tk_trace.h"
#include "TK/tk_utils.h"
#include "UDB/udb_conv.h"
#include "UDB/udb_db.h"
#include "converter/conn_prof.h"
#include "converter/error_handler.h"
#include "converter/init_conversion.h"

#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>

namespace {

constexpr const wchar_t* key_blob_to_text = L"BLOB to text";

// The mode the source database is opened in for reading.
constexpr int source_read_mode = 1;

} // namespace

quorvel_converter::quorvel_converter(quorvel_front_end front_end) : m_front_end(front_end)
{
    tk_trace(2, "quorvel_converter::ctor");
    if (m_front_end == quorvel_front_end::wizard) {
        // The user may leave a Continue/Abort dialog open in the middle of a
        // table: the server waits that long for the rest of the rows to be
        // read, an hour, not for ever.
        get_sql_engine().set_client_pause(wizard_pause_seconds);
        serialize(false);
        return;
    }
    // The agent's fixed defaults; options and a profile change them.
    set_format_version(no_format_version);
    set_wrap_text(false);
    set_split_data(false);
    set_dates_to_strings(false);
    set_console_output(true);
    m_blob_to_text = false;
    m_open_on_exit = false;
}

quorvel_converter::~quorvel_converter()
{
    tk_trace(2, "quorvel_converter::dtor");
    if (m_front_end == quorvel_front_end::wizard)
        serialize(true);
    m_reg_key.close();
}

bool quorvel_converter::serialize(bool store)
{
    tk_trace(1, "serialize( %d )", store ? 1 : 0);
    if (m_reg_key.create(HKEY_CURRENT_USER, KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return false;

    bool dates_to_strings = this->dates_to_strings();
    std::wstring dest = destination();
    std::int32_t engine = format_version();
    bool split = split_data();
    std::wstring src = source_name();
    bool wrap = wrap_text();
    if (!store) {
        m_blob_to_text = false;
        dates_to_strings = false;
        engine = xls_ver_80;
        m_open_on_exit = true;
        m_port = default_port;
        split = false;
        wrap = true;
    }
    // The password is kept as the user typed it, in the settings store that
    // only its owner can read (the store's files are created mode 0600).
    bool ok = m_reg_key.exchange("blob2text", m_blob_to_text, store);
    ok = m_reg_key.exchange("dates to strings", dates_to_strings, store) && ok;
    ok = m_reg_key.exchange("dest", dest, store) && ok;
    ok = m_reg_key.exchange("engine", engine, store) && ok;
    ok = m_reg_key.exchange("host", m_host, store) && ok;
    ok = m_reg_key.exchange("open on exit", m_open_on_exit, store) && ok;
    ok = m_reg_key.exchange("port", m_port, store) && ok;
    ok = m_reg_key.exchange("pswd", m_password, store) && ok;
    ok = m_reg_key.exchange("split", split, store) && ok;
    ok = m_reg_key.exchange("src", src, store) && ok;
    ok = m_reg_key.exchange("user", m_user, store) && ok;
    ok = m_reg_key.exchange("wrap text", wrap, store) && ok;
    sql_connect_options connection = get_sql_engine().connect_options();
    ok = exchange_connect_options(m_reg_key, connection, store) && ok;
    get_sql_engine().set_connect_options(connection);
    if (!store) {
        set_dates_to_strings(dates_to_strings);
        set_destination(std::move(dest));
        set_format_version(engine);
        set_split_data(split);
        set_source_name(std::move(src));
        set_wrap_text(wrap);
    }
    m_reg_key.close();
    return ok;
}

void quorvel_converter::operator()()
{
    tk_trace(2, "quorvel_converter::operator()");
    // The wizard runs on a worker thread that has no COM yet; the agent's
    // DAO engine set it up when the converter was made.
    const init_conversion guard(*this, m_front_end == quorvel_front_end::agent, m_start_timer);
    get_sql_engine().set_blob_as_text(m_blob_to_text);
    m_completed = false;
    try {
        run_conversion();
        m_completed = true;
    } catch (const tk_final_exception&) {
        tk_trace(1, "The conversion was stopped");
    } catch (const tk_exit_exception&) {
        // The process ends: main returns the status.
        throw;
    } catch (const tk_exception& e) {
        report_toolkit_error(e);
    } catch (const std::exception& e) {
        report_foreign_error(e.what());
    } catch (...) {
        report_foreign_error("Unknown exception");
    }
}

void quorvel_converter::run_conversion()
{
    // The connection may have waited long (the wizard's pages): the server's
    // own idle timeout applies to it.
    get_sql_engine().reconnect_if_lost();
    std::unique_ptr<udb_database> source = get_sql_engine().open_db(source_name(), source_read_mode);
    // The agent without a table list converts the whole database, together
    // with any queries a profile selected.
    if (m_front_end == quorvel_front_end::agent && table_list().empty())
        table_list() = source->get_table_names();
    // A name listed twice is one sheet, and one table.
    const int tables = static_cast<int>(std::set<std::wstring>(table_list().begin(), table_list().end()).size());
    set_tables_to_convert(tables);
    TK_WTRACE(3, L"Converting database %s (%d tables)", tk_printable(source_name()).c_str(), tables);
    if (m_front_end == quorvel_front_end::agent && !silent()) {
        std::printf("Converting database %s(%d tables)\n", tk_printable(tk_wide_to_ansi(source_name())).c_str(),
                    tables);
        std::fflush(stdout);
    }
    do_convert(*source);
    if (error_handler::exists())
        error_handler::instance().clear_context();
    source.reset();
}

void quorvel_converter::report_toolkit_error(const tk_exception& error)
{
    if (!error_handler::exists()) {
        report_foreign_error(error.message());
        return;
    }
    try {
        error_handler::instance().handle(error, true);
    } catch (const tk_final_exception&) {
        // The handler has reported it and decided to stop: nothing is left
        // to stop here.
    }
}

void quorvel_converter::report_foreign_error(const std::string& text)
{
    tk_trace(3, "ERROR:\n%s", text.c_str());
    if (silent())
        return;
    std::fprintf(stderr, "%s\n", text.c_str());
    std::fflush(stderr);
}

bool quorvel_converter::test_query(const std::wstring& query)
{
    try {
        const std::unique_ptr<udb_database> source = get_sql_engine().open_db(source_name(), source_read_mode);
        return source->test_query(query);
    } catch (...) {
        return false;
    }
}

void quorvel_converter::get_all_tables(std::vector<std::wstring>& list)
{
    tk_trace(1, "quorvel_converter::get_all_tables");
    list.clear();
    const std::unique_ptr<udb_database> source = get_sql_engine().open_db(source_name(), source_read_mode);
    list = source->get_table_names();
}

bool quorvel_converter::load_profile(const udb_profile& profile)
{
    if (!xls_converter::load_profile(profile))
        return false;
    if (!load_mysql_profile(profile))
        return false;
    const std::wstring blob = profile.get(xls_converter::profile_section, key_blob_to_text);
    if (!blob.empty())
        m_blob_to_text = blob == L"1";
    return true;
}

bool quorvel_converter::store_profile(udb_profile& profile) const
{
    if (!xls_converter::store_profile(profile))
        return false;
    if (!store_mysql_profile(profile))
        return false;
    profile.set(xls_converter::profile_section, key_blob_to_text, m_blob_to_text ? L"1" : L"0");
    return true;
}
