// Page 1: the welcome page, which can load a saved profile.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#include "wizard/wizard.h"

#include "base/text.h"
#include "base/trace.h"
#include "wizard/frame/finish_page.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr int id_title = 1337;
constexpr int id_load_settings = 1115;
constexpr int id_status = 1340;

QLabel* text_label(const char* text, QWidget* parent)
{
    auto* const label = new QLabel(QString::fromUtf8(text), parent);
    label->setWordWrap(false);
    return label;
}

} // namespace

welcome_page::welcome_page(std::u16string profile_extension)
    : wizard_page(page_welcome, nav_next, nullptr, nullptr, help_welcome), m_extension(std::move(profile_extension))
{
    tk_trace(2, "welcome_page::ctor");
    auto* const title = new QLabel(QStringLiteral("Welcome to the Database\nConversion Wizard\n"), this);
    register_control(id_title, title);

    auto* const load = new QPushButton(QStringLiteral("&Load Settings"), this);
    // Enter stays with Next even while the button has the focus.
    load->setAutoDefault(false);
    register_control(id_load_settings, load);
    connect(load, &QPushButton::clicked, this, [this] { shell().guard([this] { on_load_settings(); }); });

    auto* const layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addWidget(text_label("This wizard helps you convert MySQL database into", this));
    layout->addWidget(text_label("MS Excel spreadsheet. Click 'Next' to continue.", this));
    layout->addSpacing(16);
    layout->addWidget(text_label("WARNING: conversion productivity strongly depends", this));
    layout->addWidget(text_label("on amount of available memory. It is recommended that", this));
    layout->addWidget(text_label("you exit all programs before continue with the wizard.", this));
    layout->addStretch(1);
    auto* const buttons = new QHBoxLayout;
    buttons->addWidget(load);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    // What Load Settings did, in one line.
    auto* const status = new QLabel(this);
    status->setTextFormat(Qt::PlainText);
    status->setMinimumWidth(1);
    status->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    register_control(id_status, status);
    layout->addWidget(status);
}

bool welcome_page::page_init()
{
    set_title_font(id_title);
    return true;
}

void welcome_page::on_load_settings()
{
    tk_trace(2, "welcome_page::on_load_settings");
    const std::optional<std::u16string> path = show_profile_open_dialog(window(), m_extension);
    if (!path)
        return;
    auto* const status = ctrl<QLabel>(id_status);
    const QString name = QString::fromStdU16String(*path);
    // A profile that cannot be read is said, with the reason: the user would
    // otherwise go on with settings that are not the profile's.
    const std::string failure = wizard_program::load_profile_from(quorvel_converter::instance(), *path);
    if (!failure.empty()) {
        status->setText(QStringLiteral("The settings were not loaded."));
        shell().error(u"The settings could not be loaded from " + *path + u":\n" + tk_ansi_to_u16(failure));
        return;
    }
    status->setText(QStringLiteral("Settings loaded from %1.").arg(name));
    status->setToolTip(name);
    on_settings_loaded();
}
