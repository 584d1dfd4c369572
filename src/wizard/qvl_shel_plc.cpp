// Pages 4 to 7 as they stand until their own work is done.
#include "wizard/qvl_shel.h"

#include <QLabel>
#include <QVBoxLayout>

// Builds a page that shows only the given text, passing the template, buttons, titles and help
// topic to the base page.
placeholder_page::placeholder_page(int template_id, int nav_mask, const wchar_t* title, const wchar_t* subtitle,
                                   int help_topic, const QString& text)
    : wizard_page(template_id, nav_mask, title, subtitle, help_topic)
{
    auto* const layout = new QVBoxLayout(this);
    // Only an exterior page gets the bold heading above the text.
    if (is_exterior()) {
        auto* const heading = new QLabel(QStringLiteral("Conversion is Completed"), this);
        register_control(1313, heading);
        QFont bold(QStringLiteral("Verdana"), 10, QFont::Bold);
        // Where Verdana is missing, the hint lets Qt fall back to a sans-serif font.
        bold.setStyleHint(QFont::SansSerif);
        heading->setFont(bold);
        layout->addWidget(heading);
        layout->addSpacing(12);
    }
    auto* const label = new QLabel(text, this);
    label->setWordWrap(false);
    layout->addWidget(label);
    // The stretch keeps the labels at the top of the page.
    layout->addStretch(1);
}
