// The library search of the program: a library loaded by its full path finds
// a dependency beside it or in an added folder, never one that is only in
// the working directory or on PATH. Each case runs in a process of its own,
// since a loaded library and the added folders stay for the process's life.
#include <windows.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/paths.h"
#include "platform/app.h"
#include "platform/platform.h"
#include "support/scratch_dir.h"
#include "support/win32_child.h"

namespace sorvane {
namespace {

const std::filesystem::path kBuilt = path_from_utf8(SORVANE_TEST_DLL_DIR);

// The child: loads <dir>\module\sorvane_test_module.dll with the dependency
// where the case puts it, and writes "loaded" or the error to <dir>\result.
void run_case_child() {
    const auto where = test::child_role(L"SORVANE_DLL_CASE");
    if (!where) return;
    const std::filesystem::path dir(*test::child_role(L"SORVANE_DLL_DIR"));
    platform::restrict_library_search();
    const std::filesystem::path dep_dir = dir / "dependency";
    if (*where == L"added") platform::add_library_folder(path_to_utf8(dep_dir));
    if (*where == L"cwd") SetCurrentDirectoryW(dep_dir.wstring().c_str());
    if (*where == L"path") platform::set_env("PATH", path_to_utf8(dep_dir) + ";" + *platform::get_env("PATH"));
    std::string error;
    void* module = platform::load_library(path_to_utf8(dir / "module" / "sorvane_test_module.dll"), &error);
    using Fn = int (*)();
    const auto fn = reinterpret_cast<Fn>(platform::library_symbol(module, "sorvane_test_module"));
    test::write_file(dir / "result", fn && fn() == 42 ? std::string("loaded") : "failed: " + error);
    std::exit(0);
}

TEST(Win32DllSearch, DependencyBesideOrAddedLoadsWorkingDirectoryOrPathDoesNot) {
    run_case_child();
    struct Case {
        const wchar_t* where;
        bool beside;
        bool loads;
    };
    for (const Case c : {Case{L"beside", true, true}, Case{L"added", false, true}, Case{L"cwd", false, false},
                         Case{L"path", false, false}}) {
        test::ScratchDir dir("dlls");
        std::filesystem::create_directories(dir / "module");
        std::filesystem::create_directories(dir / "dependency");
        std::filesystem::copy_file(kBuilt / "sorvane_test_module.dll", dir / "module" / "sorvane_test_module.dll");
        std::filesystem::copy_file(kBuilt / "sorvane_test_dep.dll",
                                   dir / (c.beside ? "module" : "dependency") / "sorvane_test_dep.dll");
        test::Child child;
        ASSERT_TRUE(test::start_child(child, L"--gtest_filter=Win32DllSearch.*",
                                      {{L"SORVANE_DLL_CASE", c.where}, {L"SORVANE_DLL_DIR", dir.path().wstring()}}));
        ASSERT_EQ(child.wait(), 0);
        const std::string result = test::read_file(dir / "result");
        if (c.loads) {
            EXPECT_EQ(result, "loaded") << path_to_utf8(std::filesystem::path(c.where));
        } else {
            EXPECT_EQ(result.rfind("failed: ", 0), 0u) << path_to_utf8(std::filesystem::path(c.where));
            EXPECT_EQ(result.find("%1"), std::string::npos) << result;
        }
    }
}

}  // namespace
}  // namespace sorvane
