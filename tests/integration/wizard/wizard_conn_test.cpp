// The connection page as a user of a hosted server drives it: the
// encrypted connection's dialog against the server's TLS, and where the
// password is kept: "Remember password" ticked or not, the wizard closed and
// opened again.
//
// password_in_keyring runs with a secret service of its own
// (with-keyring: a session bus and an unlocked gnome-keyring);
// password_without_keyring and tls_dialog with no session bus at all.
#include "integration/mysql/mysql_test_env.h"
#include "integration/wizard/wizard_test_env.h"

#include "wizard/keyring.h"
#include "wizard/tls_dialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

namespace fs = std::filesystem;

constexpr int id_remote = 1330;
constexpr int id_user = 1012;
constexpr int id_password = 1013;
constexpr int id_host = 1014;
constexpr int id_port = 1015;
constexpr int id_remember = 1342;
constexpr int id_password_note = 1343;
constexpr int id_tls = 1340;
constexpr int id_tls_state = 1341;

// The settings files that hold the text, with their modes.
std::vector<std::pair<fs::path, fs::perms>> files_holding(const std::string& text)
{
    std::vector<std::pair<fs::path, fs::perms>> found;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(std::getenv("XDG_CONFIG_HOME"))) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        if (bytes.str().find(text) != std::string::npos)
            found.emplace_back(entry.path(), fs::status(entry.path()).permissions());
    }
    return found;
}

class password_test : public wizard_test::wizard_fixture {
protected:
    // A password of this test's own, so that no other setting holds it.
    const std::string password = sql_test::settings().password;

    // The connection page filled in as a user types it.
    void fill_connection()
    {
        const sql_test::server_settings server = sql_test::settings();
        click(QWizard::NextButton);
        ASSERT_EQ(shell().currentId(), page_connection);
        QTest::mouseClick(page().ctrl<QRadioButton>(id_remote), Qt::LeftButton);
        type(id_host, server.host);
        type(id_port, std::to_string(server.port));
        type(id_user, server.user);
        type(id_password, password);
    }
    void connect_and_close()
    {
        click(QWizard::NextButton);
        ASSERT_EQ(shell().currentId(), page_source) << "the test server refused the login";
        shell().hide();
        program.reset(); // the settings are stored
    }
    // The wizard opened again, on the connection page.
    void open_again()
    {
        program = std::make_unique<wizard_program>();
        start();
        click(QWizard::NextButton);
        ASSERT_EQ(shell().currentId(), page_connection);
    }
    QString password_box() { return page().ctrl<QLineEdit>(id_password)->text(); }
    QCheckBox& remember() { return *page().ctrl<QCheckBox>(id_remember); }
    QLabel& note() { return *page().ctrl<QLabel>(id_password_note); }
};

// The settings file of the wizard's store, as the program finds it.
std::string holding_file() { return std::string(std::getenv("XDG_CONFIG_HOME")) + "/Velmora/Tablyra.conf"; }

using password_without_keyring = password_test;
using password_in_keyring = password_test;

TEST_F(password_without_keyring, asked_again_unless_remember_is_ticked)
{
    start();
    fill_connection();
    ASSERT_FALSE(wizard_password::keyring_available());
    EXPECT_TRUE(remember().isVisible());
    EXPECT_FALSE(remember().isChecked());
    EXPECT_FALSE(note().isVisible());
    connect_and_close();
    EXPECT_TRUE(files_holding(password).empty());

    open_again();
    EXPECT_EQ(password_box(), QString()) << "the password was kept without Remember password";
    EXPECT_EQ(page().ctrl<QLineEdit>(id_user)->text().toStdString(), sql_test::settings().user);
}

TEST_F(password_without_keyring, remembered_in_the_settings_file_readable_by_its_owner_only)
{
    start();
    fill_connection();
    // Ticking the box does not make the page taller: the box says how the
    // password is kept, its tooltip where.
    const int height = note().parentWidget()->sizeHint().height();
    EXPECT_EQ(remember().text(), QStringLiteral("Re&member password (plain text)"));
    // Alt+M, the box's mnemonic, ticks it.
    QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return remember().isChecked(); }));
    EXPECT_FALSE(note().isVisible());
    EXPECT_EQ(note().parentWidget()->sizeHint().height(), height);
    // The file the password lands in, named in full where the line is cut.
    const std::string where = holding_file();
    EXPECT_EQ(remember().toolTip().toStdString(), "Stored in plain text in " + where + ", readable by you only.");
    connect_and_close();
    const auto holding = files_holding(password);
    ASSERT_EQ(holding.size(), 1u);
    EXPECT_EQ(holding.front().first.string(), where);
    EXPECT_EQ(holding.front().second & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << holding.front().first;

    open_again();
    EXPECT_EQ(password_box().toStdString(), password);
    EXPECT_TRUE(remember().isChecked());

    // Unticked again: gone from the file at the next close.
    QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return !remember().isChecked(); }));
    connect_and_close();
    EXPECT_TRUE(files_holding(password).empty());
}

TEST_F(password_in_keyring, kept_in_the_secret_service_never_in_the_settings_file)
{
    start();
    fill_connection();
    ASSERT_TRUE(wizard_password::keyring_available()) << "no secret service: run under tests/.../with-keyring";
    EXPECT_FALSE(remember().isVisible());
    EXPECT_TRUE(note().isVisible());
    EXPECT_EQ(note().text(), QStringLiteral("The password is kept in the desktop's secret service."));
    connect_and_close();
    EXPECT_TRUE(files_holding(password).empty());

    const sql_test::server_settings server = sql_test::settings();
    const std::string account = server.user + "@" + server.host + ":" + std::to_string(server.port);
    bool available = false;
    EXPECT_EQ(wizard_password::read_secret(account, available), std::optional<std::string>(password));

    open_again();
    EXPECT_EQ(password_box().toStdString(), password);
    // An emptied password box takes the password out of the keyring too.
    type(id_password, "");
    click(QWizard::NextButton);
    shell().hide();
    program.reset();
    EXPECT_EQ(wizard_password::read_secret(account, available), std::nullopt);
    EXPECT_TRUE(available);
}

class tls_dialog_test : public password_test {
protected:
    // Opens the dialog with Alt+T, lets `fill` act on it while it is shown,
    // and closes it with Enter (OK).
    void through_dialog(const std::function<void(QDialog&)>& fill)
    {
        bool done = false;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            // The wizard is a modal dialog too.
            auto* const dialog = dynamic_cast<tls_dialog*>(QApplication::activeModalWidget());
            if (dialog == nullptr || done)
                return;
            done = true;
            // Keys reach the mnemonics once the dialog has the focus.
            EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
            fill(*dialog);
            QTest::keyClick(dialog, Qt::Key_Return);
        });
        poll.start(20);
        QTest::keyClick(focus(), Qt::Key_T, Qt::AltModifier);
        ASSERT_TRUE(until([&] { return done; })) << "the dialog did not open";
        ASSERT_TRUE(until([&] { return dynamic_cast<tls_dialog*>(QApplication::activeModalWidget()) == nullptr; }))
            << "the dialog did not close";
        // A window system gives the focus back to the wizard; the offscreen
        // platform leaves that to the program.
        QApplication::setActiveWindow(&shell());
        QCoreApplication::processEvents();
    }
    void tls_account()
    {
        type(id_user, sql_test::required_env("TABLYRA_TEST_MYSQL_USER_TLS"));
        type(id_password, sql_test::required_env("TABLYRA_TEST_MYSQL_PASSWORD_TLS"));
    }
};

TEST_F(tls_dialog_test, verified_against_the_ca_then_refused_with_another)
{
    start();
    fill_connection();
    tls_account();
    through_dialog([](QDialog& dialog) {
        auto* const ca = dialog.findChild<QLineEdit*>(QStringLiteral("tls_ca"));
        auto* const verify = dialog.findChild<QCheckBox*>(QStringLiteral("tls_verify"));
        auto* const require = dialog.findChild<QCheckBox*>(QStringLiteral("tls_require"));
        ca->setFocus();
        QTest::keyClicks(ca, QString::fromStdString(sql_test::required_env("TABLYRA_TEST_MYSQL_SSL_CA")));
        // Tab to the box, Space ticks it (sent to the box itself: the
        // offscreen platform's activation of a new window is not to be
        // relied on under load, which a mnemonic needs).
        QTest::keyClick(ca, Qt::Key_Tab);
        QTest::keyClick(dialog.focusWidget(), Qt::Key_Tab); // past Browse...
        ASSERT_EQ(dialog.focusWidget(), verify);
        QTest::keyClick(verify, Qt::Key_Space);
        EXPECT_TRUE(verify->isChecked());
        // Verifying requires encryption: the box says so and is fixed.
        EXPECT_TRUE(require->isChecked());
        EXPECT_FALSE(require->isEnabled());
    });
    const sql_connect_options chosen = settings().get_sql_engine().connect_options();
    EXPECT_TRUE(chosen.verify_server_cert);
    EXPECT_EQ(chosen.ssl_ca, sql_test::required_env("TABLYRA_TEST_MYSQL_SSL_CA"));

    click(QWizard::NextButton);
    ASSERT_EQ(shell().currentId(), page_source) << "the TLS account was refused";
    click(QWizard::BackButton);
    ASSERT_EQ(shell().currentId(), page_connection);
    EXPECT_TRUE(page().ctrl<QLabel>(id_tls_state)->text().startsWith(QStringLiteral("Connection: Encrypted (TLS, ")))
        << page().ctrl<QLabel>(id_tls_state)->text().toStdString();

    // Another CA: the server's certificate fails verification, said so.
    QTest::mouseClick(page().ctrl<QLineEdit>(id_user), Qt::LeftButton);
    through_dialog([](QDialog& dialog) {
        auto* const ca = dialog.findChild<QLineEdit*>(QStringLiteral("tls_ca"));
        ca->clear();
        QTest::keyClicks(ca, QString::fromStdString(sql_test::required_env("TABLYRA_TEST_MYSQL_SSL_OTHER_CA")));
    });
    click(QWizard::NextButton);
    EXPECT_EQ(shell().currentId(), page_connection);
    ASSERT_GE(boxes.count(), 1u);
    EXPECT_NE(boxes.last().text.find(u"The MySQL server's certificate failed verification ("), std::u16string::npos)
        << QString::fromStdU16String(boxes.last().text).toStdString();

    // The settings outlive the wizard.
    shell().hide();
    program.reset();
    open_again();
    EXPECT_TRUE(settings().get_sql_engine().connect_options().verify_server_cert);
}

} // namespace
