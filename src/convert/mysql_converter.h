// The MySQL side of the product converter: the connection settings, the
// dump settings a profile carries, and the engine every statement goes
// through. It is the second base of quorvel_converter, so its profile
// operations are called by the product class rather than through the
// converter's chain.
//
// The connection texts are held as the user typed them (UTF-8 when they come
// from a profile). The password is never traced or printed, and is wiped
// from memory when the object goes.
// Layer convert; it may use base, model, mysql, xls/cfb and xls.
#pragma once

#include "convert/settings_table.h"
#include "mysql/connection.h"

#include <cstdint>
#include <string>

class udb_profile;

class mysql_converter_impl {
public:
    static constexpr const char16_t* profile_section = mysql_section;
    static constexpr const char* default_port = setting(setting_id::port).fallback;
    static constexpr const char* invalid_port_message = "Invalid port number";

    mysql_converter_impl();
    virtual ~mysql_converter_impl();
    mysql_converter_impl(const mysql_converter_impl&) = delete;
    mysql_converter_impl& operator=(const mysql_converter_impl&) = delete;

    // Each value with the spaces at both ends removed. What is left empty
    // is taken from the option files when connecting (the port, else the
    // default one).
    void store_mysql_settings(const std::string& host, const std::string& user, const std::string& password,
                              const std::string& port);
    // Connects the engine. A port that is not a number from 1 to 65535 is the
    // level-1 error "Invalid port number" (an empty one is the option files'
    // or the default); the engine raises its own errors.
    void connect_mysql_server();

    // The port text by the leading-digits rule: 0 when it does not start with
    // a digit, and 0 for a number beyond the last TCP port as well, so that a
    // value like 70000 is refused instead of wrapping around.
    static int port_number(const std::string& port);

    bool load_mysql_profile(const udb_profile& profile);
    bool store_mysql_profile(udb_profile& profile) const;

    sql_engine& get_sql_engine() noexcept { return m_engine; }
    const sql_engine& get_sql_engine() const noexcept { return m_engine; }

    const std::string& host() const noexcept { return m_host; }
    void set_host(std::string host) { m_host = std::move(host); }
    const std::string& user() const noexcept { return m_user; }
    void set_user(std::string user) { m_user = std::move(user); }
    const std::string& password() const noexcept { return m_password; }
    void set_password(std::string password);
    const std::string& port() const noexcept { return m_port; }
    void set_port(std::string port) { m_port = std::move(port); }

    // Dump settings: carried through profiles, never used in a conversion.
    struct dump_settings {
        std::int32_t line_break = 0;
        bool new_version = true;
        bool add_lock_to_insert = true;
        bool insert_comments = true;
        bool create_database = false;
        bool create_table = true;
        bool operator==(const dump_settings&) const = default;
    };
    const dump_settings& dump() const noexcept { return m_dump; }
    dump_settings& dump() noexcept { return m_dump; }

protected:
    // The settings file of the product class reads and writes these.
    std::string m_host;
    std::string m_user;
    std::string m_password;
    std::string m_port = default_port;

private:
    dump_settings m_dump;
    sql_engine m_engine;
};
