// A library that needs sorvane_test_dep.dll, loaded by full path in the
// library-search test.
extern "C" __declspec(dllimport) int sorvane_test_dependency();
extern "C" __declspec(dllexport) int sorvane_test_module() { return sorvane_test_dependency(); }
