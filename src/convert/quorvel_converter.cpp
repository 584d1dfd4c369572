// Implements quorvel_converter.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/quorvel_converter.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/connection_profile.h"
#include "convert/error_handler.h"
#include "convert/run_guard.h"
#include "convert/settings_file.h"
#include "model/database.h"
#include "model/profile.h"
#include "mysql/source_database.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <set>

namespace {

constexpr const char16_t* key_blob_to_text = setting(setting_id::blob_to_text).key;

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
}

struct quorvel_converter::stored_setting {
    setting_id id; // its name in the settings file and a new user's value: settings_table.h
    std::string (*get)(const quorvel_converter&);
    // False, the setting as it was, for a text that is not of its kind.
    bool (*put)(quorvel_converter&, std::string_view);
};

namespace {

std::string flag_text(bool on) { return on ? "1" : "0"; }

bool read_number(std::string_view text, std::int32_t& number)
{
    const char* const end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, number);
    return error == std::errc() && stop == end && !text.empty();
}

// Any number but 0 is on, as it always was.
template <typename Set>
bool put_flag(std::string_view text, Set set)
{
    std::int32_t number = 0;
    if (!read_number(text, number))
        return false;
    set(number != 0);
    return true;
}

} // namespace

const std::vector<quorvel_converter::stored_setting>& quorvel_converter::stored_settings()
{
    using conv = quorvel_converter;
    using text = std::string_view;
    // The password is kept as the user typed it, in the settings file that
    // only its owner can read; the wizard takes it out before the store
    // when a secret service keeps it, or when the user did not ask for it.
    static const std::vector<stored_setting> table = {
        {setting_id::blob_to_text, [](const conv& c) { return flag_text(c.m_blob_to_text); },
         [](conv& c, text t) { return put_flag(t, [&](bool on) { c.m_blob_to_text = on; }); }},
        {setting_id::dates_to_strings, [](const conv& c) { return flag_text(c.dates_to_strings()); },
         [](conv& c, text t) { return put_flag(t, [&](bool on) { c.set_dates_to_strings(on); }); }},
        {setting_id::destination, [](const conv& c) { return tk_u16_to_utf8(c.destination()); },
         [](conv& c, text t) {
             c.set_destination(tk_utf8_to_u16(t));
             return true;
         }},
        {setting_id::format_version, [](const conv& c) { return std::to_string(c.format_version()); },
         [](conv& c, text t) {
             std::int32_t engine = 0;
             if (!read_number(t, engine))
                 return false;
             c.set_format_version(engine);
             return true;
         }},
        {setting_id::host, [](const conv& c) { return tk_ansi_to_utf8(c.m_host); },
         [](conv& c, text t) {
             c.m_host = tk_utf8_to_ansi(t);
             return true;
         }},
        {setting_id::open_on_exit, [](const conv& c) { return flag_text(c.m_open_on_exit); },
         [](conv& c, text t) { return put_flag(t, [&](bool on) { c.m_open_on_exit = on; }); }},
        {setting_id::port, [](const conv& c) { return tk_ansi_to_utf8(c.m_port); },
         [](conv& c, text t) {
             c.m_port = tk_utf8_to_ansi(t);
             return true;
         }},
        {setting_id::password, [](const conv& c) { return tk_ansi_to_utf8(c.m_password); },
         [](conv& c, text t) {
             c.m_password = tk_utf8_to_ansi(t);
             return true;
         }},
        {setting_id::split_data, [](const conv& c) { return flag_text(c.split_data()); },
         [](conv& c, text t) { return put_flag(t, [&](bool on) { c.set_split_data(on); }); }},
        {setting_id::source, [](const conv& c) { return tk_u16_to_utf8(c.source_name()); },
         [](conv& c, text t) {
             c.set_source_name(tk_utf8_to_u16(t));
             return true;
         }},
        {setting_id::user, [](const conv& c) { return tk_ansi_to_utf8(c.m_user); },
         [](conv& c, text t) {
             c.m_user = tk_utf8_to_ansi(t);
             return true;
         }},
        {setting_id::wrap_text, [](const conv& c) { return flag_text(c.wrap_text()); },
         [](conv& c, text t) { return put_flag(t, [&](bool on) { c.set_wrap_text(on); }); }},
    };
    return table;
}

bool quorvel_converter::serialize(bool store)
{
    tk_trace(1, "serialize( %d )", store ? 1 : 0);
    settings_file file;
    const bool loaded = file.load();
    if (!loaded && file.path().empty())
        return false;
    if (!loaded) {
        // Said once, where the user can see it; the run goes on with the
        // defaults and the next store writes a sound file.
        tk_trace(3, "The settings could not be read: %s", file.error().c_str());
        if (!store)
            std::fprintf(stderr, "The settings could not be read (%s); the defaults are used.\n", file.error().c_str());
    }

    bool ok = loaded;
    sql_connect_options connection = get_sql_engine().connect_options();
    if (store) {
        for (const stored_setting& stored : stored_settings())
            file.set(setting(stored.id).stored, stored.get(*this));
        store_connect_options(file, connection);
        ok = file.save();
        if (!ok)
            tk_trace(3, "The settings could not be stored: %s", file.error().c_str());
        return ok;
    }
    for (const stored_setting& stored : stored_settings()) {
        const setting_names& names = setting(stored.id);
        if (names.fallback != nullptr)
            stored.put(*this, names.fallback);
        const std::optional<std::string> value = file.get(names.stored);
        ok = value && stored.put(*this, *value) && ok;
    }
    ok = load_connect_options(file, connection) && ok;
    get_sql_engine().set_connect_options(connection);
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
    const int tables = static_cast<int>(std::set<std::u16string>(table_list().begin(), table_list().end()).size());
    set_tables_to_convert(tables);
    TK_WTRACE(3, u"Converting database %s (%d tables)", tk_printable(source_name()).c_str(), tables);
    if (m_front_end == quorvel_front_end::agent && !silent()) {
        std::printf("Converting database %s(%d tables)\n", tk_printable(tk_u16_to_ansi(source_name())).c_str(), tables);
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

bool quorvel_converter::test_query(const std::u16string& query)
{
    try {
        const std::unique_ptr<udb_database> source = get_sql_engine().open_db(source_name(), source_read_mode);
        return source->test_query(query);
    } catch (...) {
        return false;
    }
}

std::string quorvel_converter::query_problem(const std::u16string& query)
{
    const std::unique_ptr<udb_database> opened = get_sql_engine().open_db(source_name(), source_read_mode);
    auto& source = dynamic_cast<sql_database&>(*opened);
    sql_refusal refusal;
    switch (source.judge_query(query, refusal)) {
    case sql_query_verdict::accepted:
        return {};
    case sql_query_verdict::refused:
        if (refusal.message.empty())
            return "The MySQL server refused the query.";
        return "The MySQL server refused the query: " + refusal.message;
    case sql_query_verdict::no_rows:
        return "The query returns no result set, so it gives no sheet (only a statement with rows, such as "
               "SELECT, makes one).";
    case sql_query_verdict::has_parameters:
        return "The query has parameters (?), which cannot be filled in: write the values into the query.";
    }
    return {};
}

std::vector<std::pair<std::u16string, std::int64_t>>
quorvel_converter::count_rows(const std::vector<std::u16string>& tables)
{
    sql_engine& engine = get_sql_engine();
    const std::unique_ptr<udb_database> source = engine.open_db(source_name(), source_read_mode);
    std::vector<std::pair<std::u16string, std::int64_t>> counts;
    for (const std::u16string& table : tables) {
        try {
            engine.execute(u"SELECT COUNT(*) FROM " + engine.quote_name(table));
        } catch (const sql_exception& e) {
            tk_trace(1, "count_rows: %s", e.what());
            continue;
        }
        MYSQL_RES* const result = mysql_store_result(engine.handle());
        if (result == nullptr)
            continue;
        if (const MYSQL_ROW row = mysql_fetch_row(result); row != nullptr && row[0] != nullptr)
            counts.emplace_back(table, std::strtoll(row[0], nullptr, 10));
        mysql_free_result(result);
    }
    return counts;
}

void quorvel_converter::get_all_tables(std::vector<std::u16string>& list)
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
    const std::u16string blob = profile.get(xls_converter::profile_section, key_blob_to_text);
    if (!blob.empty())
        m_blob_to_text = blob == u"1";
    return true;
}

bool quorvel_converter::store_profile(udb_profile& profile) const
{
    if (!xls_converter::store_profile(profile))
        return false;
    if (!store_mysql_profile(profile))
        return false;
    profile.set(xls_converter::profile_section, key_blob_to_text, m_blob_to_text ? u"1" : u"0");
    return true;
}
