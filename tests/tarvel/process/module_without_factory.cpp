// A loadable shared library that exports no engine factory.
extern "C" int sorvane_unrelated_symbol() { return 0; }
