// A library that versions its symbols, built twice: as the plugin was
// linked against it (fit_versioned_call at FIT_2) and as a root may hold it
// (fit_versioned_call at FIT_1 only, while FIT_2 names another symbol).
extern "C" int fit_versioned_call() { return 2; }
extern "C" int fit_other_call() { return 1; }
