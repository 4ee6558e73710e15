// The dependency of the library in the library-search test.
extern "C" __declspec(dllexport) int sorvane_test_dependency() { return 42; }
