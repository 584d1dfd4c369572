// Every setting a user can give a conversion, once: the agent's option that
// sets it, its section and key in a profile, its name in the wizard's
// settings file, and the value a new wizard user starts with.
//
// What a setting does, and how its text is read, stays with the layer that
// owns it (its profile code, the agent's option handler, the settings
// file's table in quorvel_converter.cpp); the names and defaults all come
// from here, so the agent, the profiles and the settings file cannot drift
// apart.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "model/profile.h"

#include <cstddef>
#include <cstdint>
#include <iterator>

enum class setting_id : std::uint8_t {
    source,
    destination,
    skip_indexes,
    only_definitions,
    mode,
    format_version,
    split_data,
    wrap_text,
    dates_to_strings,
    blob_to_text,
    open_on_exit,
    host,
    user,
    password,
    port,
    socket,
    ssl,
    ssl_ca,
    ssl_capath,
    ssl_cert,
    ssl_key,
    ssl_verify_server_cert,
    enable_cleartext_plugin,
    dump_line_break,
    dump_new_version,
    dump_add_lock,
    dump_insert_comments,
    dump_create_database,
    dump_create_table,
};

struct setting_names {
    setting_id id;
    const char* option; // the agent's option, nullptr when it has none
    const char16_t* section; // profile section, nullptr when profiles do not carry it
    const char16_t* key; // its key in that section
    const char* stored; // name in the wizard's settings file, nullptr when not kept
    const char* fallback; // what a new wizard user starts with, nullptr: the constructed value
};

inline constexpr const char16_t* generic_section = udb_profile::generic_settings;
inline constexpr const char16_t* excel_section = u"MS Excel settings";
inline constexpr const char16_t* mysql_section = u"MySQL settings";

// In the order of setting_id.
inline constexpr setting_names settings_table[] = {
    {setting_id::source, "--src=", generic_section, u"src", "src", nullptr},
    {setting_id::destination, "--dest=", generic_section, u"dest", "dest", nullptr},
    {setting_id::skip_indexes, nullptr, generic_section, u"skip indexes", nullptr, nullptr},
    {setting_id::only_definitions, nullptr, generic_section, u"only definitions", nullptr, nullptr},
    {setting_id::mode, nullptr, generic_section, u"mode", nullptr, nullptr},
    {setting_id::format_version, "--xls_ver=", excel_section, u"format version", "engine", "1"},
    {setting_id::split_data, "--split", excel_section, u"split data", "split", "0"},
    {setting_id::wrap_text, "--wrap", excel_section, u"wrap text", "wrap text", "1"},
    {setting_id::dates_to_strings, "--date2str", excel_section, u"convert dates to strings", "dates to strings", "0"},
    {setting_id::blob_to_text, "--blob2text", excel_section, u"BLOB to text", "blob2text", "0"},
    {setting_id::open_on_exit, nullptr, nullptr, nullptr, "open on exit", "1"},
    {setting_id::host, "--host=", mysql_section, u"host", "host", nullptr},
    {setting_id::user, "--user=", mysql_section, u"user", "user", nullptr},
    {setting_id::password, "--pswd=", mysql_section, u"password", "pswd", nullptr},
    {setting_id::port, "--port=", mysql_section, u"port", "port", "3306"},
    {setting_id::socket, "--socket=", mysql_section, u"socket", "socket", nullptr},
    {setting_id::ssl, "--ssl", mysql_section, u"ssl", "ssl", nullptr},
    {setting_id::ssl_ca, "--ssl-ca=", mysql_section, u"ssl-ca", "ssl-ca", nullptr},
    {setting_id::ssl_capath, "--ssl-capath=", mysql_section, u"ssl-capath", "ssl-capath", nullptr},
    {setting_id::ssl_cert, "--ssl-cert=", mysql_section, u"ssl-cert", "ssl-cert", nullptr},
    {setting_id::ssl_key, "--ssl-key=", mysql_section, u"ssl-key", "ssl-key", nullptr},
    {setting_id::ssl_verify_server_cert, "--ssl-verify-server-cert", mysql_section, u"ssl-verify-server-cert",
     "ssl-verify-server-cert", nullptr},
    {setting_id::enable_cleartext_plugin, "--enable-cleartext-plugin", mysql_section, u"enable-cleartext-plugin",
     "enable-cleartext-plugin", nullptr},
    {setting_id::dump_line_break, nullptr, mysql_section, u"dump line break", nullptr, nullptr},
    {setting_id::dump_new_version, nullptr, mysql_section, u"dump new version", nullptr, nullptr},
    {setting_id::dump_add_lock, nullptr, mysql_section, u"dump add lock to insert", nullptr, nullptr},
    {setting_id::dump_insert_comments, nullptr, mysql_section, u"dump insert comments", nullptr, nullptr},
    {setting_id::dump_create_database, nullptr, mysql_section, u"dump create database", nullptr, nullptr},
    {setting_id::dump_create_table, nullptr, mysql_section, u"dump create table", nullptr, nullptr},
};

constexpr const setting_names& setting(setting_id id) { return settings_table[static_cast<std::size_t>(id)]; }

// The table is in the order of its ids (checked when the program is built).
constexpr bool settings_table_in_order()
{
    for (std::size_t i = 0; i < std::size(settings_table); ++i)
        if (static_cast<std::size_t>(settings_table[i].id) != i)
            return false;
    return true;
}
static_assert(settings_table_in_order());
