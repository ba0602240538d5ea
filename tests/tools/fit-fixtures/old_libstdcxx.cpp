// The stand-in symbols of the older libstdc++'s version nodes.
extern "C" int vova_fixture_glibcxx() { return 1; }
extern "C" int vova_fixture_cxxabi() { return 1; }
