// The page base of the wizard: one QWizardPage per page, reached by the
// template id it was made from.
//
// A page reads the settings into its controls every time it becomes current
// (page_init, from either direction) and writes them back when it is left
// with Next or Back. QWizard's own hooks are bent to that rule: its
// initializePage/cleanupPage do nothing here (the shell calls page_init on
// every activation and on_back when Back is pressed), and the buttons a page
// offers are its navigation mask, not Qt's completeness rules.
//
// Controls are registered under their numeric ids so that the generic
// operations (enable_ctrl, invert_chbox, the title font) and the tests can
// find them. Check boxes of the wizard are not automatic: a click does not
// flip the box by itself but is routed to the page, which flips it with
// invert_chbox.
// Layer wizard/frame; it may use base, model, mysql, xls/cfb, xls and convert.
#pragma once

#include <QCheckBox>
#include <QFont>
#include <QHash>
#include <QWizardPage>

#include <memory>
#include <string>

class wizard_shell;

// Which wizard buttons a page enables when it becomes current.
enum wizard_nav : int {
    nav_none = 0,
    nav_back = 1,
    nav_next = 2,
    nav_finish = 4,
};

// A check box whose click is handed to its page instead of flipping it.
class wizard_check_box : public QCheckBox {
public:
    explicit wizard_check_box(const QString& text, QWidget* parent = nullptr) : QCheckBox(text, parent) {}

protected:
    void nextCheckState() override {}
};

class wizard_page : public QWizardPage {
public:
    // An interior page has a header title and subtitle; an exterior page
    // (title nullptr) shows the watermark instead of the header band.
    // help_topic: 0 for the help file's default topic, -1 for a page
    // without a Help button.
    wizard_page(int template_id, int nav_mask, const char16_t* title, const char16_t* subtitle, int help_topic);
    ~wizard_page() override;

    int template_id() const noexcept { return m_template_id; }
    int nav_mask() const noexcept { return m_nav_mask; }
    bool is_exterior() const noexcept { return m_exterior; }
    bool has_help() const noexcept { return m_help_topic >= 0; }
    int help_topic() const noexcept { return m_help_topic; }

    // Called each time the page becomes current, after its navigation
    // buttons are set; false refuses the activation.
    virtual bool page_init();
    // The page is being left; false keeps it.
    virtual bool on_kill_active();
    // Finish pressed; true lets the wizard close.
    virtual bool on_finish();
    // Help pressed or F1: the page's topic by default.
    virtual void on_help();
    // Next or Back pressed: 0 moves, -1 stays.
    virtual int on_next();
    virtual int on_back();
    // Cancel, Escape or the close box: asks whether to leave the wizard.
    virtual bool on_cancel();
    // A tick of the shell's refresh timer while this page is current.
    virtual void on_timer();

    // Enables or disables a control; an enabled control also takes the
    // keyboard focus.
    void enable_ctrl(int control_id, bool enable);
    // Flips a check box and returns its new state.
    bool invert_chbox(int control_id);
    // The bold title font (10 points) on a label.
    void set_title_font(int control_id);

    // The control registered under an id; an unknown id is an internal
    // error.
    QWidget* control(int control_id) const;
    template <class T>
    T* ctrl(int control_id) const
    {
        return static_cast<T*>(control(control_id));
    }

    // Where the page goes on Next: the next page of the wizard unless a
    // jump was asked for (wizard_shell::select_page).
    int nextId() const override;
    bool isComplete() const override;
    void initializePage() override {}
    void cleanupPage() override {}

    // Activation by the shell: buttons, first show, page_init.
    bool activate();
    // The buttons this page enables now (the progress page turns them off).
    void set_wizard_buttons(int mask);
    int current_buttons() const noexcept { return m_buttons; }

    // A page Back passes over to the one before it (the progress page: a
    // run is not started by going back).
    bool passed_over_by_back() const noexcept { return m_passed_over_by_back; }
    void set_passed_over_by_back(bool on) noexcept { m_passed_over_by_back = on; }

protected:
    void register_control(int control_id, QWidget* widget);
    static wizard_shell& shell();

private:
    friend class wizard_shell;

    const int m_template_id;
    const int m_nav_mask;
    const bool m_exterior;
    const int m_help_topic;
    int m_buttons;
    int m_jump_to = -1;
    bool m_passed_over_by_back = false;
    std::unique_ptr<QFont> m_title_font;
    QHash<int, QWidget*> m_controls;
};
