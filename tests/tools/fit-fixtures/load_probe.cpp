// The controller's dynamic loader as the judge: loads the host library given
// (or none, "-") into the global scope and then the plugin with every symbol
// bound at once, as the host does. Prints "loads" and exits 0, or prints the
// loader's message and exits 1.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: load_probe HOST-LIBRARY|- PLUGIN\n");
        return 2;
    }
    if (std::strcmp(argv[1], "-") != 0 && dlopen(argv[1], RTLD_NOW | RTLD_GLOBAL) == nullptr) {
        std::printf("host: %s\n", dlerror());
        return 1;
    }
    if (dlopen(argv[2], RTLD_NOW | RTLD_LOCAL) == nullptr) {
        std::printf("%s\n", dlerror());
        return 1;
    }
    std::printf("loads\n");
    return 0;
}
