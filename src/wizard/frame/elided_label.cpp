// Implements elided_label.h.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.

#include "wizard/frame/elided_label.h"

#include <QFontMetrics>

elided_label::elided_label(QWidget* parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    // The page's width decides, never the text's.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void elided_label::set_full_text(const QString& text)
{
    m_full = text;
    setToolTip(text);
    elide();
}

QSize elided_label::minimumSizeHint() const { return {1, QLabel::minimumSizeHint().height()}; }

void elided_label::resizeEvent(QResizeEvent* event)
{
    QLabel::resizeEvent(event);
    elide();
}

void elided_label::elide()
{
    const int room = contentsRect().width();
    setText(room > 0 ? fontMetrics().elidedText(m_full, Qt::ElideMiddle, room) : m_full);
}
