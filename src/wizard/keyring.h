// Where the wizard keeps the connection's password between runs.
//
// When the desktop's secret service answers (a keyring), the password lives
// there, under the service "Tablyra" and the account user@host:port, and
// never in the settings file: it is taken out of the settings before they
// are stored. Without a secret service the password is asked each time,
// unless the user ticked "Remember password": then it is stored in the
// settings file, readable by its owner only, as before.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include <optional>
#include <string>

class quorvel_converter;

class wizard_password {
public:
    static constexpr const char* service = "Tablyra";

    // Once the settings are loaded: asks the secret service for the
    // password of the stored account and puts it into the settings; learns
    // whether a secret service runs and whether the user asked to remember.
    static void load(quorvel_converter& converter);
    // Before the settings are stored: the password goes to the secret
    // service, or stays in the settings only when the user asked for that.
    static void keep(quorvel_converter& converter);

    static bool keyring_available();
    static bool remember();
    static void set_remember(bool on);
    // The settings file the password is stored in without a keyring.
    static std::string settings_file();

    // The account a password is kept under: user@host:port ("localhost"
    // for the local server).
    static std::string account(const quorvel_converter& converter);

    // The secret service itself; each waits for its answer. Nothing (and
    // the service marked unavailable) when no secret service answers.
    static std::optional<std::string> read_secret(const std::string& account, bool& available);
    static bool write_secret(const std::string& account, const std::string& secret);
    static bool remove_secret(const std::string& account);
};
