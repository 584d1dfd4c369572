// The file dialog wrapper: where it starts, what it asks, the save dialog's
// extension rule, and the profile dialogs' type list.
#include "base/exceptions.h"
#include "unit/wizard_frame/gui_test_env.h"
#include "wizard/frame/file_dialog.h"
#include "wizard/frame/finish_page.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace {

std::string current_dir()
{
    char buffer[4096] = {};
    // Yields an empty string when getcwd fails, for example on a path longer than the 4096-byte
    // buffer.
    return ::getcwd(buffer, sizeof buffer) != nullptr ? buffer : "";
}

// Each byte becomes one UTF-16 code unit, which matches the text only for ASCII.
std::u16string wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

struct extension_case {
    const char16_t* chosen;
    const char16_t* extension;
    const char16_t* result;
};

class default_extension : public ::testing::TestWithParam<extension_case> {};

// The cases show a case-sensitive check against the whole path. report.XLS and settings get the
// extension with a dot, given with or without one. old.xlsx, report.xls and /d.xls/report already
// contain "xls" and stay as chosen.
TEST_P(default_extension, is_added_only_when_the_path_does_not_contain_it)
{
    EXPECT_EQ(file_dialog::with_default_extension(GetParam().chosen, GetParam().extension), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(save_dialog, default_extension,
                         ::testing::Values(extension_case{u"/d/report", u"xls", u"/d/report.xls"},
                                           extension_case{u"/d/report", u".xls", u"/d/report.xls"},
                                           extension_case{u"/d/report.XLS", u"xls", u"/d/report.XLS.xls"},
                                           extension_case{u"/d/old.xlsx", u"xls", u"/d/old.xlsx"},
                                           extension_case{u"/d/report.xls", u"xls", u"/d/report.xls"},
                                           extension_case{u"/d.xls/report", u"xls", u"/d.xls/report"},
                                           extension_case{u"/d/settings", u"qvl", u"/d/settings.qvl"}),
                         [](const ::testing::TestParamInfo<extension_case>& info) {
                             // Instances are named case_0 to case_6 by index, since the paths
                             // contain characters a test name cannot hold.
                             return "case_" + std::to_string(info.index);
                         });

class file_dialog_test : public ::testing::Test {
protected:
    // Each test gets its own folder, removed afterwards, so created files such as Documents do not
    // leak between tests.
    void SetUp() override { folder = gui_test::make_scratch_folder("dialog"); }
    void TearDown() override { gui_test::remove_scratch_folder(folder); }

    gui_test::file_dialog_recorder dialogs;
    std::string folder;
};

TEST_F(file_dialog_test, the_initial_path_gives_the_folder_and_the_name_without_its_extension)
{
    const std::string before = current_dir();
    file_dialog dialog(nullptr, {{u"MS Excel Files (.xls)", u"*.xls"}}, u"Select destination MS Excel file",
                       wide(folder + "/report.xls"));
    // With the default extension set, the chosen "/new" comes back as "/new.xls".
    dialog.set_default_extension(u"xls");
    dialogs.choose(wide(folder + "/new"));
    ASSERT_TRUE(dialog.show_save());
    EXPECT_EQ(dialog.path(), wide(folder + "/new.xls"));

    ASSERT_EQ(dialogs.seen().size(), 1u);
    const auto& seen = dialogs.seen().front();
    EXPECT_TRUE(seen.request.save);
    EXPECT_EQ(seen.request.title, u"Select destination MS Excel file");
    // The initial path is split into its folder, with a trailing slash, and its file name without
    // extension, "report".
    EXPECT_EQ(seen.request.initial_dir, wide(folder + "/"));
    EXPECT_EQ(seen.request.initial_name, u"report");
    // While the dialog is open the current directory is its folder.
    EXPECT_EQ(seen.cwd, folder);
    // The working directory is changed only while the dialog is open, then restored.
    EXPECT_EQ(current_dir(), before);
}

TEST_F(file_dialog_test, a_relative_initial_path_is_taken_from_the_current_directory)
{
    const std::string before = current_dir();
    // The relative path is resolved at construction: restoring the directory right after does not
    // change the folder the dialog keeps.
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    file_dialog dialog(nullptr, {}, u"t", u"book.xls");
    ASSERT_EQ(::chdir(before.c_str()), 0);
    EXPECT_EQ(dialog.initial_dir(), wide(folder + "/"));
    EXPECT_EQ(dialog.initial_name(), u"book");
}

TEST_F(file_dialog_test, an_empty_initial_path_starts_in_the_documents_folder_else_at_home)
{
    // HOME is pointed at the scratch folder and restored at the end. Without a Documents folder
    // the dialog starts at home; once one exists, it starts there.
    const char* const saved = std::getenv("HOME");
    const std::string home = saved != nullptr ? saved : "";
    ::setenv("HOME", folder.c_str(), 1);
    {
        const file_dialog without(nullptr, {}, u"t", u"");
        EXPECT_EQ(without.initial_dir(), wide(folder + "/"));
        EXPECT_EQ(without.initial_name(), u"");
    }
    std::filesystem::create_directory(folder + "/Documents");
    {
        const file_dialog with(nullptr, {}, u"t", u"");
        EXPECT_EQ(with.initial_dir(), wide(folder + "/Documents/"));
    }
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(file_dialog_test, cancel_gives_no_path)
{
    file_dialog dialog(nullptr, {}, u"t", u"");
    // An empty queued answer stands for Cancel, so show_open returns false and path stays empty.
    dialogs.choose(std::nullopt);
    EXPECT_FALSE(dialog.show_open());
    EXPECT_TRUE(dialog.path().empty());
}

TEST_F(file_dialog_test, a_save_dialog_without_a_default_extension_is_an_internal_error)
{
    file_dialog dialog(nullptr, {}, u"t", u"");
    // A save dialog without a default extension throws before any dialog is shown, and an empty
    // extension is rejected too.
    EXPECT_THROW(dialog.show_save(), tk_mail_assertion);
    EXPECT_THROW(dialog.set_default_extension(u""), tk_mail_assertion);
    EXPECT_TRUE(dialogs.seen().empty());
}

TEST(profile_dialogs, offer_profile_files_and_all_files)
{
    const file_filter filter = profile_file_filter(u"qvl");
    ASSERT_EQ(filter.size(), 2u);
    EXPECT_EQ(filter[0], (std::pair<std::u16string, std::u16string>{u"Profile Files (.qvl)", u"*.qvl"}));
    EXPECT_EQ(filter[1], (std::pair<std::u16string, std::u16string>{u"All Files (*.*)", u"*.*"}));
    // Two- and four-letter extensions are both rejected, while "qvl" gives the two-entry list.
    EXPECT_THROW(profile_file_filter(u"qv"), tk_mail_assertion);
    EXPECT_THROW(profile_file_filter(u"qvlx"), tk_mail_assertion);
}

TEST(profile_dialogs, the_save_dialog_adds_the_extension_and_the_open_dialog_takes_the_name_as_chosen)
{
    gui_test::file_dialog_recorder dialogs;
    // Two answers are queued because the save and open dialogs each consume one, in call order.
    dialogs.choose(std::u16string(u"/tmp/settings"));
    dialogs.choose(std::u16string(u"/tmp/settings"));
    EXPECT_EQ(show_profile_save_dialog(nullptr, u"qvl"), std::optional<std::u16string>(u"/tmp/settings.qvl"));
    EXPECT_EQ(show_profile_open_dialog(nullptr, u"qvl"), std::optional<std::u16string>(u"/tmp/settings"));
    ASSERT_EQ(dialogs.seen().size(), 2u);
    EXPECT_EQ(dialogs.seen()[0].request.title, u"Select Profile File");
    EXPECT_TRUE(dialogs.seen()[0].request.save);
    EXPECT_FALSE(dialogs.seen()[1].request.save);
    EXPECT_EQ(dialogs.seen()[1].request.initial_name, u"");
}

} // namespace
