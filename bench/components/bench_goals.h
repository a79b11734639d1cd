#pragma once
// The closing table of a component benchmark: each figure beside its goal,
// "met" or "not met", measured on the machine as it is and, with --load N,
// once more in the same run with N busy-loop processes beside it.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace ordavix_bench {

using FigureMap = std::map<std::string, double>;

// NaN for a figure the run did not measure (a filtered benchmark): its
// goal then reads "not measured", never "met".
inline double Get(const FigureMap& f, const std::string& key, double absent = std::nan(""))
{
    const auto at = f.find(key);
    return at == f.end() ? absent : at->second;
}

struct Goal {
    std::string figure;
    std::string goal;
    std::function<double(const FigureMap&)> value;
    std::function<bool(double)> met;
    const char* format = "%.0f";
};

// Busy loops in processes of their own, for as long as the object lives.
class BusyLoad {
public:
    explicit BusyLoad(int processes)
    {
        std::fflush(nullptr);  // else each child would hold a copy of what is unwritten
        for (int i = 0; i < processes; ++i) {
            const pid_t pid = fork();
            if (pid == 0) {
                prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with the benchmark, however it ends
                std::atomic<unsigned long> n{0};
                for (;;) n.fetch_add(1, std::memory_order_relaxed);
            }
            if (pid > 0) m_pids.push_back(pid);
        }
    }
    ~BusyLoad()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BusyLoad(const BusyLoad&) = delete;
    BusyLoad& operator=(const BusyLoad&) = delete;

private:
    std::vector<pid_t> m_pids;
};

// Takes "--load N" or "--load=N" out of the arguments; 0 without it.
inline int TakeLoadOption(int* argc, char** argv)
{
    int load = 0;
    int kept = 1;
    for (int i = 1; i < *argc; ++i) {
        if (std::strcmp(argv[i], "--load") == 0 && i + 1 < *argc) {
            load = std::atoi(argv[++i]);
        } else if (std::strncmp(argv[i], "--load=", 7) == 0) {
            load = std::atoi(argv[i] + 7);
        } else {
            argv[kept++] = argv[i];
        }
    }
    *argc = kept;
    return load;
}

inline std::string Formatted(const char* format, double v)
{
    if (std::isnan(v)) return "-";
    char text[64];
    std::snprintf(text, sizeof text, format, v);
    return text;
}

inline const char* Verdict(const Goal& g, double v)
{
    if (std::isnan(v)) return "not measured";
    return g.met(v) ? "met" : "not met";
}

// Runs the benchmarks (twice with --load N), printing `details` after each
// pass and the goals table at the end.
inline int RunWithGoals(int argc, char** argv, FigureMap& figures, const std::vector<Goal>& goals,
                        const std::function<void(const FigureMap&)>& details)
{
    const int load = TakeLoadOption(&argc, argv);
    benchmark::Initialize(&argc, argv);
    // A reporter of each pass's own: the library's default one does not
    // survive a second pass.
    {
        benchmark::ConsoleReporter reporter;
        benchmark::RunSpecifiedBenchmarks(&reporter);
    }
    const FigureMap idle = figures;
    details(idle);
    FigureMap loaded;
    if (load > 0) {
        std::printf("\nOnce more, with %d busy-loop processes beside it:\n", load);
        figures.clear();
        {
            BusyLoad busy(load);
            benchmark::ConsoleReporter reporter;
            benchmark::RunSpecifiedBenchmarks(&reporter);
        }
        loaded = figures;
        details(loaded);
    }
    benchmark::Shutdown();

    std::printf("\n%-62s %-10s %12s %-12s", "figure", "goal", "as is", "");
    if (load > 0) std::printf(" %12s %-12s", ("load " + std::to_string(load)).c_str(), "");
    std::printf("\n");
    for (const Goal& g : goals) {
        const double v = g.value(idle);
        std::printf("%-62s %-10s %12s %-12s", g.figure.c_str(), g.goal.c_str(), Formatted(g.format, v).c_str(),
                    Verdict(g, v));
        if (load > 0) {
            const double w = g.value(loaded);
            std::printf(" %12s %-12s", Formatted(g.format, w).c_str(), Verdict(g, w));
        }
        std::printf("\n");
    }
    return 0;
}

}  // namespace ordavix_bench
