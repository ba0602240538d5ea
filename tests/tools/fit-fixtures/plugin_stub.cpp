// A plugin in miniature: the entry its host calls and one host operation it
// leaves undefined, built for another machine or another FP ABI than the
// controller's.
extern "C" int vova_fixture_host_operation(double value);

extern "C" int get_providers() { return vova_fixture_host_operation(1.5); }
