// The GUI suite's main: offscreen, in the C locale with UTF-8, with a
// temporary HOME, settings directory, runtime directory and data directory
// for the process (CTest runs each test class in one of its own).
#include "test/common/test_quillmark.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <clocale>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    if (!MakeTestHome()) {
        std::cerr << "cannot create a temporary directory" << std::endl;
        return 1;
    }
    namespace fs = boost::filesystem;
    const std::string strConfig = TestHomeDir() + "/.config";
    const std::string strRuntime = TestHomeDir() + "/runtime";
    fs::create_directories(strConfig);
    fs::create_directories(strRuntime);
    // The toolkit refuses a runtime directory that others may read.
    fs::permissions(strRuntime, fs::owner_all);
    setenv("XDG_CONFIG_HOME", strConfig.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", strRuntime.c_str(), 1);
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    setlocale(LC_ALL, "");

    Q_INIT_RESOURCE(quillmark);
    Q_INIT_RESOURCE(window);
    Q_INIT_RESOURCE(translations);
    QApplication app(argc, argv);

    ::testing::InitGoogleTest(&argc, argv);
    int ret = RUN_ALL_TESTS();
    RemoveTestHome();
    return ret;
}
