// A plugin in miniature: the entry its host calls, one host operation it
// leaves undefined and a call into libc, built for another machine or another
// FP ABI than the controller's. No header: a soft-float build has no libc
// headers of its own.
extern "C" int puts(const char* text);
extern "C" int vova_fixture_host_operation(double value);

extern "C" int get_providers() {
    puts("vova stub");
    return vova_fixture_host_operation(1.5);
}
