// Runs a fuzz target once on each input file named, or on each file in a
// directory named, as libFuzzer would; fails when there was no input.

#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Both are called unconditionally, so a target linked with this main must define the initializer
// too, which libFuzzer itself leaves optional.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size);

namespace {

bool is_directory(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a directory counts as one. A path that cannot be
    // examined gives false and is left for main to report when opening it fails.
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> files_in(const std::string& dir) {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..") out.push_back(dir + "/" + name);
        }
        closedir(d);
    }
    // readdir promises no order; sorting makes runs over the same files repeatable.
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    // Called before the arguments are read, because it may change argc and argv through these
    // pointers.
    LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::string> inputs;
    for (int i = 1; i < argc; ++i) {
        if (is_directory(argv[i])) {
            const auto more = files_in(argv[i]);
            inputs.insert(inputs.end(), more.begin(), more.end());
        } else {
            inputs.push_back(argv[i]);
        }
    }
    for (const auto& path : inputs) {
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file),
                                      std::istreambuf_iterator<char>()};
        std::fprintf(stderr, "%s (%zu bytes)\n", path.c_str(), bytes.size());
        // An empty file still gives a run, with size 0. The result is ignored: a target reports a
        // fault by ending the process, so returning counts as passing.
        LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    }
    std::fprintf(stderr, "%zu inputs, all passed\n", inputs.size());
    return inputs.empty() ? 1 : 0;
}
