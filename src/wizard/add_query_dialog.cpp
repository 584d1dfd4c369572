// The "Add Query" dialog of page 4.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/tables_page.h"

#include "base/text.h"
#include "base/trace.h"
#include "convert/quorvel_converter.h"
#include "model/query_text.h"
#include "wizard/busy_indicator.h"
#include "wizard/frame/wizard_shell.h"
#include "wizard/wizard.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QShortcut>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace {

constexpr const char16_t* blanks = u"\t\n\r ";

set_query_dlg::show_hook& hook_slot()
{
    static set_query_dlg::show_hook hook;
    return hook;
}

// The box's text as typed: block breaks become line feeds, every other
// character (a no-break space in a literal, say) stays as it is.
QString raw_text(const QPlainTextEdit* edit)
{
    QString text = edit->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, QLatin1Char('\n'));
    return text;
}

// At most limit UTF-16 units, never half of a surrogate pair.
int cut_length(const QString& text, int limit)
{
    if (text.size() <= limit)
        return static_cast<int>(text.size());
    return text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit;
}

} // namespace

std::u16string qvl_query_too_long_text(int length)
{
    return u"The query is " + tk_to_u16string(length) + u" characters long; a query may have at most " +
           tk_to_u16string(set_query_dlg::max_query) + u" characters.\nShorten it: it is never cut.";
}

set_query_dlg::set_query_dlg(QWidget* parent, std::u16string name, std::u16string query)
    : QDialog(parent), m_name(std::move(name)), m_query(std::move(query))
{
    tk_trace(2, "set_query_dlg::set_query_dlg");
    setWindowTitle(QStringLiteral("Add Query"));
    // Modal to the wizard only: the help window stays usable beside it.
    setWindowModality(Qt::WindowModal);

    m_name_edit = new QLineEdit(this);
    m_name_edit->setMaxLength(max_name);
    auto* const name_label = new QLabel(QStringLiteral("&Store as Table:"), this);
    name_label->setBuddy(m_name_edit);

    m_query_edit = new QPlainTextEdit(this);
    // Tab moves on to the buttons, so the dialog works from the keyboard.
    m_query_edit->setTabChangesFocus(true);
    m_query_edit->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    m_query_edit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    auto* const query_label = new QLabel(QStringLiteral("&Query:"), this);
    query_label->setBuddy(m_query_edit);

    m_ok = new QPushButton(QStringLiteral("&OK"), this);
    m_ok->setDefault(true);
    m_cancel = new QPushButton(QStringLiteral("&Cancel"), this);
    m_test = new QPushButton(QStringLiteral("&Test Query"), this);
    m_help = new QPushButton(QStringLiteral("&Help"), this);

    auto* const fields = new QVBoxLayout;
    fields->addWidget(name_label);
    fields->addWidget(m_name_edit);
    fields->addSpacing(6);
    fields->addWidget(query_label);
    fields->addWidget(m_query_edit, 1);

    auto* const buttons = new QVBoxLayout;
    buttons->addWidget(m_ok);
    buttons->addWidget(m_cancel);
    buttons->addSpacing(12);
    buttons->addWidget(m_test);
    buttons->addStretch(1);
    buttons->addWidget(m_help);

    auto* const layout = new QHBoxLayout(this);
    layout->addLayout(fields, 1);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    setTabOrder(m_name_edit, m_query_edit);
    setTabOrder(m_query_edit, m_ok);
    setTabOrder(m_ok, m_cancel);
    setTabOrder(m_cancel, m_test);
    setTabOrder(m_test, m_help);

    // A handler that fails ends the wizard through its top-level handler;
    // the dialog goes first so that its modal loop does not hold it up.
    const auto guarded = [this](void (set_query_dlg::*handler)()) {
        return [this, handler] {
            if (!wizard_shell::instance().guard([this, handler] { (this->*handler)(); }))
                QDialog::done(QDialog::Rejected);
        };
    };
    connect(m_ok, &QPushButton::clicked, this, guarded(&set_query_dlg::on_ok));
    connect(m_cancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(m_test, &QPushButton::clicked, this, guarded(&set_query_dlg::on_test_query));
    connect(m_help, &QPushButton::clicked, this, guarded(&set_query_dlg::on_help));
    auto* const f1 = new QShortcut(QKeySequence::HelpContents, this);
    connect(f1, &QShortcut::activated, this, guarded(&set_query_dlg::on_help));

    // Room for a query of a few lines without wrapping them.
    resize(fontMetrics().averageCharWidth() * 96, fontMetrics().height() * 20);
}

set_query_dlg::~set_query_dlg() { tk_trace(2, "set_query_dlg::dtor"); }

void set_query_dlg::set_show_hook(show_hook hook) { hook_slot() = std::move(hook); }

QPushButton* set_query_dlg::button(int id) const
{
    switch (id) {
    case id_ok:
        return m_ok;
    case id_cancel:
        return m_cancel;
    case id_test:
        return m_test;
    case id_help:
        return m_help;
    default:
        return nullptr;
    }
}

bool set_query_dlg::run() { return exec() == QDialog::Accepted; }

void set_query_dlg::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (!m_initialized) {
        m_initialized = true;
        on_init();
    }
    if (show_hook hook = hook_slot())
        QMetaObject::invokeMethod(
            this, [this, hook] { hook(*this); }, Qt::QueuedConnection);
}

void set_query_dlg::on_init()
{
    tk_trace(2, "set_query_dlg::on_init");
    m_name_edit->setText(QString::fromStdU16String(m_name));
    m_query_edit->setPlainText(QString::fromStdU16String(m_query));
    m_name_edit->setFocus(Qt::OtherFocusReason);
    // Centred on the wizard (Qt places a dialog over its parent) and on top.
    raise();
    activateWindow();
}

bool set_query_dlg::length_check()
{
    // A query is never cut: a cut one could lose its WHERE and convert
    // other rows than the user asked for, without a word.
    const qsizetype length = raw_text(m_query_edit).size();
    if (length <= max_query)
        return true;
    wizard_shell::instance().error(qvl_query_too_long_text(static_cast<int>(length)));
    m_query_edit->setFocus(Qt::OtherFocusReason);
    return false;
}

bool set_query_dlg::select_check(const std::u16string& text, std::u16string& trimmed)
{
    trimmed.clear();
    if (text.empty())
        return true;
    const std::size_t first = text.find_first_not_of(blanks);
    if (first != std::u16string::npos)
        trimmed = text.substr(first);
    return udb_is_query_text(std::u16string_view(trimmed));
}

bool set_query_dlg::select_check() { return select_check(raw_text(m_query_edit).toStdU16String(), m_query); }

void set_query_dlg::on_ok()
{
    tk_trace(2, "set_query_dlg::on_ok");
    wizard_shell& shell = wizard_shell::instance();
    const QString name = m_name_edit->text();
    m_name = name.left(cut_length(name, max_name)).toStdU16String();
    if (m_name.empty()) {
        shell.message(u"Table name is empty!");
        m_name_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (!length_check())
        return;
    if (!select_check()) {
        shell.error(udb_not_a_query_text());
        m_query_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    if (m_query.empty()) {
        shell.error(u"Query is empty!");
        m_query_edit->setFocus(Qt::OtherFocusReason);
        return;
    }
    accept();
}

void set_query_dlg::on_test_query()
{
    tk_trace(2, "set_query_dlg::on_test_query");
    wizard_shell& shell = wizard_shell::instance();
    if (!length_check())
        return;
    if (!select_check()) {
        shell.error(udb_not_a_query_text());
        return;
    }
    // Shared with the thread: Cancel leaves the call running after this
    // function has returned.
    auto problem = std::make_shared<std::string>();
    std::exception_ptr failure;
    const busy_result result = qvl_busy_call(
        this, u"Asking the MySQL server about the query...",
        [problem, query = m_query] {
            quorvel_converter& settings = quorvel_converter::instance();
            // After an idle spell the server may have dropped the
            // connection: a lost connection is no verdict on the query.
            settings.get_sql_engine().reconnect_if_lost();
            // Judged by the server without being run.
            *problem = settings.query_problem(query);
        },
        failure);
    if (result == busy_result::cancelled)
        return;
    if (result == busy_result::failed) {
        qvl_report_connection_failure(failure);
        return;
    }
    if (problem->empty())
        shell.message(u"The query is correct.");
    else
        shell.error(tk_utf8_to_u16(*problem));
}

void set_query_dlg::on_help() { wizard_shell::instance().display_help(help_add_query); }

void set_query_dlg::reject()
{
    tk_trace(2, "set_query_dlg::on_cancel");
    QDialog::reject();
}
