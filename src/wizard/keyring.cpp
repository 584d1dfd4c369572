// Implements keyring.h.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.

#include "wizard/keyring.h"

#include "base/trace.h"
#include "convert/quorvel_converter.h"
#include "convert/settings_file.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* remember_value = "remember password";

bool g_keyring = false;
bool g_remember = false;

// Runs a job of the secret service to its end.
void run_job(QKeychain::Job& job)
{
    job.setAutoDelete(false);
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
    job.start();
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

bool exchange_remember(bool& remember, bool store)
{
    settings_file file;
    if (!file.load() && file.path().empty())
        return false;
    if (store) {
        file.set(remember_value, remember ? "1" : "0");
        return file.save();
    }
    const std::optional<std::string> value = file.get(remember_value);
    long number = 0;
    if (!value || value->empty() ||
        std::from_chars(value->data(), value->data() + value->size(), number).ptr != value->data() + value->size())
        return false;
    remember = number != 0;
    return true;
}

} // namespace

std::optional<std::string> wizard_password::read_secret(const std::string& account, bool& available)
{
    QKeychain::ReadPasswordJob job(QString::fromUtf8(service));
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(account));
    run_job(job);
    // "Not found" is an answer: a service runs.
    available = job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
    if (job.error() != QKeychain::NoError) {
        tk_trace(1, "wizard_password::read_secret: %s", job.errorString().toStdString().c_str());
        return std::nullopt;
    }
    return job.textData().toStdString();
}

bool wizard_password::write_secret(const std::string& account, const std::string& secret)
{
    QKeychain::WritePasswordJob job(QString::fromUtf8(service));
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(account));
    job.setTextData(QString::fromStdString(secret));
    run_job(job);
    if (job.error() != QKeychain::NoError)
        tk_trace(3, "The password could not be stored in the secret service: %s",
                 job.errorString().toStdString().c_str());
    return job.error() == QKeychain::NoError;
}

bool wizard_password::remove_secret(const std::string& account)
{
    QKeychain::DeletePasswordJob job(QString::fromUtf8(service));
    job.setInsecureFallback(false);
    job.setKey(QString::fromStdString(account));
    run_job(job);
    return job.error() == QKeychain::NoError || job.error() == QKeychain::EntryNotFound;
}

std::string wizard_password::account(const quorvel_converter& converter)
{
    const std::string host = converter.host().empty() ? "localhost" : converter.host();
    return converter.user() + "@" + host + ":" + converter.port();
}

void wizard_password::load(quorvel_converter& converter)
{
    tk_trace(2, "wizard_password::load");
    g_remember = false;
    exchange_remember(g_remember, false);
    bool available = false;
    const std::optional<std::string> secret = read_secret(account(converter), available);
    g_keyring = available;
    if (secret)
        converter.set_password(*secret);
    // A password the settings file still holds from a run without a keyring
    // stays in the settings until keep() moves it to the keyring.
}

void wizard_password::keep(quorvel_converter& converter)
{
    tk_trace(2, "wizard_password::keep");
    exchange_remember(g_remember, true);
    if (g_keyring) {
        if (converter.password().empty())
            remove_secret(account(converter));
        else
            write_secret(account(converter), converter.password());
        // Never in the settings file while a keyring runs, stored there or
        // not: the user is asked again rather than the file holding it.
        converter.set_password({});
        return;
    }
    if (!g_remember)
        converter.set_password({});
}

bool wizard_password::keyring_available() { return g_keyring; }
bool wizard_password::remember() { return g_remember; }
void wizard_password::set_remember(bool on) { g_remember = on; }

std::string wizard_password::settings_file()
{
    std::string file = ::settings_file::default_path();
    // Shorter as the user knows it.
    const char* const home = std::getenv("HOME");
    const std::size_t home_size = home != nullptr ? std::strlen(home) : 0;
    if (home_size > 1 && file.compare(0, home_size, home) == 0 && file.size() > home_size && file[home_size] == '/')
        file.replace(0, home_size, 1, '~');
    return file;
}
