// Times a 25 MB picture coming from the simulated camera through the access layer
// (handleObjectEvent -> downloadImage -> file flushed to disk under its name) against a plain
// copy of the same bytes on the same disk, both in this process and both flushed (the file's
// data, then the directory), round by round. Also times the copy without the flush, which gives
// what the flush costs. Prints each round, then the median and the spread of each figure.
//
//   bench_download [DIRECTORY] [ROUNDS]
//
// DIRECTORY defaults to a folder in the build tree; it should be on the disk pictures go to.

#include "BenchFigures.h"

#include "camera/AccessLayer.h"
#include "camera/sim/SimulatedCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kItemBytes = 25u << 20;
constexpr long kTmpfsMagic = 0x01021994;

std::atomic<double> handlerSeconds{0.0};

SdkError timedHandler(std::uint32_t event, CameraRef object, void* context)
{
    const auto start = Clock::now();
    const SdkError result = handleObjectEvent(event, object, context);
    handlerSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    return result;
}

// What cp does, in this process: read the source in 128 KiB blocks into a new file; with `flush`,
// then the file's data and the directory are flushed to disk, as a download does. Returns the
// wall-clock time, or a negative value.
double timeCopy(const char* from, const char* to, bool flush)
{
    const auto start = Clock::now();
    const int in = ::open(from, O_RDONLY | O_CLOEXEC);
    const int out = ::open(to, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    bool ok = in >= 0 && out >= 0;
    static std::vector<char> buffer(128 * 1024);
    while (ok) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        ok = ::write(out, buffer.data(), static_cast<size_t>(n)) == n;
    }
    if (ok && flush)
        ok = ::fsync(out) == 0;
    if (in >= 0)
        ::close(in);
    if (out >= 0)
        ok = ::close(out) == 0 && ok;
    if (ok && flush) {
        const int dir = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dir >= 0 && ::fsync(dir) == 0;
        if (dir >= 0)
            ::close(dir);
    }
    return ok ? std::chrono::duration<double>(Clock::now() - start).count() : -1;
}

bool hasSize(const char* file, std::size_t size)
{
    struct stat st {};
    return ::stat(file, &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
}

// The value at fraction q of the sorted values, between neighbours.
double quantile(std::vector<double> v, double q)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const double at = q * double(v.size() - 1);
    const auto lo = static_cast<std::size_t>(at);
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    return v[lo] + (v[hi] - v[lo]) * (at - double(lo));
}

double mbPerSecond(double seconds) { return seconds > 0 ? double(kItemBytes) / seconds / 1e6 : 0; }

void summary(const char* what, const std::vector<double>& values, const char* unit)
{
    std::printf("%-34s median %8.2f %s   quartiles %8.2f .. %-8.2f  range %8.2f .. %.2f\n", what,
                quantile(values, 0.5), unit, quantile(values, 0.25), quantile(values, 0.75),
                quantile(values, 0.0), quantile(values, 1.0));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString base = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(QUORBEL_BENCH_DIR);
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
    if (!QDir().mkpath(base)) {
        std::fprintf(stderr, "bench_download: cannot create %s\n", qPrintable(base));
        return 1;
    }
    QTemporaryDir work(base + QStringLiteral("/download-XXXXXX"));
    if (!work.isValid() || !QDir::setCurrent(work.path())) {
        std::fprintf(stderr, "bench_download: cannot work in %s\n", qPrintable(base));
        return 1;
    }
    bench::printLoad("start");
    struct statfs fs {};
    if (::statfs(".", &fs) == 0 && fs.f_type == kTmpfsMagic)
        std::printf("note: %s is on tmpfs (memory), not a disk: the flush costs nothing there\n",
                    qPrintable(work.path()));

    // Incompressible content, as a picture is.
    QByteArray content(static_cast<qsizetype>(kItemBytes), Qt::Uninitialized);
    std::mt19937 random(42);
    for (qsizetype i = 0; i + 4 <= content.size(); i += 4) {
        const std::uint32_t word = random();
        std::memcpy(content.data() + i, &word, 4);
    }
    {
        QFile source(QStringLiteral("source.bin"));
        if (!source.open(QIODevice::WriteOnly) || source.write(content) != content.size()) {
            std::fprintf(stderr, "bench_download: cannot write the source file\n");
            return 1;
        }
    }

    SimulatedCamera sim(SimulatedCamera::Options{});
    setActiveSdk(&sim);
    CameraRef camera = nullptr;
    if (sim.initialize() != err::Ok || findFirstCamera(camera) != err::Ok
        || sim.setObjectEventHandler(camera, kObjectEventAll, &timedHandler, nullptr) != err::Ok) {
        std::fprintf(stderr, "bench_download: the simulated camera did not start\n");
        return 1;
    }

    std::printf("25 MiB item, %d rounds (after one warm-up) in %s\n", rounds, qPrintable(work.path()));
    std::printf("both sides in this process; \"flushed\": the file's data and its directory reach the disk\n");
    std::printf("%5s %14s %14s %14s %9s %10s\n", "round", "download MB/s", "copy MB/s", "copy MB/s", "ratio",
                "flush ms");
    std::printf("%5s %14s %14s %14s %9s %10s\n", "", "(flushed)", "(flushed)", "(no flush)", "dl/copy", "(copy)");
    std::vector<double> downloadTimes, copyTimes, bareTimes, ratios, flushCosts;
    for (int round = 0; round <= rounds; ++round) {
        double times[3] = {0, 0, 0};
        // The order of the three legs turns each round; each starts with no dirty pages waiting.
        for (int leg = 0; leg < 3; ++leg) {
            const int which = (leg + round) % 3;
            ::sync();
            if (which == 0) {
                sim.offerItem("IMG_0001.JPG", content);
                if (!sim.waitForPendingEvents(std::chrono::seconds(60)) || !hasSize("IMG_0001.JPG", kItemBytes)) {
                    std::fprintf(stderr, "bench_download: the download did not arrive whole\n");
                    return 1;
                }
                times[0] = handlerSeconds;
                ::unlink("IMG_0001.JPG");
            } else {
                times[which] = timeCopy("source.bin", "copy.bin", which == 1);
                if (times[which] < 0 || !hasSize("copy.bin", kItemBytes)) {
                    std::fprintf(stderr, "bench_download: the copy failed: %s\n", std::strerror(errno));
                    return 1;
                }
                ::unlink("copy.bin");
            }
        }
        if (round == 0)
            continue;
        downloadTimes.push_back(times[0]);
        copyTimes.push_back(times[1]);
        bareTimes.push_back(times[2]);
        ratios.push_back(times[1] / times[0]);
        flushCosts.push_back((times[1] - times[2]) * 1e3);
        std::printf("%5d %14.0f %14.0f %14.0f %9.2f %10.1f\n", round, mbPerSecond(times[0]), mbPerSecond(times[1]),
                    mbPerSecond(times[2]), ratios.back(), flushCosts.back());
    }

    const auto throughputs = [](const std::vector<double>& times) {
        std::vector<double> out;
        for (double t : times)
            out.push_back(mbPerSecond(t));
        return out;
    };
    std::printf("\n");
    summary("download, flushed", throughputs(downloadTimes), "MB/s");
    summary("copy, flushed", throughputs(copyTimes), "MB/s");
    summary("copy, no flush", throughputs(bareTimes), "MB/s");
    summary("flush of 25 MiB and its directory", flushCosts, "ms  ");
    summary("ratio download/copy, both flushed", ratios, "    ");
    const double ratio = quantile(ratios, 0.5);
    std::printf("target: ratio >= 0.90 -> %s (median %.2f)\n", ratio >= 0.9 ? "met" : "NOT met", ratio);
    sim.terminate();
    setActiveSdk(nullptr);
    bench::printLoad("end");
    return 0;
}
