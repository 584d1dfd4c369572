// Implements wizard_page.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/wizard_page.h"

#include "base/exceptions.h"
#include "base/trace.h"
#include "wizard/frame/wizard_shell.h"

#include <QAbstractButton>

// A null title makes the page exterior; m_buttons starts as the full navigation mask.
wizard_page::wizard_page(int template_id, int nav_mask, const char16_t* title, const char16_t* subtitle, int help_topic)
    : m_template_id(template_id), m_nav_mask(nav_mask), m_exterior(title == nullptr), m_help_topic(help_topic),
      m_buttons(nav_mask)
{
    tk_trace(2, "wizard_page::ctor(%d)", template_id);
    // Only interior pages get a header; a null subtitle leaves the subtitle empty.
    if (!m_exterior) {
        setTitle(QString::fromUtf16(title));
        setSubTitle(subtitle != nullptr ? QString::fromUtf16(subtitle) : QString());
    }
}

wizard_page::~wizard_page() { tk_trace(2, "wizard_page::dtor"); }

wizard_shell& wizard_page::shell() { return wizard_shell::instance(); }

bool wizard_page::page_init() { return true; }

bool wizard_page::on_kill_active() { return true; }

bool wizard_page::on_finish() { return true; }

// A positive topic opens the help at that number as anchor (topic 1015 gives anchor "1015"), zero
// opens the document's top, and a negative topic does nothing.
void wizard_page::on_help()
{
    if (m_help_topic > 0)
        shell().display_help(m_help_topic);
    else if (m_help_topic == 0)
        shell().display_help();
}

int wizard_page::on_next() { return 0; }

int wizard_page::on_back() { return 0; }

bool wizard_page::on_cancel()
{
    tk_trace(2, "wizard_page::on_cancel");
    return shell().question(u"Are you sure you want to exit the wizard?", true);
}

void wizard_page::on_timer() {}

void wizard_page::register_control(int control_id, QWidget* widget)
{
    // Each id may be registered once per page, with a non-null widget.
    TK_ASSERT(widget != nullptr && !m_controls.contains(control_id));
    m_controls.insert(control_id, widget);
}

QWidget* wizard_page::control(int control_id) const
{
    QWidget* const widget = m_controls.value(control_id, nullptr);
    TK_ASSERT(widget != nullptr);
    return widget;
}

// Disabling leaves the focus where it is.
void wizard_page::enable_ctrl(int control_id, bool enable)
{
    tk_trace(2, "wizard_page::enable_ctrl(%d=%d)", control_id, enable ? 1 : 0);
    QWidget* const widget = control(control_id);
    widget->setEnabled(enable);
    if (enable)
        widget->setFocus(Qt::OtherFocusReason);
}

bool wizard_page::invert_chbox(int control_id)
{
    tk_trace(2, "wizard_page::invert_chbox(%d)", control_id);
    // A control that is not a checkable button fails the assertion. This flip is what changes a
    // wizard_check_box, whose own click does nothing.
    auto* const box = dynamic_cast<QAbstractButton*>(control(control_id));
    TK_ASSERT(box != nullptr && box->isCheckable());
    box->setChecked(!box->isChecked());
    return box->isChecked();
}

void wizard_page::set_title_font(int control_id)
{
    // Made once per page and reused for every label it is set on.
    if (!m_title_font) {
        m_title_font = std::make_unique<QFont>(QStringLiteral("Verdana"), 10, QFont::Bold);
        // Verdana is rarely installed on Linux: a sans-serif stands in.
        m_title_font->setStyleHint(QFont::SansSerif);
    }
    control(control_id)->setFont(*m_title_font);
}

// A pending select_page jump wins. Without a shell, or on the last page in add order, the result
// is -1, which validateCurrentPage treats as Finish.
int wizard_page::nextId() const
{
    if (m_jump_to >= 0)
        return m_jump_to;
    if (!wizard_shell::exists())
        return -1;
    return wizard_shell::instance().next_template(m_template_id);
}

// Completeness follows the mask: nav_back alone (1) gives 1 & 6 = 0, so the page counts as
// incomplete.
bool wizard_page::isComplete() const { return (m_buttons & (nav_next | nav_finish)) != 0; }

void wizard_page::set_wizard_buttons(int mask)
{
    m_buttons = mask;
    // The shell's apply_buttons listens to this signal, so the new mask reaches the buttons after
    // Qt's own update.
    emit completeChanged();
}

bool wizard_page::activate()
{
    tk_trace(2, "wizard_page::OnSetActive");
    // The mask is restored before page_init, so a page that turned its buttons off (the progress
    // page) offers them again; first_show acts only on the first activation.
    set_wizard_buttons(m_nav_mask);
    shell().first_show();
    return page_init();
}
