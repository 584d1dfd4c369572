// A one-line label for a path or a status that may be longer than its
// place: the middle gives way to "...", so the start and the file name stay
// readable, and the whole text is its tooltip.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <QLabel>
#include <QString>

class elided_label : public QLabel {
public:
    explicit elided_label(QWidget* parent = nullptr);

    // The whole text; what is shown is elided to the label's width.
    void set_full_text(const QString& text);
    const QString& full_text() const noexcept { return m_full; }

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();

    QString m_full;
};
