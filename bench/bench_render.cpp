// Times one Large picture (3072x2048, Large Normal JPEG with its Exif, as a shot records it) made
// by the simulated camera's renderer against the renderer it had before its pictures became views
// of a whole world, in the same run, alternating, round by round. The new renderer is timed at
// the default lens (18 mm) and at both ends of the lens range, whose finest detail differs.
// Prints each round, then the median and the range of each figure, how many cores each side kept
// busy, the ratio of medians and the ratios round by round.
//
//   bench_render [ROUNDS]      (default 7, at least 5)

#include "bench/PresentRenderer.h"
#include "camera/sim/ShotRenderer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

struct Figure {
    const char* name;
    std::function<std::vector<sim::RecordedFile>(QString&)> shot;
    std::vector<double> seconds;
    std::vector<double> cpu;  // processor time of all the process's threads
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

}  // namespace

int main(int argc, char* argv[])
{
    const int rounds = std::max(5, argc > 1 ? std::atoi(argv[1]) : 7);
    const std::atomic<bool> cancel{false};

    sim::ShotSettings settings;  // Large Normal, 1/40 s, f/5.6, ISO 100
    auto atLens = [settings](double focalMm) {
        sim::ShotSettings s = settings;
        s.focalMm = focalMm;
        s.yawDegrees = 30.0;
        return s;
    };
    const sim::ShotSettings at18 = atLens(18.0), at10 = atLens(10.0), at200 = atLens(200.0);
    std::vector<Figure> figures{
        {"present renderer", [&](QString& e) { return present::recordShot(settings, 1, 1.0, cancel, e); }, {}, {}},
        {"new renderer, 18 mm", [&](QString& e) { return sim::recordShot(at18, 1, 1.0, cancel, e); }, {}, {}},
        {"new renderer, 10 mm", [&](QString& e) { return sim::recordShot(at10, 1, 1.0, cancel, e); }, {}, {}},
        {"new renderer, 200 mm", [&](QString& e) { return sim::recordShot(at200, 1, 1.0, cancel, e); }, {}, {}},
    };

    // One shot each first: the world and the tables are built once per process, not per picture.
    for (Figure& f : figures) {
        QString error;
        if (f.shot(error).empty()) {
            std::fprintf(stderr, "bench_render: %s made no picture: %s\n", f.name, qPrintable(error));
            return 1;
        }
    }

    for (int round = 1; round <= rounds; ++round) {
        std::printf("round %d:", round);
        for (Figure& f : figures) {
            QString error;
            const auto start = Clock::now();
            const double cpuStart = cpuSeconds();
            const auto files = f.shot(error);
            const double s = std::chrono::duration<double>(Clock::now() - start).count();
            f.cpu.push_back(cpuSeconds() - cpuStart);
            if (files.empty()) {
                std::fprintf(stderr, "bench_render: %s made no picture: %s\n", f.name, qPrintable(error));
                return 1;
            }
            f.seconds.push_back(s);
            std::printf("  %s %.0f ms", f.name, s * 1000.0);
        }
        std::printf("\n");
    }

    std::printf("\nLarge picture, %d rounds: wall-clock median (range), processor time median (range)\n", rounds);
    for (const Figure& f : figures) {
        const auto [lo, hi] = std::minmax_element(f.seconds.begin(), f.seconds.end());
        const auto [cpuLo, cpuHi] = std::minmax_element(f.cpu.begin(), f.cpu.end());
        std::printf("  %-22s %6.0f ms  (%.0f .. %.0f)   processor time %6.0f ms  (%.0f .. %.0f)\n", f.name,
                    median(f.seconds) * 1000.0, *lo * 1000.0, *hi * 1000.0, median(f.cpu) * 1000.0,
                    *cpuLo * 1000.0, *cpuHi * 1000.0);
    }
    // Processor time over wall-clock: near 2 when the second core was free for the new renderer,
    // near 1 when other work on the machine held it.
    std::printf("\ncores busy (processor time / wall-clock, median of rounds):");
    for (const Figure& f : figures) {
        std::vector<double> busy;
        for (std::size_t r = 0; r < f.seconds.size(); ++r)
            busy.push_back(f.cpu[r] / f.seconds[r]);
        std::printf("  %s %.2f", f.name, median(busy));
    }
    std::printf("\n\n");

    const double present = median(figures[0].seconds);
    const double presentCpu = median(figures[0].cpu);
    for (std::size_t i = 1; i < figures.size(); ++i)
        std::printf("  %s / present: %.2f wall-clock, %.2f processor time\n", figures[i].name,
                    median(figures[i].seconds) / present, median(figures[i].cpu) / presentCpu);
    // The same ratios round by round, each side timed moments apart: less moved by load that
    // comes and goes during the run than the ratio of the medians.
    std::printf("\nround by round, median (range):\n");
    for (std::size_t i = 1; i < figures.size(); ++i) {
        std::vector<double> wall, cpu;
        for (std::size_t r = 0; r < figures[i].seconds.size(); ++r) {
            wall.push_back(figures[i].seconds[r] / figures[0].seconds[r]);
            cpu.push_back(figures[i].cpu[r] / figures[0].cpu[r]);
        }
        const auto [wallLo, wallHi] = std::minmax_element(wall.begin(), wall.end());
        const auto [cpuLo, cpuHi] = std::minmax_element(cpu.begin(), cpu.end());
        std::printf("  %s / present: %.2f (%.2f .. %.2f) wall-clock, %.2f (%.2f .. %.2f) processor time\n",
                    figures[i].name, median(wall), *wallLo, *wallHi, median(cpu), *cpuLo, *cpuHi);
    }
    return 0;
}
