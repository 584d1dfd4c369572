// Where the wizard keeps the password, driven as a user would: the
// connection page typed into, "Remember password" ticked or not, the
// wizard closed and opened again.
//
// password_in_keyring runs with a secret service of its own
// (with-keyring: a session bus and an unlocked gnome-keyring);
// password_without_keyring with no session bus at all.
#include "integration/SQL/sql_test_env.h"
#include "integration/wizard/wizard_test_env.h"

#include "wizard/qvl_keyr.h"

#include <QCheckBox>
#include <QLabel>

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
    // Alt+M, the box's mnemonic, ticks it.
    QTest::keyClick(focus(), Qt::Key_M, Qt::AltModifier);
    ASSERT_TRUE(until([&] { return remember().isChecked(); }));
    ASSERT_TRUE(note().isVisible());
    const std::string where = std::string(std::getenv("XDG_CONFIG_HOME")) + "/Software/Velmora/Tablyra";
    EXPECT_NE(note().text().toStdString().find(where), std::string::npos) << note().text().toStdString();
    connect_and_close();
    const auto holding = files_holding(password);
    ASSERT_EQ(holding.size(), 1u);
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

} // namespace
