// A plugin in miniature that calls one versioned symbol of a library it
// brings, and nothing else: no libc, so that a root of one library is
// whole for it.
extern "C" int fit_versioned_call();

extern "C" int get_providers() { return fit_versioned_call(); }
