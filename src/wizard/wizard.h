// The wizard tablyra: its converter, its pages and the program around them.
//
// Start-up, in this order: the error handler (with the wizard's own date
// message), the GUI library (a display must open and the Qt run-time must be
// at least the version the program was built with; otherwise "Failed to
// initialize GUI library" and status 255), the converter (which loads the
// stored settings), a profile named on the command line, the shell with its
// title, the seven pages; then the modal wizard. Shut-down destroys the
// pages from the last to the first, the shell, the converter (which stores
// the settings), the GUI library and the error handler.
// Layer wizard; it may use base, model, mysql, xls/cfb, xls, convert and wizard/frame.
#pragma once

#include "base/error_messages.h"
#include "convert/quorvel_converter.h"
#include "wizard/frame/wizard_page.h"
#include "wizard/frame/wizard_shell.h"

#include <QListWidgetItem>
#include <QString>

#include <exception>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QListWidget;
class QRadioButton;

// Template ids of the pages, in wizard order, and their help topics.
enum qvl_page_id : int {
    page_welcome = 103,
    page_connection = 123,
    page_source = 105,
    page_tables = 127,
    page_format = 107,
    page_progress = 108,
    page_finish = 126,
};
enum qvl_help_topic : int {
    help_format = 1011,
    help_welcome = 1012,
    help_connection = 1010,
    help_source = 1013,
    help_tables = 1014,
    help_connection_errors = 1015,
    help_add_query = 1025,
    help_progress = 1018,
    help_finish = 1019,
};

constexpr const char16_t* qvl_profile_extension = u"qvl";

// The texts of the finish page.
constexpr const char16_t* qvl_finish_success_text =
    u"Wizard has converted your MySQL database into\nMS Excel format successfully.\n\nClick 'Finish' to exit the wizard.";
constexpr const char16_t* qvl_finish_hint_text =
    u"Select the checkbox below to open the resulting workbook\nwith the spreadsheet program of your desktop.";
constexpr const char16_t* qvl_finish_errors_text =
    u"There were some errors while converting the database.\nClick 'Finish' to exit the wizard.";
constexpr const char16_t* qvl_finish_adapted_text =
    u"Wizard has converted your MySQL database into\nMS Excel format. Some values were adapted to the\n"
    u"format; the warnings below say which.\n\nClick 'Finish' to exit the wizard.";
constexpr const char16_t* qvl_finish_nothing_text =
    u"Nothing was converted: no workbook was written, and an\nearlier workbook of that name was left as it was.\n\n"
    u"Click 'Back' to change your choices and convert again,\nor 'Finish' to exit the wizard.";
// tablyra --help.
constexpr const char* qvl_usage_text =
    "Usage: tablyra [PROFILE.qvl]\n"
    "The wizard that converts a MySQL or MariaDB database into an MS Excel workbook.\n"
    "\n"
    "  PROFILE.qvl  settings saved with Save Settings, loaded before the first page\n"
    "               (the whole command line is taken as one path, as typed)\n"
    "  --help       display this help and exit\n"
    "  --version    display the version and exit\n";
// The message the wizard adds to the error-message map.
extern const tk_error_entry qvl_wizard_error_table[];
extern const std::size_t qvl_wizard_error_table_size;

// "Tablyra 3.1 " followed by the build tag (which may be empty).
std::u16string qvl_wizard_title(const std::u16string& build_tag);
// The build tag this program was built with.
std::u16string qvl_build_tag();

// The file a conversion in that format version writes for a destination:
// the agent's rule (xls_workbook_path), the whole path with the format's
// extension added or put in place of another; a name that is no file name
// as it is.
std::u16string qvl_workbook_name(const std::u16string& destination, int format_version);
// "Workbook to write (Excel 2007): /path/book.xlsx"; empty without a name.
QString qvl_workbook_line(const std::u16string& destination, int format_version);
// Asks, when the run would replace existing files (the workbook and, with
// split data, its companions), whether it may; true when it may or when
// there is nothing to replace.
bool qvl_confirm_replace(wizard_shell& shell, const std::u16string& destination, bool split_data);

// The pictures the program carries (drawn at build time).
wizard_pictures qvl_load_pictures();

// The converter of the wizard: loads and stores the settings file,
// reports what is not a toolkit error in a message box, and starts the
// shell's refresh timer when a run begins.
class wizard_converter : public quorvel_converter {
public:
    wizard_converter();

protected:
    void report_foreign_error(const std::string& text) override;
    bool confirm_column_cut(const std::string& message) override;
};

// Page 1.
class welcome_page : public wizard_page {
public:
    explicit welcome_page(std::u16string profile_extension);

    bool page_init() override;

    // Load Settings: a profile chosen in the open dialog is loaded into the
    // settings.
    void on_load_settings();

protected:
    // After a profile was loaded; nothing to do on this page.
    virtual void on_settings_loaded() {}

private:
    std::u16string m_extension;
};

// Page 2: host, user, password and port, proved by connecting.
template <class t_converter>
class sql_settings_page2 : public wizard_page {
public:
    sql_settings_page2();

    bool page_init() override;
    int on_next() override;
    int on_back() override;

    void on_local();
    void on_remote();

private:
    void store();
};

// Page 3: the database and the destination workbook.
class sel_file_page : public wizard_page {
public:
    sel_file_page();

    bool page_init() override;
    int on_next() override;
    int on_back() override;

    void on_browse();
    void on_split();
    void on_select_database();

    // The list control's search: the first entry that begins with the text,
    // letter case ignored; -1 when none does.
    int find_prefix(const std::u16string& prefix) const;

private:
    void store();
    void select_row(int row);
    // The line under the name: the file the conversion will write.
    void show_final_name();
    // The server's databases (reconnecting first); empty, said to the
    // user, when they cannot be listed.
    std::vector<std::u16string> list_databases();
    // The path's file name is a database of the list followed by .xls.
    bool proposed_name(const std::u16string& path) const;

    QListWidget* m_list = nullptr;
    QLineEdit* m_dest = nullptr;
};

// The program's own text for a failure of the server connection (the
// client library's message is not for the user as it stands).
// first_attempt: the user's own Next on the connection page, where nothing
// was connected before (a failure there is no connection lost).
std::u16string qvl_connection_error_text(const tk_exception& e, bool first_attempt = false);
// Tells the user, in that text, why a call to the server failed off the GUI
// thread (the failure qvl_busy_call caught).
void qvl_report_connection_failure(const std::exception_ptr& failure);
// Connects again, off the GUI thread, when the server dropped the
// connection while the wizard waited between pages. False, said to the
// user, when it cannot be made (or the user cancelled the wait).
bool qvl_reconnect(QWidget* parent);
// Before a run (Convert): the connection is checked and, when the server
// dropped it, made again; a failure is said with the offer to try again,
// which really connects again. False when the user gives up (or cancels).
bool qvl_connect_for_run(QWidget* parent);

// The program between the GUI library and the shut-down: the converter, the
// shell and the pages, destroyed in the required order.
class wizard_program {
public:
    wizard_program() = default;
    ~wizard_program();
    wizard_program(const wizard_program&) = delete;
    wizard_program& operator=(const wizard_program&) = delete;

    // Converter, command-line profile, shell and pages.
    void start(const std::string& command_line, const std::u16string& build_tag);
    // The modal wizard; the exit status of what it did (run_status.h): the
    // status of a run that reached its end, else 255.
    int run();
    // After the wizard closed: waits for a run still stopping, then its
    // status.
    int run_status_after_close();
    int run_status() const;

    wizard_shell* shell() const { return m_shell.get(); }
    wizard_converter* converter() const { return m_converter.get(); }

    // The command line as one text: the arguments after the program name,
    // joined by blanks, neither split nor unquoted.
    static std::string command_line_text(int argc, char** argv);
    // Loads the profile at path into the converter; the outcome is not
    // examined.
    static void load_profile_path(quorvel_converter& converter, const std::u16string& path);
    // The same, with why it failed (empty when the profile was loaded).
    static std::string load_profile_from(quorvel_converter& converter, const std::u16string& path);

private:
    std::unique_ptr<wizard_converter> m_converter;
    std::unique_ptr<wizard_shell> m_shell;
};

// "Qt X.Y.Z or later ..." when the run-time Qt is older than the one built
// with, else empty.
std::u16string qvl_check_qt_version(const char* runtime, const char* built);

// The program: status 255 when the GUI cannot start.
int tablyra_main(int argc, char** argv);
