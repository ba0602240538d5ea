// vova-host check-plugin: the built plugin with the stand-in host fits the
// controller's root; each made-up misfit is named on its own line, exit 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "child_process.h"
#include "temp_dir.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using tooltest::Child;
using tooltest::TempDir;

struct FitCase {
    const char* what;
    std::vector<std::string> args;
    int exit;
    std::vector<std::string> says;  // each within one line of the output
};

struct Outcome {
    int exit = -1;
    std::vector<std::string> lines;
};

Outcome check_plugin(const TempDir& dir, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"check-plugin"};
    words.insert(words.end(), args.begin(), args.end());
    Child child(VOVA_HOST_PROGRAM, words, dir / "out", dir / "err");
    const auto exit = child.wait_for(120s);
    Outcome outcome;
    if (!exit) return outcome;
    EXPECT_EQ(child.err(), "");
    outcome.exit = exit->code;
    outcome.lines = tooltest::lines_of(child.out());
    return outcome;
}

void expect_fit_case(const TempDir& dir, const FitCase& c) {
    SCOPED_TRACE(c.what);
    const Outcome outcome = check_plugin(dir, c.args);
    std::string shown;
    for (const std::string& line : outcome.lines) shown += line + "\n";
    EXPECT_EQ(outcome.exit, c.exit) << shown;
    for (const std::string& wanted : c.says) {
        bool found = false;
        for (const std::string& line : outcome.lines)
            found = found || line.find(wanted) != std::string::npos;
        EXPECT_TRUE(found) << "no line says \"" << wanted << "\":\n" << shown;
    }
    ASSERT_FALSE(outcome.lines.empty());
    if (c.exit == 0) {
        EXPECT_EQ(outcome.lines.back(), "fits");
        EXPECT_EQ(shown.find("misfit"), std::string::npos) << shown;
    } else {
        EXPECT_EQ(outcome.lines.back().rfind("does not fit: ", 0), 0u) << shown;
    }
}

// The plugin as built, on the root it is built for, with the stand-in host
// fits; a host that lacks one of the host's operations does not.
TEST(PluginFit, BuiltPluginOnItsRoot) {
    TempDir dir;
    const std::string root = VOVA_FIT_ROOT;
    const FitCase cases[] = {
        {"the stand-in host",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", VOVA_FIT_HOST},
         0,
         {"libstdc++.so.6 (", "libjsoncpp",
          "ok: the host exports every symbol the plugin leaves to it"}},
        {"no host given: the host's symbols are left unchecked",
         {VOVA_FIT_PLUGIN, "--sysroot", root},
         0,
         {"symbols left to the host not checked"}},
        {"a host without get_ttime",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", VOVA_FIT_HOST_LACKING_ONE},
         1,
         {"misfit: the host lacks get_ttime(boost::posix_time::ptime)", "does not fit: 1 misfit"}},
    };
    for (const FitCase& c : cases) expect_fit_case(dir, c);
}

#ifdef VOVA_FIT_MIPSEL

// A copy of the root with the older libstdc++ in place of its own.
std::string root_with_old_libstdcxx(const TempDir& dir) {
    const fs::path from = VOVA_FIT_ROOT;
    const fs::path to = dir.path() / "old-root";
    const auto links = fs::copy_options::copy_symlinks;
    fs::create_directories(to / "lib");
    for (const auto& entry : fs::directory_iterator(from / "lib"))
        if (entry.path().filename().string().rfind("libstdc++", 0) != 0)
            fs::copy(entry.path(), to / "lib" / entry.path().filename(), links);
    fs::copy_file(VOVA_FIT_OLD_LIBSTDCXX, to / "lib" / "libstdc++.so.6");
    const fs::path libraries = fs::path("usr/lib") / VOVA_FIT_TRIPLET;
    fs::create_directories(to / libraries);
    for (const auto& entry : fs::directory_iterator(from / libraries))
        if (entry.path().filename().string().rfind("libjsoncpp.so", 0) == 0)
            fs::copy(entry.path(), to / libraries / entry.path().filename(), links);
    return to.string();
}

// The controller's root and host against plugins and libraries that do not
// fit them: each misfit is named.
TEST(PluginFit, MadeUpMisfitsOnTheControllersRoot) {
    TempDir dir;
    const std::string root = VOVA_FIT_ROOT;
    const std::string host = VOVA_FIT_HOST;
    const FitCase cases[] = {
        {"the mipsel plugin fits, MIPS properties and all",
         {VOVA_FIT_PLUGIN, "--sysroot", root, "--host", host},
         0,
         {"plugin: " VOVA_FIT_PLUGIN ": MIPS, 32-bit little-endian, MIPS32r2, o32",
          "ok: ISA, FP ABI and NaN encoding agree with libc.so.6 (/lib/libc.so.6)",
          "the host file " + host}},
        {"a plugin for the build machine",
         {VOVA_FIT_BUILD_MACHINE_PLUGIN, "--sysroot", root, "--host", host},
         1,
         {"misfit: libc.so.6: not in the root's /lib/",
          "only for another machine: /lib/libc.so.6 (MIPS, 32-bit little-endian)",
          "the host file " + host + " is MIPS, 32-bit little-endian"}},
        {"a libstdc++ whose newest versions are GCC 4.8's",
         {VOVA_FIT_PLUGIN, "--sysroot", root_with_old_libstdcxx(dir), "--host", host},
         1,
         {"misfit: libstdc++.so.6 (/lib/libstdc++.so.6) lacks ",
          "GLIBCXX_3.4.21", "; it defines up to CXXABI_1.3.7, GLIBCXX_3.4.19"}},
        {"a soft-float plugin",
         {VOVA_FIT_SOFT_FLOAT_PLUGIN, "--sysroot", root, "--host", host},
         1,
         {"misfit: FP ABI: the plugin is soft float, libc.so.6 (/lib/libc.so.6) is hard float",
          "misfit: FP ABI: the plugin is soft float, the host file " + host + " is hard float"}},
    };
    for (const FitCase& c : cases) expect_fit_case(dir, c);
}

// The version line names only what the older library lacks, whatever order
// the names have as text ("GLIBCXX_3.4.9" after "GLIBCXX_3.4.19").
TEST(PluginFit, OnlyTheMissingVersionsAreNamed) {
    TempDir dir;
    const Outcome outcome = check_plugin(
        dir, {VOVA_FIT_PLUGIN, "--sysroot", root_with_old_libstdcxx(dir), "--host", VOVA_FIT_HOST});
    const std::string start = "misfit: libstdc++.so.6 (/lib/libstdc++.so.6) lacks ";
    std::vector<std::string> lacking;
    for (const std::string& line : outcome.lines) {
        if (line.rfind(start, 0) != 0 || line.find("; it defines up to ") == std::string::npos)
            continue;
        const std::string list = line.substr(start.size(), line.find(';') - start.size());
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(", ", at), list.size());
            lacking.push_back(list.substr(at, end - at));
            at = end + 2;
        }
    }
    EXPECT_NE(std::find(lacking.begin(), lacking.end(), "GLIBCXX_3.4.21"), lacking.end());
    for (const char* present : {"GLIBCXX_3.4", "GLIBCXX_3.4.9", "GLIBCXX_3.4.11", "CXXABI_1.3"})
        EXPECT_EQ(std::find(lacking.begin(), lacking.end(), present), lacking.end()) << present;
}

#endif

}  // namespace
