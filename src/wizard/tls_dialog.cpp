// Implements tls_dialog.h.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.

#include "wizard/tls_dialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>
#include <QVBoxLayout>

// The dialog keeps a copy of the given options in m_given, and each box starts from the matching
// field of those options, so opening and accepting without changes hands the same values back.
tls_dialog::tls_dialog(const sql_connect_options& options, QWidget* parent) : QDialog(parent), m_given(options)
{
    setWindowTitle(QStringLiteral("Encrypted connection (TLS)"));
    auto* const intro = new QLabel(QStringLiteral("Without these settings the connection is encrypted when the "
                                                  "server offers it, and the server's certificate is not checked."),
                                   this);
    intro->setWordWrap(true);

    m_require = new QCheckBox(QStringLiteral("&Require an encrypted connection"), this);
    m_require->setObjectName(QStringLiteral("tls_require"));
    m_require->setChecked(options.require_tls);

    m_ca = new QLineEdit(QString::fromStdString(options.ssl_ca), this);
    m_ca->setObjectName(QStringLiteral("tls_ca"));
    auto* const ca_label = new QLabel(QStringLiteral("&CA file:"), this);
    ca_label->setBuddy(m_ca);
    auto* const browse_button = new QPushButton(QStringLiteral("&Browse..."), this);
    // Enter keeps going to the dialog's OK button even while Browse has the focus.
    browse_button->setAutoDefault(false);

    m_verify = new QCheckBox(QStringLiteral("&Verify the server's certificate against the CA file"), this);
    m_verify->setObjectName(QStringLiteral("tls_verify"));
    m_verify->setChecked(options.verify_server_cert);

    m_cleartext = new QCheckBox(QStringLiteral("Allow the password in clear te&xt without TLS (PAM, LDAP)"), this);
    m_cleartext->setObjectName(QStringLiteral("tls_cleartext"));
    m_cleartext->setChecked(options.enable_cleartext_plugin);

    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);

    auto* const ca_row = new QGridLayout;
    ca_row->addWidget(ca_label, 0, 0);
    ca_row->addWidget(m_ca, 0, 1);
    ca_row->addWidget(browse_button, 0, 2);
    // Only the path column widens with the dialog; the label and Browse keep their size.
    ca_row->setColumnStretch(1, 1);

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(intro);
    layout->addWidget(m_require);
    layout->addLayout(ca_row);
    layout->addWidget(m_verify);
    layout->addWidget(m_cleartext);
    layout->addStretch(1);
    layout->addWidget(buttons);
    setMinimumWidth(480);

    connect(browse_button, &QPushButton::clicked, this, [this] { browse(); });
    connect(m_verify, &QCheckBox::toggled, this, [this] { follow_verify(); });
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Run once here so that a dialog opened with verification already on starts with Require
    // checked and locked; the toggled connection handles every later change.
    follow_verify();
}

// Verifying is refusing a server that does not encrypt: the box says so.
void tls_dialog::follow_verify()
{
    // Unchecking Verify re-enables Require but leaves it checked, so the user must clear it by
    // hand to drop the requirement.
    if (m_verify->isChecked())
        m_require->setChecked(true);
    m_require->setEnabled(!m_verify->isChecked());
}

void tls_dialog::browse()
{
    // The file dialog opens in the user's Documents folder when the box is empty, otherwise at the
    // path already typed.
    const QString start =
        m_ca->text().isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : m_ca->text();
    const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("CA file"), start,
                                                      QStringLiteral("Certificates (*.pem *.crt);;All files (*)"));
    // A cancelled file dialog returns an empty string, which leaves the typed path untouched.
    if (!file.isEmpty())
        m_ca->setText(file);
}

sql_connect_options tls_dialog::options() const
{
    // Starting from m_given lets every setting this dialog does not show (CA folder, client
    // certificate and key, socket) pass through unchanged.
    sql_connect_options options = m_given;
    options.require_tls = m_require->isChecked();
    // Blanks around the path are dropped; a box holding only spaces yields an empty ssl_ca.
    options.ssl_ca = m_ca->text().trimmed().toStdString();
    options.verify_server_cert = m_verify->isChecked();
    options.enable_cleartext_plugin = m_cleartext->isChecked();
    return options;
}
