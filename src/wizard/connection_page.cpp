// Page 2: the MySQL connection.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/wizard.h"

#include "base/error_messages.h"
#include "base/text.h"
#include "base/trace.h"
#include "mysql/connection.h"
#include "wizard/busy_indicator.h"
#include "wizard/keyring.h"
#include "wizard/tls_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

constexpr int id_local = 1329;
constexpr int id_remote = 1330;
constexpr int id_user = 1012;
constexpr int id_password = 1013;
constexpr int id_host = 1014;
constexpr int id_port = 1015;
constexpr int id_tls = 1340;
constexpr int id_tls_state = 1341;
constexpr int id_remember = 1342;
constexpr int id_password_note = 1343;
// What the edit boxes hold at most.
constexpr int text_limit = 259;

QLineEdit* edit_box(QWidget* parent)
{
    auto* const edit = new QLineEdit(parent);
    edit->setMaxLength(text_limit);
    return edit;
}

QLabel* buddy_label(const char* text, QWidget* buddy, QWidget* parent)
{
    auto* const label = new QLabel(QString::fromUtf8(text), parent);
    label->setBuddy(buddy);
    return label;
}

QLabel* hint_label(const char* text, QWidget* parent)
{
    auto* const label = new QLabel(QString::fromUtf8(text), parent);
    label->setEnabled(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, palette.color(QPalette::Disabled, QPalette::WindowText));
    label->setPalette(palette);
    return label;
}

std::string box_text(const QLineEdit* edit) { return tk_u16_to_ansi(edit->text().toStdU16String()); }

// The prepared texts of the server's errors.
const tk_error_converter& server_messages()
{
    static const tk_error_converter messages(tk_mysql_error_table_size, tk_mysql_error_table);
    return messages;
}

} // namespace

template <class t_converter>
sql_settings_page2<t_converter>::sql_settings_page2()
    : wizard_page(page_connection, nav_back | nav_next, u"Step 1 of 5", u"Connect to MySQL server", help_connection)
{
    tk_trace(2, "sql_settings_page2<t_converter>::ctor");
    auto* const intro =
        new QLabel(QStringLiteral("Provide necessary information to establish connection with MySQL server."), this);

    auto* const mode = new QGroupBox(QStringLiteral(" Access mode "), this);
    auto* const local = new QRadioButton(QStringLiteral("&Local"), mode);
    auto* const remote = new QRadioButton(QStringLiteral("&Remote"), mode);
    auto* const modes = new QButtonGroup(this);
    modes->addButton(local);
    modes->addButton(remote);
    auto* const mode_layout = new QHBoxLayout(mode);
    mode_layout->addWidget(local);
    mode_layout->addSpacing(24);
    mode_layout->addWidget(remote);
    mode_layout->addStretch(1);

    auto* const auth = new QGroupBox(QStringLiteral(" Authorization settings "), this);
    QLineEdit* const user = edit_box(auth);
    QLineEdit* const password = edit_box(auth);
    password->setEchoMode(QLineEdit::Password);
    auto* const auth_layout = new QGridLayout(auth);
    auth_layout->addWidget(buddy_label("&User name:", user, auth), 0, 0);
    auth_layout->addWidget(user, 0, 1);
    auth_layout->addWidget(buddy_label("User pa&ssword:", password, auth), 1, 0);
    auth_layout->addWidget(password, 1, 1);
    // Beside the password, and where it is kept below in a smaller type: the
    // page has room for one short line only.
    auto* const remember = new QCheckBox(QStringLiteral("Re&member password (plain text)"), auth);
    auth_layout->addWidget(remember, 1, 2);
    auto* const password_note = new QLabel(auth);
    QFont small = password_note->font();
    small.setPointSizeF(small.pointSizeF() * 0.85);
    password_note->setFont(small);
    auth_layout->addWidget(password_note, 2, 0, 1, 3);
    auth_layout->setColumnStretch(1, 1);

    auto* const far = new QGroupBox(QStringLiteral(" Remote settings "), this);
    QLineEdit* const host = edit_box(far);
    QLineEdit* const port = edit_box(far);
    auto* const far_layout = new QGridLayout(far);
    far_layout->addWidget(buddy_label("H&ost:", host, far), 0, 0);
    far_layout->addWidget(host, 0, 1);
    far_layout->addWidget(hint_label("(it could be network name or IP address)", far), 0, 2);
    far_layout->addWidget(buddy_label("&Port number:", port, far), 1, 0);
    far_layout->addWidget(port, 1, 1);
    far_layout->addWidget(hint_label("(default MySQL port is 3306)", far), 1, 2);
    far_layout->setColumnStretch(1, 1);

    auto* const tls = new QPushButton(QStringLiteral("Encrypted connection (&TLS)..."), this);
    tls->setAutoDefault(false);
    auto* const tls_state = new QLabel(this);
    tls_state->setWordWrap(true);
    auto* const tls_row = new QHBoxLayout;
    tls_row->addWidget(tls);
    tls_row->addWidget(tls_state, 1);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(mode);
    layout->addWidget(auth);
    layout->addWidget(far);
    layout->addLayout(tls_row);
    layout->addStretch(1);

    register_control(id_local, local);
    register_control(id_tls, tls);
    register_control(id_remember, remember);
    register_control(id_password_note, password_note);
    register_control(id_tls_state, tls_state);
    register_control(id_remote, remote);
    register_control(id_user, user);
    register_control(id_password, password);
    register_control(id_host, host);
    register_control(id_port, port);

    connect(tls, &QPushButton::clicked, this, [this] {
        tls_dialog dialog(t_converter::instance().get_sql_engine().connect_options(), this);
        if (dialog.exec() == QDialog::Accepted)
            t_converter::instance().get_sql_engine().set_connect_options(dialog.options());
    });
    connect(local, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            shell().guard([this] { on_local(); });
    });
    connect(remote, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            shell().guard([this] { on_remote(); });
    });
}

template <class t_converter>
bool sql_settings_page2<t_converter>::page_init()
{
    tk_trace(2, "sql_settings_page2<t_converter>::page_init");
    const t_converter& settings = t_converter::instance();
    ctrl<QLineEdit>(id_user)->setText(QString::fromStdU16String(tk_ansi_to_u16(settings.user())));
    ctrl<QLineEdit>(id_password)->setText(QString::fromStdU16String(tk_ansi_to_u16(settings.password())));
    // With a keyring the password is kept there; without one the user
    // chooses, and learns where it would be stored.
    auto* const remember = ctrl<QCheckBox>(id_remember);
    auto* const note = ctrl<QLabel>(id_password_note);
    remember->setVisible(!wizard_password::keyring_available());
    remember->setChecked(wizard_password::remember());
    const QString file = QString::fromStdString(wizard_password::settings_file());
    // Without a keyring the box itself says how the password is kept, with
    // the file in its tooltip: a note line shown on ticking would make the
    // page taller than a 768-pixel screen leaves it.
    note->setText(QStringLiteral("The password is kept in the desktop's secret service."));
    note->setVisible(wizard_password::keyring_available());
    remember->setToolTip(QStringLiteral("Stored in plain text in %1, readable by you only.").arg(file));
    auto* const local = ctrl<QRadioButton>(id_local);
    auto* const remote = ctrl<QRadioButton>(id_remote);
    // The buttons are set without their handlers; the boxes follow here.
    const QSignalBlocker quiet_local(local);
    const QSignalBlocker quiet_remote(remote);
    if (settings.host().empty()) {
        local->setChecked(true);
        enable_ctrl(id_host, false);
        enable_ctrl(id_port, false);
    } else {
        remote->setChecked(true);
        enable_ctrl(id_host, true);
        enable_ctrl(id_port, true);
        ctrl<QLineEdit>(id_host)->setText(QString::fromStdU16String(tk_ansi_to_u16(settings.host())));
        ctrl<QLineEdit>(id_port)->setText(QString::fromStdU16String(tk_ansi_to_u16(settings.port())));
    }
    // The keyboard starts where there is something to type: the first empty
    // box (scrolled into view by the shell on a small screen).
    for (const int id : {id_user, id_password, id_host, id_port}) {
        auto* const box = ctrl<QLineEdit>(id);
        if (box->isEnabled() && box->text().isEmpty()) {
            box->setFocus(Qt::TabFocusReason);
            break;
        }
    }
    return true;
}

template <class t_converter>
void sql_settings_page2<t_converter>::on_local()
{
    enable_ctrl(id_host, false);
    enable_ctrl(id_port, false);
}

template <class t_converter>
void sql_settings_page2<t_converter>::on_remote()
{
    enable_ctrl(id_host, true);
    enable_ctrl(id_port, true);
}

template <class t_converter>
void sql_settings_page2<t_converter>::store()
{
    std::string host;
    std::string port = mysql_converter_impl::default_port;
    // See on_next: a stray attempt still reads the settings.
    qvl_busy_settle(this, false);
    if (ctrl<QRadioButton>(id_remote)->isChecked()) {
        host = box_text(ctrl<QLineEdit>(id_host));
        port = box_text(ctrl<QLineEdit>(id_port));
    }
    if (!wizard_password::keyring_available())
        wizard_password::set_remember(ctrl<QCheckBox>(id_remember)->isChecked());
    t_converter::instance().store_mysql_settings(host, box_text(ctrl<QLineEdit>(id_user)),
                                                 box_text(ctrl<QLineEdit>(id_password)), port);
}

template <class t_converter>
int sql_settings_page2<t_converter>::on_next()
{
    // An attempt given up with Cancel still reads the settings it started
    // with: it ends before they change.
    if (!qvl_busy_settle(this, true))
        return -1;
    store();
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        this, u"Connecting to the MySQL server...", [] { t_converter::instance().connect_mysql_server(); }, failure);
    if (result == busy_result::done) {
        // Seen when the user comes back to the page.
        ctrl<QLabel>(id_tls_state)
            ->setText(QStringLiteral("Connection: ") +
                      QString::fromStdString(
                          sql_tls_state_text(t_converter::instance().get_sql_engine().tls_cipher().c_str())));
        return 0;
    }
    if (result == busy_result::cancelled)
        return -1;
    try {
        std::rethrow_exception(failure);
    } catch (const sql_auth_not_supported_exception& e) {
        shell().error(e.message());
        shell().display_help(help_connection_errors);
    } catch (const tk_exception& e) {
        shell().error(qvl_connection_error_text(e, true));
        if (tk_is_auth_protocol_error(e.code()))
            shell().display_help(help_connection_errors);
    }
    return -1;
}

namespace {

// Where the wizard connected: the local socket the client library names in
// its message (Local mode, and a host called localhost, go through it), else
// the host and port.
std::u16string server_place(const tk_exception& e)
{
    const std::string& text = e.message();
    const std::size_t socket = text.find("socket '");
    if (socket != std::string::npos) {
        const std::size_t open = socket + 7;
        const std::size_t close = text.find('\'', open + 1);
        if (close != std::string::npos)
            return u"the local socket " + tk_ansi_to_u16(text.substr(open + 1, close - open - 1));
    }
    const quorvel_converter& settings = quorvel_converter::instance();
    if (settings.host().empty())
        return u"the local socket";
    return tk_ansi_to_u16(settings.host()) + u":" + tk_ansi_to_u16(settings.port());
}

} // namespace

std::u16string qvl_connection_error_text(const tk_exception& e, bool first_attempt)
{
    // The client library's own texts name its error numbers; the user is
    // told what happened and what to check, the library's words kept after
    // it for whoever looks further.
    const std::u16string library = u"\n(" + tk_ansi_to_u16(e.message()) + u")";
    switch (e.code() & 0xFFFF) {
    case 2002: // no server on the local socket or at the host and port
    case 2003:
        // Through the local socket (Local mode): the socket is named, not a
        // host and port the user never gave.
        if (e.message().find("socket '") != std::string::npos)
            return u"No MySQL server answers on " + server_place(e) +
                   u".\nCheck that the server is running, or choose Remote and give its host and port." + library;
        break;
    case 2005: // unknown host
        return u"The host " + tk_ansi_to_u16(quorvel_converter::instance().host()) +
               u" was not found.\nCheck the host name: a network name or an IP address." + library;
    case 2006: // server has gone away
    case 2013: // lost connection
        if (first_attempt)
            return u"The MySQL server at " + server_place(e) +
                   u" did not answer: the connection was taken, then closed before the server replied.\n"
                   u"Check that the host and port belong to a MySQL server, then try again." +
                   library;
        return u"The connection to the MySQL server was lost and could not be made again.\n"
               u"Check that the server is running, then try again." +
               library;
    case 1049: // unknown database
        return u"The database no longer exists on the MySQL server." + library;
    default:
        break;
    }
    const std::string prepared = server_messages().convert(e.code());
    if (!prepared.empty())
        return tk_ansi_to_u16(prepared);
    return tk_ansi_to_u16(e.message());
}

void qvl_report_connection_failure(const std::exception_ptr& failure)
{
    try {
        std::rethrow_exception(failure);
    } catch (const tk_exception& e) {
        wizard_shell::instance().error(qvl_connection_error_text(e));
    }
}

bool qvl_reconnect(QWidget* parent)
{
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        parent, u"Connecting to the MySQL server again...",
        [] { quorvel_converter::instance().get_sql_engine().reconnect_if_lost(); }, failure);
    if (result == busy_result::done)
        return true;
    if (result == busy_result::failed)
        qvl_report_connection_failure(failure);
    return false;
}

bool qvl_connect_for_run(QWidget* parent)
{
    for (;;) {
        std::exception_ptr failure;
        const busy_result result = qvl_busy_call(
            parent, u"Checking the connection to the MySQL server...",
            [] { quorvel_converter::instance().get_sql_engine().reconnect_if_lost(); }, failure);
        if (result == busy_result::done)
            return true;
        if (result == busy_result::cancelled)
            return false;
        std::u16string text;
        try {
            std::rethrow_exception(failure);
        } catch (const tk_exception& e) {
            text = qvl_connection_error_text(e);
        }
        text += u"\n\nConnect again now? (No stays on this page; your choices are kept.)";
        if (!wizard_shell::instance().question(text, false))
            return false;
    }
}

template <class t_converter>
int sql_settings_page2<t_converter>::on_back()
{
    store();
    return 0;
}

template class sql_settings_page2<quorvel_converter>;
