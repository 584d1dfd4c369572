// The connection page's "Encrypted connection (TLS)..." dialog: require
// TLS, the certificate authority (CA) file, verify the server's certificate.
// The other settings of the connection (a CA folder, a client certificate
// and key, the socket file) come from a profile or the option files and are
// kept as they are.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include "mysql/tls.h"

#include <QDialog>

class QCheckBox;
class QLineEdit;

class tls_dialog : public QDialog {
public:
    tls_dialog(const sql_connect_options& options, QWidget* parent);

    // The settings as the dialog holds them, over the ones it was given.
    sql_connect_options options() const;

private:
    void browse();
    void follow_verify();

    sql_connect_options m_given;
    QCheckBox* m_require = nullptr;
    QLineEdit* m_ca = nullptr;
    QCheckBox* m_verify = nullptr;
    QCheckBox* m_cleartext = nullptr;
};
