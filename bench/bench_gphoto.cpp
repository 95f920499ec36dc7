// The real-camera back-end against the gphoto2 command-line tool, on libgphoto2's virtual camera
// (IOLIBS must point at it). Each round runs both sides, in alternating order:
//  - Quorbel: the panel's own capture path (its queue of camera calls, the capture run on a
//    thread of its own, the panel's default settings and shutter speeds, the base box ticked),
//    one set of two shots. Its second shot is timed from the start of the call that fires the
//    shutter to the picture's final name appearing in the folder (written, flushed, renamed):
//    the flush is inside Quorbel's time, and its own share (from the end of the transfer to the
//    picture's bytes being on the disk) is printed beside it.
//    Meanwhile the user-interface thread only runs its event loop with a 1 ms timer: its longest
//    gap and 99th percentile, against the same timer as long with no capture.
//  - the tool: one run of `gphoto2 --capture-image-and-download -F 2 -I -1`, which shoots once,
//    then waits for SIGUSR1 to shoot again. Its second shot is timed from the signal to the final
//    name appearing (the tool renames a temporary file and does not flush it).
// Both final names are seen the same way, by the kernel's notice of the name appearing in the
// folder (the tool renames into it, Quorbel links its flushed file under the name). Both folders
// are made in the same place (TMPDIR, else /tmp): the file system of each is printed.
//
//   bench_gphoto [ROUNDS]

#include "BenchFigures.h"

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "camera/gphoto/GphotoCamera.h"
#include "session/CameraCommands.h"
#include "session/CaptureRunner.h"
#include "session/PanelTables.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace quorbel;
using Clock = std::chrono::steady_clock;

namespace {

double secondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// The moments files took their final names in a folder, as the kernel reports them.
class RenameWatch {
public:
    explicit RenameWatch(const QString& dir)
    {
        fd_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (fd_ < 0 || inotify_add_watch(fd_, QFile::encodeName(dir).constData(), IN_MOVED_TO | IN_CREATE) < 0) {
            std::fprintf(stderr, "bench_gphoto: cannot watch %s\n", qPrintable(dir));
            std::exit(1);
        }
        reader_ = std::thread([this] { read(); });
    }
    ~RenameWatch()
    {
        stop_ = true;
        reader_.join();
        ::close(fd_);
    }
    // The moment of the nth rename (from 1), waiting up to `limit` for it.
    std::optional<Clock::time_point> nth(std::size_t n, std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex_);
        if (!arrived_.wait_for(lock, limit, [&] { return seen_.size() >= n; }))
            return std::nullopt;
        return seen_[n - 1];
    }

private:
    void read()
    {
        alignas(inotify_event) char buffer[4096];
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 50) <= 0)
                continue;
            const auto at = Clock::now();
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            for (ssize_t i = 0; i < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + i);
                // Quorbel links its finished file under the final name, the tool renames its own;
                // the temporary names of both (".quorbel-...", "tmpfile...") are not counted.
                const QByteArray name = event->len > 0 ? QByteArray(event->name) : QByteArray();
                if (!name.startsWith('.') && !name.startsWith("tmpfile")) {
                    std::lock_guard lock(mutex_);
                    seen_.push_back(at);
                }
                i += ssize_t(sizeof(inotify_event) + event->len);
            }
            arrived_.notify_all();
        }
    }

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Clock::time_point> seen_;
    std::thread reader_;
};

// Passes every call on to the real back-end, noting when each shutter release starts.
class StampingSdk final : public CameraSdk {
public:
    explicit StampingSdk(CameraSdk& inner) : inner_(inner) {}
    std::vector<Clock::time_point> releases()
    {
        std::lock_guard lock(mutex_);
        return releases_;
    }
    // When each transfer from the camera ended, and when each picture's flush ended.
    std::vector<Clock::time_point> transfers()
    {
        std::lock_guard lock(mutex_);
        return transfers_;
    }
    std::vector<Clock::time_point> flushes()
    {
        std::lock_guard lock(mutex_);
        return flushes_;
    }
    void flushed()
    {
        std::lock_guard lock(mutex_);
        flushes_.push_back(Clock::now());
    }

    SdkError initialize() override { return inner_.initialize(); }
    SdkError terminate() override { return inner_.terminate(); }
    SdkError release(CameraRef o) override { return inner_.release(o); }
    SdkError getCameraList(CameraRef* l) override { return inner_.getCameraList(l); }
    SdkError getChildCount(CameraRef l, std::uint32_t* c) override { return inner_.getChildCount(l, c); }
    SdkError getChildAtIndex(CameraRef l, std::int32_t i, CameraRef* c) override { return inner_.getChildAtIndex(l, i, c); }
    SdkError openSession(CameraRef c) override { return inner_.openSession(c); }
    SdkError closeSession(CameraRef c) override { return inner_.closeSession(c); }
    SdkError sendCommand(CameraRef c, std::uint32_t command, std::int32_t param) override
    {
        {
            std::lock_guard lock(mutex_);
            releases_.push_back(Clock::now());
        }
        return inner_.sendCommand(c, command, param);
    }
    SdkError capture(CameraRef c, const ShotTicket& ticket) override
    {
        {
            std::lock_guard lock(mutex_);
            releases_.push_back(Clock::now());
        }
        return inner_.capture(c, ticket);
    }
    CameraEvents& events() override { return inner_.events(); }
    SdkError setPropertyData(CameraRef c, std::uint32_t p, std::int32_t a, std::uint32_t s, const void* d) override
    {
        return inner_.setPropertyData(c, p, a, s, d);
    }
    SdkError getPropertySize(CameraRef c, std::uint32_t p, std::int32_t a, std::uint32_t* t, std::uint32_t* s) override
    {
        return inner_.getPropertySize(c, p, a, t, s);
    }
    SdkError getPropertyData(CameraRef c, std::uint32_t p, std::int32_t a, std::uint32_t s, void* d) override
    {
        return inner_.getPropertyData(c, p, a, s, d);
    }
    SdkError setObjectEventHandler(CameraRef c, std::uint32_t e, ObjectEventHandler h, void* x) override
    {
        return inner_.setObjectEventHandler(c, e, h, x);
    }
    SdkError getDirectoryItemInfo(CameraRef i, DirItemInfo* info) override { return inner_.getDirectoryItemInfo(i, info); }
    SdkError createFileStream(const char* f, std::uint32_t d, std::uint32_t a, CameraRef* s) override
    {
        return inner_.createFileStream(f, d, a, s);
    }
    SdkError download(CameraRef i, std::uint32_t s, CameraRef st) override
    {
        const SdkError result = inner_.download(i, s, st);
        std::lock_guard lock(mutex_);
        transfers_.push_back(Clock::now());
        return result;
    }
    SdkError downloadComplete(CameraRef i) override { return inner_.downloadComplete(i); }
    bool waitForPendingEvents(std::chrono::milliseconds limit) override { return inner_.waitForPendingEvents(limit); }
    UnsavedPicture describeItem(CameraRef i) override { return inner_.describeItem(i); }

private:
    CameraSdk& inner_;
    std::mutex mutex_;
    std::vector<Clock::time_point> releases_;
    std::vector<Clock::time_point> transfers_;
    std::vector<Clock::time_point> flushes_;
};

// Gaps between the ticks of a 1 ms timer on this (the user-interface) thread, in ms, while its
// event loop runs until `until` quits it.
std::vector<double> tickGaps(QEventLoop& loop)
{
    std::vector<double> gaps;
    QElapsedTimer clock;
    qint64 last = 0;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = clock.nsecsElapsed();
        gaps.push_back(double(now - last) / 1e6);
        last = now;
    });
    clock.start();
    tick.start(1);
    loop.exec();
    return gaps;
}

std::vector<double> idleGaps(double seconds)
{
    QEventLoop loop;
    QTimer::singleShot(int(seconds * 1000), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    return tickGaps(loop);
}

struct OursRound {
    double secondShot = -1;
    double flush = -1;  // of the second shot: from the transfer's end to its bytes on the disk
    double setSeconds = 0;
    std::vector<double> gaps;
    QStringList log;
};

// One program session on the camera, as the program opens it, with the panel's queue of calls.
struct Session {
    GphotoCamera camera{GphotoCamera::Options{}};
    StampingSdk stamping{camera};
    CameraRef ref = nullptr;
    std::optional<session::CameraCommands> commands;
    QStringList refusals;

    Session()
    {
        setActiveSdk(&stamping);
        setDiskStepObserver([this](const char* step) {
            if (std::strcmp(step, "flush") == 0)
                stamping.flushed();
        });
        SdkError result = stamping.initialize();
        if (result == err::Ok)
            result = findFirstCamera(ref);
        if (result == err::Ok)
            result = stamping.setObjectEventHandler(ref, kObjectEventAll, &handleObjectEvent, nullptr);
        if (result == err::Ok)
            result = stamping.openSession(ref);
        if (result != err::Ok) {
            std::fprintf(stderr, "bench_gphoto: the camera did not open: %s\n", sdkErrorText(result));
            std::exit(1);
        }
        commands.emplace();
        // The panel's default settings, sent as the panel sends them when it opens.
        for (const session::ExposureList& list : session::exposureLists) {
            const auto code = session::exposureCode(list.items, list.defaultPosition);
            if (!code)
                continue;
            const session::CallResult r = commands->run([&] { return list.send(ref, *code); });
            if (r.result != err::Ok)
                refusals << QStringLiteral("%1 (code 0x%2): %3")
                                .arg(QString::fromLatin1(list.setting))
                                .arg(*code, 0, 16)
                                .arg(r.detail.isEmpty() ? QString::fromUtf8(sdkErrorText(r.result)) : r.detail);
        }
    }
    ~Session()
    {
        commands.reset();
        stamping.waitForPendingEvents(std::chrono::seconds(60));
        stamping.events().waitIdle(std::chrono::seconds(60));
        stamping.closeSession(ref);
        stamping.terminate();
        setDiskStepObserver({});
        setActiveSdk(nullptr);
    }

    // A set as Capture shoots it: the panel's shutter positions, only the base box ticked.
    OursRound shootSet(int basePosition, const QString& dir)
    {
        OursRound round;
        RenameWatch watch(dir);
        std::array<session::SlotState, session::kSlots> states{};
        const std::array<int, 5> positions = session::bracketPositions(basePosition, 2);
        for (std::size_t s = 0; s < states.size(); ++s)
            states[s] = {s == session::kBaseSlot, codes::shutterIndexToTv(positions[s])};
        session::CaptureRunner runner(ref, std::make_shared<base::SteadyClock>(), &*commands);
        runner.setSlots(states);
        QEventLoop loop;
        QObject::connect(&runner, &session::CaptureRunner::logLine, &loop, [&](const QString& l) { round.log << l; });
        QObject::connect(&runner, &session::CaptureRunner::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        // As the panel shows them: downloads that failed, and what the download has to say.
        QObject::connect(&stamping.events(), &CameraEvents::downloadFailed, &loop, [&](const DownloadFailure& f) {
            round.log << f.fileName + QStringLiteral(" failed: ") + f.reason;
        });
        QObject::connect(&stamping.events(), &CameraEvents::notice, &loop,
                         [&](const QString& line) { round.log << line; });
        const std::size_t before = stamping.releases().size();
        const std::size_t transfersBefore = stamping.transfers().size();
        const std::size_t flushesBefore = stamping.flushes().size();
        const auto start = Clock::now();
        QTimer::singleShot(0, &loop, [&] { runner.startSet(1); });
        round.gaps = tickGaps(loop);
        runner.wait();
        round.setSeconds = secondsBetween(start, Clock::now());
        const std::vector<Clock::time_point> releases = stamping.releases();
        const auto saved = watch.nth(2, std::chrono::seconds(60));
        if (releases.size() >= before + 2 && saved)
            round.secondShot = secondsBetween(releases[before + 1], *saved);
        const std::vector<Clock::time_point> transfers = stamping.transfers();
        const std::vector<Clock::time_point> flushes = stamping.flushes();
        if (transfers.size() >= transfersBefore + 2 && flushes.size() >= flushesBefore + 2)
            round.flush = secondsBetween(transfers[transfersBefore + 1], flushes[flushesBefore + 1]);
        return round;
    }
};

// The tool's second shot, from SIGUSR1 to its final name; negative when it failed.
double toolSecondShot(const QString& dir)
{
    RenameWatch watch(dir);
    QProcess tool;
    tool.setWorkingDirectory(dir);
    tool.setProcessChannelMode(QProcess::MergedChannels);
    tool.start(QStringLiteral("gphoto2"), {QStringLiteral("--capture-image-and-download"), QStringLiteral("-F"),
                                           QStringLiteral("2"), QStringLiteral("-I"), QStringLiteral("-1"),
                                           QStringLiteral("--force-overwrite"), QStringLiteral("--filename"),
                                           QStringLiteral("%f.%C")});
    double shot = -1;
    if (tool.waitForStarted() && watch.nth(1, std::chrono::seconds(60))) {
        // As long as Quorbel's set waits between its two shots; the tool tidies the camera meanwhile.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const auto signalled = Clock::now();
        ::kill(pid_t(tool.processId()), SIGUSR1);
        if (const auto saved = watch.nth(2, std::chrono::seconds(60)))
            shot = secondsBetween(signalled, *saved);
    }
    if (!tool.waitForFinished(30000)) {
        tool.terminate();
        tool.waitForFinished(5000);
    }
    if (shot < 0)
        std::fprintf(stderr, "bench_gphoto: the gphoto2 tool did not shoot twice:\n%s\n", tool.readAll().constData());
    return shot;
}

// The file system a folder lies on, by name, and its device.
QString fileSystemOf(const QString& dir, dev_t& device)
{
    struct statfs fs {};
    struct stat st {};
    if (::statfs(QFile::encodeName(dir).constData(), &fs) != 0 || ::stat(QFile::encodeName(dir).constData(), &st) != 0)
        return QStringLiteral("unknown");
    device = st.st_dev;
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53: return QStringLiteral("ext4 (a disk)");
    case 0x01021994: return QStringLiteral("tmpfs (memory)");
    case 0x9123683E: return QStringLiteral("btrfs (a disk)");
    case 0x58465342: return QStringLiteral("xfs (a disk)");
    case 0x794C7630: return QStringLiteral("overlayfs");
    default: return QStringLiteral("type 0x%1").arg(static_cast<unsigned long>(fs.f_type), 0, 16);
    }
}

void clear(const QString& dir)
{
    for (const QString& name : QDir(dir).entryList(QDir::Files))
        QFile::remove(QDir(dir).filePath(name));
}

// The panel's base position, or the nearest the camera accepts when it lacks that speed.
int usableBase(Session& session, int wanted)
{
    for (int step = 0; step < 8; ++step)
        for (int position : {wanted + step, wanted - step}) {
            if (position < 0 || position >= int(codes::shutterSpeeds.size()))
                continue;
            const std::uint32_t code = codes::shutterIndexToTv(position);
            if (session.commands->run([&] { return setShutterSpeed(session.ref, code); }).result == err::Ok)
                return position;
        }
    return -1;
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    // The back-end's refusals are printed below with the setting they concern.
    QLoggingCategory::setFilterRules(QStringLiteral("quorbel.camera.*.warning=false"));
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (qEnvironmentVariableIsEmpty("IOLIBS")) {
        std::fprintf(stderr, "bench_gphoto: IOLIBS must point at the virtual camera (bench/gphoto_capture.sh does)\n");
        return 2;
    }
    bench::printLoad("start");
    QTemporaryDir ours;
    QTemporaryDir theirs;
    QDir::setCurrent(ours.path());
    dev_t oursDevice = 0;
    dev_t theirsDevice = 1;
    const QString oursFs = fileSystemOf(ours.path(), oursDevice);
    const QString theirsFs = fileSystemOf(theirs.path(), theirsDevice);
    std::printf("folders: Quorbel %s on %s, gphoto2 %s on %s: %s\n", qPrintable(ours.path()), qPrintable(oursFs),
                qPrintable(theirs.path()), qPrintable(theirsFs),
                oursDevice == theirsDevice ? "the same file system" : "DIFFERENT file systems");

    // The program's own path first, with the panel's defaults, so that a default the camera
    // lacks shows here as it would to a photographer.
    const int defaultBase = session::shutterDefaults[session::kBaseSlot];
    int base = defaultBase;
    {
        Session session;
        for (const QString& r : session.refusals)
            std::printf("the camera refuses the panel's default %s\n", qPrintable(r));
        const OursRound first = session.shootSet(defaultBase, ours.path());
        std::printf("a set with the panel's defaults (base %s, base box ticked) logs:\n",
                    codes::shutterSpeeds[std::size_t(defaultBase)].label);
        for (const QString& line : first.log)
            std::printf("  %s\n", qPrintable(line));
        const int files = int(QDir(ours.path()).entryList(QDir::Files).size());
        std::printf("  and saves %d picture(s)\n", files);
        if (first.secondShot < 0) {
            base = usableBase(session, defaultBase);
            if (base < 0) {
                std::fprintf(stderr, "bench_gphoto: the camera accepts none of the panel's speeds near the default\n");
                return 1;
            }
            std::printf("the timed sets use base %s, the nearest speed of the panel's list the camera accepts\n",
                        codes::shutterSpeeds[std::size_t(base)].label);
        }
        clear(ours.path());
    }
    std::fflush(stdout);

    std::vector<double> oursShot, oursFlush, toolShot, idleLongest, idleP99, setLongest, setP99;
    double lastSetSeconds = 8;
    for (int round = 0; round < rounds; ++round) {
        const bool toolFirst = round % 2 == 0;
        double tool = -1;
        if (toolFirst)
            tool = toolSecondShot(theirs.path());
        OursRound set;
        std::vector<double> idle;
        {
            Session session;
            // The idle reference as long as the set, before it in one round, after it in the next.
            if (!toolFirst)
                idle = idleGaps(lastSetSeconds);
            set = session.shootSet(base, ours.path());
            lastSetSeconds = set.setSeconds;
            if (toolFirst)
                idle = idleGaps(lastSetSeconds);
        }
        if (!toolFirst)
            tool = toolSecondShot(theirs.path());
        if (tool < 0 || set.secondShot < 0) {
            std::fprintf(stderr, "bench_gphoto: round %d failed (Quorbel %.3f s, gphoto2 %.3f s); Quorbel's log:\n%s\n",
                         round + 1, set.secondShot, tool, qPrintable(set.log.join(u'\n')));
            return 1;
        }
        oursShot.push_back(set.secondShot);
        oursFlush.push_back(set.flush);
        toolShot.push_back(tool);
        idleLongest.push_back(*std::max_element(idle.begin(), idle.end()));
        idleP99.push_back(bench::quantile(idle, 0.99));
        setLongest.push_back(*std::max_element(set.gaps.begin(), set.gaps.end()));
        setP99.push_back(bench::quantile(set.gaps, 0.99));
        std::printf("round %d (%s first): second shot to file, Quorbel %.3f s (flush %.3f s inside), gphoto2 %.3f s; "
                    "UI thread's 1 ms timer, longest gap / 99th percentile: idle %.1f / %.2f ms, set on its own thread "
                    "%.1f / %.2f ms (%.1f s each); load %s\n",
                    round + 1, toolFirst ? "gphoto2" : "Quorbel", set.secondShot, set.flush, tool, idleLongest.back(),
                    idleP99.back(), setLongest.back(), setP99.back(), lastSetSeconds, qPrintable(bench::loadAverage()));
        std::fflush(stdout);
        clear(ours.path());
        clear(theirs.path());
    }

    std::vector<double> ratios;
    std::vector<double> unflushed;
    std::vector<double> unflushedRatios;
    for (std::size_t i = 0; i < oursShot.size(); ++i) {
        ratios.push_back(oursShot[i] / toolShot[i]);
        unflushed.push_back(oursShot[i] - std::max(oursFlush[i], 0.0));
        unflushedRatios.push_back(unflushed.back() / toolShot[i]);
    }
    std::printf("\nover %d rounds, alternating order: median [min - max]\n", rounds);
    std::printf("  second shot, release to final name; Quorbel's flush of the picture is INSIDE its time, the tool does "
                "not flush:\n");
    std::printf("    Quorbel, the panel's capture run:  %s s\n", qPrintable(bench::spread(oursShot, 3)));
    std::printf("    gphoto2, SIGUSR1 to the rename:     %s s\n", qPrintable(bench::spread(toolShot, 3)));
    std::printf("    ratio Quorbel / gphoto2:            %s   <- the like-for-like figure (target <= 1.0)\n",
                qPrintable(bench::spread(ratios, 2)));
    std::printf("    ratio of the two medians:           %.2f\n", bench::median(oursShot) / bench::median(toolShot));
    std::printf("  for reading the above only, not a comparison: Quorbel's flush, from the transfer's end to the\n"
                "  picture's bytes on the disk, %s s; Quorbel's time less it %s s, %s of the tool's\n",
                qPrintable(bench::spread(oursFlush, 3)), qPrintable(bench::spread(unflushed, 3)),
                qPrintable(bench::spread(unflushedRatios, 2)));
    std::printf("  UI thread idle in its event loop, 1 ms timer: longest gap and 99th percentile\n");
    std::printf("    no capture:                longest %s ms, 99th %s ms\n", qPrintable(bench::spread(idleLongest, 1)),
                qPrintable(bench::spread(idleP99, 2)));
    std::printf("    set on its own thread:     longest %s ms, 99th %s ms\n", qPrintable(bench::spread(setLongest, 1)),
                qPrintable(bench::spread(setP99, 2)));
    bench::printLoad("end");
    return 0;
}
