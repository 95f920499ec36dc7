// Times a 25 MB picture coming from the simulated camera through the access layer
// (handleObjectEvent -> downloadImage -> file in the working directory) against `cp` of the
// same bytes on the same disk, round by round, and prints both throughputs and their ratio.
//
//   bench_download [DIRECTORY] [ROUNDS]
//
// DIRECTORY defaults to a folder in the build tree; it should be on the disk pictures go to.

#include "camera/AccessLayer.h"
#include "camera/sim/SimulatedCamera.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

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

// Runs cp without a shell in between and returns its wall-clock time, or a negative value.
double timeCp(const char* from, const char* to)
{
    char* const argv[] = {const_cast<char*>("cp"), const_cast<char*>(from), const_cast<char*>(to), nullptr};
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "cp", nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool hasSize(const char* file, std::size_t size)
{
    struct stat st {};
    return ::stat(file, &st) == 0 && static_cast<std::size_t>(st.st_size) == size;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double mbPerSecond(double seconds) { return seconds > 0 ? double(kItemBytes) / seconds / 1e6 : 0; }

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
    struct statfs fs {};
    if (::statfs(".", &fs) == 0 && fs.f_type == kTmpfsMagic)
        std::printf("note: %s is on tmpfs (memory), not a disk\n", qPrintable(work.path()));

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
    std::printf("%5s %12s %12s %12s %7s\n", "round", "sim MB/s", "cp MB/s", "spawn ms", "ratio");
    std::vector<double> simTimes, cpTimes, spawnTimes;
    for (int round = 0; round <= rounds; ++round) {
        double simTime = 0, cpTime = 0;
        // Alternate which goes first; each starts with no dirty pages of the other's waiting.
        for (int leg = 0; leg < 2; ++leg) {
            ::sync();
            if ((leg == 0) == (round % 2 == 0)) {
                sim.offerItem("IMG_0001.JPG", content);
                if (!sim.waitForPendingEvents(std::chrono::seconds(60)) || !hasSize("IMG_0001.JPG", kItemBytes)) {
                    std::fprintf(stderr, "bench_download: the download did not arrive whole\n");
                    return 1;
                }
                simTime = handlerSeconds;
                ::unlink("IMG_0001.JPG");
            } else {
                cpTime = timeCp("source.bin", "copy.bin");
                if (cpTime < 0 || !hasSize("copy.bin", kItemBytes)) {
                    std::fprintf(stderr, "bench_download: cp failed\n");
                    return 1;
                }
                ::unlink("copy.bin");
            }
        }
        // What starting cp costs without copying anything, to read the cp figure fairly.
        const double spawnTime = timeCp("/dev/null", "empty.bin");
        ::unlink("empty.bin");
        if (round == 0)
            continue;
        simTimes.push_back(simTime);
        cpTimes.push_back(cpTime);
        spawnTimes.push_back(spawnTime);
        std::printf("%5d %12.0f %12.0f %12.2f %7.2f\n", round, mbPerSecond(simTime), mbPerSecond(cpTime),
                    spawnTime * 1e3, cpTime / simTime);
    }

    const double simMedian = median(simTimes);
    const double cpMedian = median(cpTimes);
    const double spawnMedian = median(spawnTimes);
    std::printf("median: sim %.0f MB/s, cp %.0f MB/s (%.0f MB/s without its %.2f ms start-up)\n",
                mbPerSecond(simMedian), mbPerSecond(cpMedian), mbPerSecond(cpMedian - spawnMedian),
                spawnMedian * 1e3);
    std::printf("ratio sim/cp: %.2f (%.2f against cp without start-up); target >= 0.70\n", cpMedian / simMedian,
                (cpMedian - spawnMedian) / simMedian);
    sim.terminate();
    setActiveSdk(nullptr);
    return 0;
}
