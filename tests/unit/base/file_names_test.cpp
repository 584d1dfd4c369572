// Tests of base/file_names.h.
#include "base/exceptions.h"
#include "base/file_names.h"
#include "base/text.h"

#include "unit/base/base_test_util.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A temporary folder that is also the current directory.
class tk_fname_dir : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The C locale keeps narrow and wide conversions independent of the environment's locale.
        std::setlocale(LC_ALL, "C");
        std::string pattern = (fs::temp_directory_path() / "tk-fname-XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in place, so the buffer then holds the folder's real name.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        m_dir = pattern;
        // mkdtemp creates the folder for its owner only; 0755 lets other users reach the files
        // inside it.
        chmod(m_dir.c_str(), 0755);
        m_saved = fs::current_path();
        // Relative names in the tests resolve inside the temporary folder, and TearDown restores
        // the saved directory before removing the folder.
        fs::current_path(m_dir);
    }
    void TearDown() override
    {
        fs::current_path(m_saved);
        fs::remove_all(m_dir);
    }
    // By default the file is readable and writable by its owner and readable by others; callers
    // pass narrower permissions to get a read-only file.
    std::string touch(const std::string& name,
                      fs::perms perms = fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read)
    {
        const std::string path = m_dir + "/" + name;
        std::ofstream(path) << "x";
        fs::permissions(path, perms);
        return path;
    }

    std::string m_dir;
    fs::path m_saved;
};

using tk_test::as_ordinary_user;

// The function returns an empty string when the destination is accepted, and the error's text
// otherwise; any rejection must be fatal, and exceptions of other types propagate to the test.
std::string message_of(const std::string& dest)
{
    try {
        common_check_dest(dest);
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
        return e.what();
    }
    return "";
}

const std::string folder_message = "Destination name should specify a file, not folder.";
const std::string read_only_message = "Destination name specifies an existing read-only file.";
const std::string path_message = "Destination path does not exist.\nPlease verify the correct path was given.";

} // namespace

TEST_F(tk_fname_dir, file_and_folder_tests)
{
    const std::string file = touch("data.xls");
    EXPECT_TRUE(tk_is_file_exist(file.c_str(), tk_file_exists));
    // The relative UTF-16 name works only because SetUp made the temporary folder current.
    EXPECT_TRUE(tk_is_file_exist(u"data.xls", tk_file_writable));
    EXPECT_FALSE(tk_is_file_exist("missing.xls", tk_file_exists));
    EXPECT_FALSE(tk_is_file_exist(m_dir.c_str(), tk_file_exists)); // a folder is no file
    // A null name is treated as an internal error, not as a missing file.
    EXPECT_THROW(tk_is_file_exist(static_cast<const char*>(nullptr), 0), tk_mail_assertion);

    // A pipe without a writer must not hang the test.
    ASSERT_EQ(mkfifo((m_dir + "/pipe").c_str(), 0600), 0);
    // The pipe counts as an existing file even though it is not a regular one, unlike the folder
    // above.
    EXPECT_TRUE(tk_is_file_exist("pipe", tk_file_exists));

    // The path checks must leave the current directory as it was, however they test the path.
    const fs::path before = fs::current_path();
    EXPECT_TRUE(tk_is_path_exist("/"));
    EXPECT_TRUE(tk_is_path_exist(u".."));
    EXPECT_FALSE(tk_is_path_exist(file.c_str()));
    EXPECT_FALSE(tk_is_path_exist("missing"));
    EXPECT_EQ(fs::current_path(), before);
}

TEST_F(tk_fname_dir, read_only_file_exists_but_is_not_writable)
{
    const std::string file = touch("locked.xls", fs::perms::owner_read | fs::perms::others_read);
    // The three checks are folded into one bool so the outcome comes back from as_ordinary_user as
    // a single value.
    EXPECT_TRUE(as_ordinary_user([&] {
        return tk_is_file_exist(file.c_str(), tk_file_exists) && !tk_is_file_exist(file.c_str(), tk_file_writable) &&
               message_of(file) == read_only_message;
    }));
}

TEST_F(tk_fname_dir, destination_checks_in_order)
{
    // The cases run in order against the same folder: a name that is a folder (the empty name
    // included) gets the folder message before any path check, a missing parent gets the path
    // message, and new or existing writable files give no message.
    fs::create_directory("sub");
    touch("existing.xls");
    const struct {
        std::string dest;
        std::string message;
    } cases[] = {
        {"/", folder_message},
        {m_dir, folder_message},
        {"sub", folder_message},
        {"", folder_message}, // the empty name stands for the program's folder
        {"nowhere/out.xls", path_message},
        {m_dir + "/nowhere/deeper/out.xls", path_message},
        {"out.xls", ""},
        {"sub/../existing.xls", ""},
        {m_dir + "/sub/new.xls", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(message_of(c.dest), c.message) << c.dest;
    // A name of PATH_MAX + 10 characters is rejected with its own text, and message_of still
    // requires the fatal level.
    EXPECT_EQ(message_of(std::string(PATH_MAX + 10, 'n')), "The path is too long.");
}

// Each directory ends with a slash. "." and ".." are resolved, ".." at the root stays at the root,
// and doubled slashes collapse. Only the last dot starts the extension ("report.tar.gz" gives
// "report.tar" and ".gz"), and a leading dot belongs to the name (".profile" has no extension).
TEST_F(tk_fname_dir, splitting_absolute_names)
{
    const struct {
        std::string given;
        std::string dir;
        std::string name;
        std::string ext;
    } cases[] = {
        {"out.txt", "", "out", ".txt"}, // relative to the current directory
        {"/a/b/report.tar.gz", "/a/b/", "report.tar", ".gz"},
        {"/a/./b/../c/x", "/a/c/", "x", ""},
        {"/a/b/", "/a/b/", "", ""},
        {"/a/.profile", "/a/", ".profile", ""},
        {"/../x.xls", "/", "x", ".xls"},
        {"sub//y.xls", "sub/", "y", ".xls"},
    };
    for (const auto& c : cases) {
        tk_file_name name;
        name.initialize(c.given.c_str());
        // Relative cases are expected under the current folder, which is m_dir, so the expected
        // directory is built by prefixing m_dir and a slash.
        const std::string dir = c.dir.empty() || c.dir.front() != '/' ? m_dir + "/" + c.dir : c.dir;
        EXPECT_EQ(name.directory(), dir) << c.given;
        EXPECT_EQ(name.file_name(), c.name) << c.given;
        EXPECT_EQ(name.extension(), c.ext) << c.given;
        EXPECT_EQ(name.drive(), "");
        EXPECT_EQ(name.full_path(), dir + c.name + c.ext);
    }
}

TEST_F(tk_fname_dir, empty_name_is_the_program_folder)
{
    tk_file_wname name;
    // The empty name resolves to the program's folder with no file name, and the folder is
    // compared in its UTF-16 form.
    name.initialize(u"");
    EXPECT_EQ(name.file_name(), u"");
    EXPECT_EQ(name.folder(), tk_ansi_to_u16(tk_get_program_folder()));
    EXPECT_THROW(name.initialize(nullptr), tk_mail_assertion);
}

TEST_F(tk_fname_dir, setting_extension_and_name)
{
    const struct {
        const char16_t* path;
        const char16_t* ext;
        const char16_t* result;
    } cases[] = {
        {u"/d/out.txt", u"xls", u"/d/out.xls"},
        {u"/d/out", u"xls", u"/d/out.xls"},
        {u"/d/out.txt", u".xls", u"/d/out.xls"},
        {u"/d/out.txt", u"", u"/d/out"},
        {u"/d/\u00E4rger.txt", u"log", u"/d/\u00E4rger.log"},
    };
    for (const auto& c : cases) {
        tk_file_wname name;
        name.initialize(c.path);
        name.set_extension(c.ext);
        EXPECT_EQ(name.full_path(), c.result);
    }
    tk_file_wname name;
    name.initialize(u"/d/out.txt");
    // Replacing the name keeps the folder and the extension.
    name.set_file_name(u"in");
    EXPECT_EQ(name.full_path(), u"/d/in.txt");
}

TEST_F(tk_fname_dir, too_long_names_fail_cleanly)
{
    const std::string deep = "/" + std::string(PATH_MAX, 'x');
    tk_file_name name;
    // The tk_mail_assertion handler comes first, so an internal error is told apart from the fatal
    // user error the test expects.
    try {
        name.initialize(deep.c_str());
        FAIL() << "accepted a name beyond the limit";
    } catch (const tk_mail_assertion&) {
        FAIL() << "a long name is the user's, not an internal error";
    } catch (const tk_exception& e) {
        EXPECT_EQ(e.level(), tk_level_fatal);
    }
}

TEST_F(tk_fname_dir, composing_default_names)
{
    // An absolute source keeps its folder. A relative or empty source falls back to the program
    // folder. Passing true returns the bare name with neither folder nor extension.
    EXPECT_EQ(tk_compose_file_name("/data/old.qvl", "shop", "xls", false), "/data/shop.xls");
    EXPECT_EQ(tk_compose_file_name("relative/old.qvl", "shop", ".xls", false), tk_get_program_folder() + "shop.xls");
    EXPECT_EQ(tk_compose_file_name("", "shop", "xls", false), tk_get_program_folder() + "shop.xls");
    EXPECT_EQ(tk_compose_file_name("/data/old.qvl", "shop", "xls", true), "shop");
    EXPECT_EQ(tk_compose_file_name(std::u16string(u"/d/a.b"), u"\u00E4", u"xls", false), u"/d/\u00E4.xls");
}

TEST_F(tk_fname_dir, current_directory_guard_returns)
{
    fs::create_directory("sub");
    const fs::path before = fs::current_path();
    {
        // While the guard lives the directory is changed and changed() reports it; leaving the
        // scope restores the earlier directory.
        const tk_cur_dir_guard guard(m_dir + "/sub");
        EXPECT_TRUE(guard.changed());
        EXPECT_EQ(fs::current_path(), fs::path(m_dir) / "sub");
    }
    EXPECT_EQ(fs::current_path(), before);
    {
        // A missing folder leaves the directory untouched and changed() false, and the guard's end
        // must not move it either.
        const tk_cur_dir_guard guard(m_dir + "/missing");
        EXPECT_FALSE(guard.changed());
    }
    EXPECT_EQ(fs::current_path(), before);
}
