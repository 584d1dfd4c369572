// Implements table_selection.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/table_selection.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/settings_table.h"
#include "model/profile.h"

namespace {

// A profile holds one line per setting: a query of several lines is kept
// in one, its line ends written as \n and \r and its backslashes doubled,
// behind a leading backslash that no statement begins with. A value without
// that mark is the query as it stands, as profiles have always held it.
std::u16string encode_query(const std::u16string& sql)
{
    if (sql.find_first_of(u"\r\n") == std::u16string::npos)
        return sql;
    std::u16string out = u"\\";
    for (const char16_t c : sql) {
        if (c == u'\\')
            out += u"\\\\";
        else if (c == u'\n')
            out += u"\\n";
        else if (c == u'\r')
            out += u"\\r";
        else
            out += c;
    }
    return out;
}

std::u16string decode_query(const std::u16string& value)
{
    if (value.empty() || value.front() != u'\\')
        return value;
    std::u16string out;
    for (std::size_t i = 1; i < value.size(); ++i) {
        char16_t c = value[i];
        if (c == u'\\' && i + 1 < value.size()) {
            const char16_t next = value[++i];
            c = next == u'n' ? u'\n' : next == u'r' ? u'\r' : next;
        }
        out += c;
    }
    return out;
}

constexpr const char16_t* key_src = setting(setting_id::source).key;
constexpr const char16_t* key_dest = setting(setting_id::destination).key;
constexpr const char16_t* key_skip_indexes = setting(setting_id::skip_indexes).key;
constexpr const char16_t* key_only_definitions = setting(setting_id::only_definitions).key;
constexpr const char16_t* key_mode = setting(setting_id::mode).key;

// The generic flags are true for any value but "0"; empty leaves them alone.
void load_generic_flag(const std::u16string& value, bool& flag)
{
    if (!value.empty())
        flag = value != u"0";
}

const udb_profile::key_map& section_of(const udb_profile& profile, const char16_t* name)
{
    static const udb_profile::key_map none;
    const auto found = profile.sections().find(name);
    return found == profile.sections().end() ? none : found->second;
}

} // namespace

udb_converter::udb_converter() { tk_trace(2, "udb_converter::ctor"); }

udb_converter::~udb_converter() { tk_trace(2, "udb_converter::dtor"); }

bool udb_converter::load_profile(const udb_profile& profile)
{
    if (!tk_converter::load_profile(profile))
        return false;
    tk_trace(1, "udb_converter::load_profile");
    for (const auto& [name, sql] : section_of(profile, udb_profile::available_queries))
        m_available_queries.emplace(name, decode_query(sql));
    // Keys come in name order, so the profile's tables follow the list's
    // earlier names sorted, not in the order the user picked them.
    for (const auto& [name, sql] : section_of(profile, udb_profile::selected_tables)) {
        if (sql.empty())
            m_table_list.push_back(name);
        m_selected_items.emplace(name, decode_query(sql));
    }
    const std::u16string source = profile.get(udb_profile::generic_settings, key_src);
    if (!source.empty())
        set_source_name(source);
    const std::u16string destination = profile.get(udb_profile::generic_settings, key_dest);
    if (!destination.empty())
        set_destination(destination);
    load_generic_flag(profile.get(udb_profile::generic_settings, key_skip_indexes), m_skip_indexes);
    load_generic_flag(profile.get(udb_profile::generic_settings, key_only_definitions), m_only_definitions);
    const std::u16string mode = profile.get(udb_profile::generic_settings, key_mode);
    if (mode.size() == 1)
        m_mode = static_cast<int>(mode[0]) - static_cast<int>(u'0');
    return true;
}

bool udb_converter::store_profile(udb_profile& profile) const
{
    if (!tk_converter::store_profile(profile))
        return false;
    tk_trace(2, "udb_converter::store_profile");
    for (const auto& [name, sql] : m_available_queries) {
        TK_WTRACE(1, u"Available Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set(udb_profile::available_queries, name, encode_query(sql));
    }
    // A selected query goes first so that a table of the same name, merged
    // into the selected items at run time, cannot take its place.
    for (const auto& [name, sql] : m_selected_items) {
        if (!sql.empty())
            TK_WTRACE(1, u"Selected Query: (%s,%s)", name.c_str(), sql.c_str());
        profile.set(udb_profile::selected_tables, name, encode_query(sql));
    }
    for (const std::u16string& name : m_table_list)
        profile.set(udb_profile::selected_tables, name, u"");
    profile.set(udb_profile::generic_settings, key_src, source_name());
    profile.set(udb_profile::generic_settings, key_dest, destination());
    profile.set(udb_profile::generic_settings, key_skip_indexes, m_skip_indexes ? u"1" : u"0");
    profile.set(udb_profile::generic_settings, key_only_definitions, m_only_definitions ? u"1" : u"0");
    const std::u16string mode =
        m_mode >= 0 && m_mode <= 9 ? std::u16string(1, static_cast<char16_t>(u'0' + m_mode)) : tk_to_u16string(m_mode);
    profile.set(udb_profile::generic_settings, key_mode, mode);
    return true;
}

std::u16string udb_converter::current_item() const
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    return m_current_item;
}

void udb_converter::set_current_item(std::u16string name)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_current_item = std::move(name);
    m_records_in_item.store(0, std::memory_order_relaxed);
    m_current_record.store(0, std::memory_order_relaxed);
}

void udb_converter::set_records_in_item(int count)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_records_in_item.store(count, std::memory_order_relaxed);
}

void udb_converter::set_tables_to_convert(int count)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_tables_to_convert.store(count, std::memory_order_relaxed);
}

void udb_converter::end_item()
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_records_in_item.store(0, std::memory_order_relaxed);
    m_current_record.store(0, std::memory_order_relaxed);
    m_tables_done.store(m_tables_done.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void udb_converter::set_writing(bool on, std::u16string what)
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    m_writing = on;
    m_current_item = std::move(what);
    m_records_in_item.store(0, std::memory_order_relaxed);
    m_current_record.store(0, std::memory_order_relaxed);
}

udb_progress udb_converter::progress() const
{
    const std::lock_guard<std::mutex> lock(m_progress_mutex);
    udb_progress now;
    now.writing = m_writing;
    now.tables_to_convert = m_tables_to_convert.load(std::memory_order_relaxed);
    now.tables_done = m_tables_done.load(std::memory_order_relaxed);
    now.records_in_item = m_records_in_item.load(std::memory_order_relaxed);
    now.current_record = m_current_record.load(std::memory_order_relaxed);
    now.item = m_current_item;
    return now;
}
