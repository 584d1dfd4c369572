/*
 * Copies the connection's socket path and TLS settings between sql_connect_options and either a
 * udb_profile section or a settings_file. Both directions walk the same two tables, which pair
 * each key with a string or bool member pointer, so a key is always loaded and stored alike. The
 * profile holds UTF-16 text and writes flags as 1 or 0, while the settings file holds UTF-8 text.
 */
#include "converter/conn_prof.h"

#include "TK/tk_utils.h"
#include "UDB/udb_conv.h"
#include "converter/mysql_converter_impl.h"
#include "converter/settings_file.h"

#include <charconv>
#include <string>

namespace {

constexpr const char16_t* section = mysql_converter_impl::profile_section;

struct text_key {
    const char16_t* key;
    std::string sql_connect_options::*field;
};

constexpr text_key text_keys[] = {
    {u"socket", &sql_connect_options::socket},
    {u"ssl-ca", &sql_connect_options::ssl_ca},
    {u"ssl-capath", &sql_connect_options::ssl_capath},
    {u"ssl-cert", &sql_connect_options::ssl_cert},
    {u"ssl-key", &sql_connect_options::ssl_key},
};

struct flag_key {
    const char16_t* key;
    bool sql_connect_options::*field;
};

constexpr flag_key flag_keys[] = {
    {u"ssl", &sql_connect_options::require_tls},
    {u"ssl-verify-server-cert", &sql_connect_options::verify_server_cert},
};

} // namespace

void load_connect_options(const udb_profile& profile, sql_connect_options& options)
{
    for (const text_key& k : text_keys) {
        const std::u16string value = profile.get(section, k.key);
        if (!value.empty())
            options.*k.field = tk_u16_to_utf8(value);
    }
    for (const flag_key& k : flag_keys) {
        const std::u16string value = profile.get(section, k.key);
        // Any value other than 1 turns the flag off, so "yes" gives false. An empty value keeps
        // what the caller set.
        if (!value.empty())
            options.*k.field = value == u"1";
    }
}

void store_connect_options(udb_profile& profile, const sql_connect_options& options)
{
    for (const text_key& k : text_keys)
        profile.set(section, k.key, tk_utf8_to_u16(options.*k.field));
    for (const flag_key& k : flag_keys)
        profile.set(section, k.key, options.*k.field ? u"1" : u"0");
}

// A missing key leaves its field as it was and makes the result false, but the loops go on, so
// every other key is still loaded.
bool load_connect_options(const settings_file& file, sql_connect_options& options)
{
    bool ok = true;
    for (const text_key& k : text_keys) {
        const std::optional<std::string> value = file.get(tk_u16_to_utf8(k.key));
        if (value)
            options.*k.field = *value;
        ok = value.has_value() && ok;
    }
    for (const flag_key& k : flag_keys) {
        const std::optional<std::string> value = file.get(tk_u16_to_utf8(k.key));
        long number = 0;
        // The whole value must parse as a decimal long: "0" gives false and "2" or "-1" give true,
        // while "", " 1" or "1x" leave the flag alone and count as a failure.
        const bool is_number = value && !value->empty() &&
                               std::from_chars(value->data(), value->data() + value->size(), number).ptr ==
                                   value->data() + value->size();
        if (is_number)
            options.*k.field = number != 0;
        ok = is_number && ok;
    }
    return ok;
}

void store_connect_options(settings_file& file, const sql_connect_options& options)
{
    for (const text_key& k : text_keys)
        file.set(tk_u16_to_utf8(k.key), options.*k.field);
    for (const flag_key& k : flag_keys)
        file.set(tk_u16_to_utf8(k.key), options.*k.field ? "1" : "0");
}
