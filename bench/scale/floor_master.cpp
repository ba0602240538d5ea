// The floor of a cabinet round on a link: a Modbus master doing a round's 26
// reads for each unit and nothing else, a thread a line, each cabinet once
// an interval, as vova-host polls a site. Prints the process's CPU time per
// cabinet round, which vova-host's is measured against
// (bench/site-256.py runs both on the same simulators).
//
//   vova_floor_master --tcp HOST:PORT [--tcp ...] --units N --seconds S

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <modbus.h>
#include <sys/resource.h>

#include "round_reads.h"

namespace {

int usage() {
    std::fprintf(stderr, "usage: vova_floor_master --tcp HOST:PORT [--tcp ...] --units N --seconds S\n");
    return 2;
}

double cpu_seconds() {
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> lines;
    int units = 0;
    double seconds = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--tcp") == 0)
            lines.push_back(argv[i + 1]);
        else if (std::strcmp(argv[i], "--units") == 0)
            units = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--seconds") == 0)
            seconds = std::atof(argv[i + 1]);
        else
            return usage();
    }
    if (argc % 2 == 0 || lines.empty() || units < 1 || seconds <= 0) return usage();
    std::atomic<long> rounds{0}, failed{0};
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::nanoseconds>(
                                                            std::chrono::duration<double>(seconds));
    const double cpu_before = cpu_seconds();
    std::vector<std::thread> threads;
    for (const std::string& line : lines) {
        threads.emplace_back([&, line] {
            const std::size_t colon = line.rfind(':');
            modbus_t* ctx = modbus_new_tcp(line.substr(0, colon).c_str(), std::atoi(line.c_str() + colon + 1));
            if (ctx == nullptr || modbus_connect(ctx) != 0) {
                std::fprintf(stderr, "floor master: cannot connect to %s\n", line.c_str());
                std::exit(1);
            }
            uint16_t regs[125];
            auto due = std::chrono::steady_clock::now();
            while (due < end) {
                for (int unit = 1; unit <= units; ++unit) {
                    modbus_set_slave(ctx, unit);
                    bool ok = true;
                    for (const rounds::Read& read : rounds::kRoundReads)
                        ok = modbus_read_registers(ctx, read.start, read.count, regs) == read.count && ok;
                    ++(ok ? rounds : failed);
                }
                due += std::chrono::seconds(1);
                std::this_thread::sleep_until(due);
            }
            modbus_close(ctx);
            modbus_free(ctx);
        });
    }
    for (std::thread& t : threads) t.join();
    const double cpu = cpu_seconds() - cpu_before;
    std::printf("floor: %ld cabinet rounds, %ld failed, %.3f CPU s, %.4f ms a cabinet round\n", rounds.load(),
                failed.load(), cpu, rounds > 0 ? 1000 * cpu / static_cast<double>(rounds.load()) : 0.0);
    return failed > 0 ? 1 : 0;
}
