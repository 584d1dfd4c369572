// What reaches a server before TLS is up, and the clear-text password,
// against the fake server of fake_login_server.h.
#include "fake_login_server.h"

#include "base/exceptions.h"
#include "mysql/connection.h"
#include "mysql/tls.h"

#include <gtest/gtest.h>

#include <string>

namespace {

const std::string password = "Pw-0f-the-t3st-Account";

struct login_outcome {
    bool connected = false;
    std::string message;
    std::string received;
};

login_outcome log_in(const sql_connect_options& options)
{
    fake_login::server server;
    login_outcome outcome;
    {
        sql_engine engine;
        engine.set_read_timeout(10);
        engine.set_connect_options(options);
        try {
            engine.connect("127.0.0.1", "someone", password, server.port());
            outcome.connected = engine.is_connected();
        } catch (const tk_exception& e) {
            outcome.message = e.message();
        }
    }
    outcome.received = server.received();
    return outcome;
}

// --ssl against a server that offers no TLS: not a byte is written, not
// even the user name.
TEST(login, tls_required_sends_nothing_to_a_server_without_tls)
{
    sql_connect_options options;
    options.require_tls = true;
    const login_outcome outcome = log_in(options);
    EXPECT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.message, sql_tls_not_offered_text);
    EXPECT_EQ(outcome.received, "") << "the client wrote to a server without TLS";
}

// Without TLS a request for the clear-text password gets no password, and
// the user is told why; the same with TLS only preferred.
TEST(login, the_clear_text_password_is_refused_without_tls)
{
    const login_outcome outcome = log_in(sql_connect_options{});
    EXPECT_FALSE(outcome.connected);
    EXPECT_EQ(outcome.message, sql_cleartext_refused_text);
    EXPECT_NE(outcome.received.find("someone"), std::string::npos) << "the login reached the server";
    EXPECT_EQ(outcome.received.find(password), std::string::npos) << "the password went out in clear";
}

// Allowed by the user, the password is sent as the server asked: the
// recording above would have seen it.
TEST(login, the_clear_text_password_is_sent_when_the_user_allows_it)
{
    sql_connect_options options;
    options.enable_cleartext_plugin = true;
    const login_outcome outcome = log_in(options);
    EXPECT_TRUE(outcome.connected) << outcome.message;
    EXPECT_NE(outcome.received.find(password + '\0'), std::string::npos);
}

} // namespace
