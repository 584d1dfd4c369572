// Implements mysql_converter.h.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.

#include "convert/mysql_converter.h"

#include "base/exceptions.h"
#include "base/text.h"
#include "base/trace.h"
#include "convert/connection_profile.h"
#include "model/profile.h"

namespace {

// All of these keys are read and written in profile_section, taken from the settings table when
// compiling.
constexpr const char16_t* key_host = setting(setting_id::host).key;
constexpr const char16_t* key_user = setting(setting_id::user).key;
constexpr const char16_t* key_password = setting(setting_id::password).key;
constexpr const char16_t* key_port = setting(setting_id::port).key;
constexpr const char16_t* key_line_break = setting(setting_id::dump_line_break).key;
constexpr const char16_t* key_new_version = setting(setting_id::dump_new_version).key;
constexpr const char16_t* key_add_lock = setting(setting_id::dump_add_lock).key;
constexpr const char16_t* key_insert_comments = setting(setting_id::dump_insert_comments).key;
constexpr const char16_t* key_create_database = setting(setting_id::dump_create_database).key;
constexpr const char16_t* key_create_table = setting(setting_id::dump_create_table).key;

// The largest TCP port number; port_number gives 0 beyond it.
constexpr int max_port = 65535;

// Overwrites the bytes so the secret does not linger in freed memory.
void wipe(std::string& secret) noexcept
{
    // Writing through a volatile pointer keeps the compiler from dropping the zeroing stores as
    // dead before clear.
    volatile char* p = secret.data();
    for (std::size_t i = 0; i < secret.size(); ++i)
        p[i] = '\0';
    secret.clear();
}

void load_text(const udb_profile& profile, const char16_t* key, std::string& setting)
{
    // An empty or absent value leaves the setting as it was, so a profile without a key keeps the
    // earlier value.
    const std::u16string value = profile.get(mysql_converter_impl::profile_section, key);
    if (!value.empty())
        setting = tk_u16_to_utf8(value);
}

// These flags are true only for the value 1; empty leaves them alone.
void load_flag(const udb_profile& profile, const char16_t* key, bool& flag)
{
    const std::u16string value = profile.get(mysql_converter_impl::profile_section, key);
    // Any other non-empty text clears the flag: "yes" or "true" give false.
    if (!value.empty())
        flag = value == u"1";
}

const char16_t* flag_text(bool flag) { return flag ? u"1" : u"0"; }

} // namespace

mysql_converter_impl::mysql_converter_impl() { tk_trace(2, "mysql_converter_impl::ctor"); }

mysql_converter_impl::~mysql_converter_impl()
{
    tk_trace(2, "mysql_converter_impl::dtor");
    // The password is zeroed before the object's memory is released.
    wipe(m_password);
}

void mysql_converter_impl::set_password(std::string password)
{
    // The old buffer is zeroed before the new string takes its place.
    wipe(m_password);
    m_password = std::move(password);
}

void mysql_converter_impl::store_mysql_settings(const std::string& host, const std::string& user,
                                                const std::string& password, const std::string& port)
{
    TK_TRACE(1, "mysql_converter_impl::store_mysql_settings(%s,%s,%s,%s)", host.c_str(), user.c_str(),
             tk_password_mask(password), port.c_str());
    // Every setting is trimmed; the port stays text and is parsed only when connecting.
    m_user = tk_trim(user);
    set_password(tk_trim(password));
    m_host = tk_trim(host);
    m_port = tk_trim(port);
}

int mysql_converter_impl::port_number(const std::string& port)
{
    // Reads the leading digits and stops at the first other character: "3306x" gives 3306, "x" or
    // "" give 0, and "70000" gives 0 as soon as 70000 exceeds 65535, so the value never grows past
    // six digits.
    long value = 0;
    for (const char c : port) {
        if (c < '0' || c > '9')
            break;
        value = value * 10 + (c - '0');
        if (value > max_port)
            return 0;
    }
    return static_cast<int>(value);
}

void mysql_converter_impl::connect_mysql_server()
{
    tk_trace(2, "mysql_converter_impl::connect_mysql_server");
    const int port = port_number(m_port);
    // A 0 from a non-empty text means a port that could not be read or was too large ("0", "abc",
    // "70000"); only an empty port goes on with 0.
    if (port == 0 && !tk_trim(m_port).empty())
        throw tk_exception(invalid_port_message, tk_level_fatal);
    m_engine.connect(m_host, m_user, m_password, port);
}

bool mysql_converter_impl::load_mysql_profile(const udb_profile& profile)
{
    tk_trace(1, "mysql_converter_impl::load_profile");
    load_text(profile, key_host, m_host);
    load_text(profile, key_user, m_user);
    // A copy is passed so set_password can zero the old buffer; the profile's password replaces it
    // only when the profile has one.
    std::string password = m_password;
    load_text(profile, key_password, password);
    set_password(std::move(password));
    load_text(profile, key_port, m_port);
    const std::u16string line_break = profile.get(profile_section, key_line_break);
    // The line break is kept as a number, 1 for "1" and 0 for any other non-empty text.
    if (!line_break.empty())
        m_dump.line_break = line_break == u"1" ? 1 : 0;
    load_flag(profile, key_new_version, m_dump.new_version);
    load_flag(profile, key_add_lock, m_dump.add_lock_to_insert);
    load_flag(profile, key_insert_comments, m_dump.insert_comments);
    load_flag(profile, key_create_database, m_dump.create_database);
    load_flag(profile, key_create_table, m_dump.create_table);
    // The current options are read first and written back, so options the profile does not name
    // keep their values.
    sql_connect_options options = m_engine.connect_options();
    load_connect_options(profile, options);
    m_engine.set_connect_options(options);
    return true;
}

bool mysql_converter_impl::store_mysql_profile(udb_profile& profile) const
{
    tk_trace(2, "mysql_converter_impl::store_profile");
    profile.set(profile_section, key_host, tk_utf8_to_u16(m_host));
    profile.set(profile_section, key_user, tk_utf8_to_u16(m_user));
    profile.set(profile_section, key_password, tk_utf8_to_u16(m_password));
    profile.set(profile_section, key_port, tk_utf8_to_u16(m_port));
    // Any line-break value other than 1 is written as "0", matching what the load accepts as 1.
    profile.set(profile_section, key_line_break, m_dump.line_break == 1 ? u"1" : u"0");
    profile.set(profile_section, key_new_version, flag_text(m_dump.new_version));
    profile.set(profile_section, key_add_lock, flag_text(m_dump.add_lock_to_insert));
    profile.set(profile_section, key_insert_comments, flag_text(m_dump.insert_comments));
    profile.set(profile_section, key_create_database, flag_text(m_dump.create_database));
    profile.set(profile_section, key_create_table, flag_text(m_dump.create_table));
    // The connection options are written from the engine's current ones, the same set the load
    // reads back.
    store_connect_options(profile, m_engine.connect_options());
    return true;
}
