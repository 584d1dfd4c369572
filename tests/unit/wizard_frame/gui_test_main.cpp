// main() of the wizard's test programs: GoogleTest inside a QApplication on
// the offscreen platform, with the settings store in a scratch folder.
#include "unit/wizard_frame/gui_test_env.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <unistd.h>

namespace gui_test {

std::string make_scratch_folder(const std::string& what)
{
    static int counter = 0;
    const std::filesystem::path path =
        std::filesystem::temp_directory_path() /
        ("tablyra_" + what + "_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    std::filesystem::create_directories(path);
    return path.string();
}

void remove_scratch_folder(const std::string& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
}

} // namespace gui_test

int main(int argc, char** argv)
{
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::setlocale(LC_ALL, "");
    // The wizard's stored settings must never touch the real ones.
    const std::string config = gui_test::make_scratch_folder("config");
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    gui_test::remove_scratch_folder(config);
    return status;
}
