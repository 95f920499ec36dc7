// Shoot Panorama through a motorised head on a serial line, as fast as the head allows? A fisheye
// whole sphere, planned as the program plans it, shot by the simulated camera standing on
// quorbel-headsim (a Merlin/Orion head on a pseudo-terminal, or with --gcode a G-code head),
// through the shoot session the control panel drives, on the steady clock. The whole shoot's
// time, from the press to the last picture saved, against the sum of its parts: each move at the
// head's speed, the settle delays, each shot's exposure and the camera's latency, the capture
// sequence's own waits between the slots, and the downloads that cannot overlap (those after the
// last shot). Also whether the downloads of a position overlap the next move: the head must not
// wait for them.
//
//   headshoot_bench [--focal MM] [--scale S] [--speed DEG_PER_S] [--settle S] [--shot-delay N]
//                   [--latency MS] [--positions N] [--gcode] [--log]
//
// Defaults: the 8 mm fisheye's whole sphere, the camera's Large pictures, 30 degrees a second,
// the settle delay 0.5 s, the panel's Shot delay of 1 s, the simulated camera's 250 ms latency,
// all five slots ticked three stops apart (1/4000 s to 1 s).

#include "camera/AccessLayer.h"
#include "camera/CameraCodes.h"
#include "camera/CameraEvents.h"
#include "camera/sim/SimulatedCamera.h"
#include "head/HeadChoice.h"
#include "head/HeadFactory.h"
#include "ring/SpherePlan.h"
#include "session/ShootKeeper.h"
#include "session/ShootSession.h"

#include "BenchFigures.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

using namespace quorbel;
using Steady = std::chrono::steady_clock;

namespace {

Steady::time_point g_start;
double since(Steady::time_point t) { return std::chrono::duration<double>(t - g_start).count(); }
double now() { return since(Steady::now()); }

// What the bench notes as the shoot goes: every take-picture command's start and end, every
// picture offered and saved, every turn of the head. Written from the camera's, the run's and
// the downloads' threads.
struct Timeline {
    struct Shot {
        int shotId = 0, slot = -1, position = -1;
        double start = 0, end = 0;
    };
    struct Turn {
        head::Aim asked;
        double start = 0, end = 0;
        bool reached = false;
    };
    std::mutex mutex;
    std::vector<Shot> shots;
    std::vector<Turn> turns;
    std::map<int, double> saved;   // by shot id: when its picture was saved
    std::vector<double> downloads; // each picture's download, from its offer to saved
};

// When the camera last offered a picture, on the thread that downloads it.
thread_local double t_offered = -1;

// The simulated camera with the bench's clock on its take-picture command.
class TimedCamera final : public CameraSdk {
public:
    TimedCamera(SimulatedCamera& inner, Timeline& timeline) : in_(inner), timeline_(timeline) {}
    SdkError capture(CameraRef camera, const ShotTicket& ticket) override
    {
        Timeline::Shot shot{ticket.shotId, ticket.slot, ticket.position, now(), 0};
        const SdkError result = in_.capture(camera, ticket);
        shot.end = now();
        std::lock_guard lock(timeline_.mutex);
        timeline_.shots.push_back(shot);
        return result;
    }
    SdkError initialize() override { return in_.initialize(); }
    SdkError terminate() override { return in_.terminate(); }
    SdkError release(CameraRef object) override { return in_.release(object); }
    SdkError getCameraList(CameraRef* list) override { return in_.getCameraList(list); }
    SdkError getChildCount(CameraRef list, std::uint32_t* count) override { return in_.getChildCount(list, count); }
    SdkError getChildAtIndex(CameraRef list, std::int32_t index, CameraRef* child) override
    {
        return in_.getChildAtIndex(list, index, child);
    }
    SdkError openSession(CameraRef camera) override { return in_.openSession(camera); }
    SdkError closeSession(CameraRef camera) override { return in_.closeSession(camera); }
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override
    {
        return in_.sendCommand(camera, command, param);
    }
    SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             const void* data) override
    {
        return in_.setPropertyData(camera, property, param, size, data);
    }
    SdkError getPropertySize(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t* dataType,
                             std::uint32_t* size) override
    {
        return in_.getPropertySize(camera, property, param, dataType, size);
    }
    SdkError getPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             void* data) override
    {
        return in_.getPropertyData(camera, property, param, size, data);
    }
    SdkError setObjectEventHandler(CameraRef camera, std::uint32_t event, ObjectEventHandler handler, void* context) override
    {
        return in_.setObjectEventHandler(camera, event, handler, context);
    }
    // The download's first call: the camera has made the picture and offers it.
    SdkError getDirectoryItemInfo(CameraRef item, DirItemInfo* info) override
    {
        t_offered = now();
        return in_.getDirectoryItemInfo(item, info);
    }
    SdkError createFileStream(const char* fileName, std::uint32_t disposition, std::uint32_t access,
                              CameraRef* stream) override
    {
        return in_.createFileStream(fileName, disposition, access, stream);
    }
    SdkError download(CameraRef item, std::uint32_t size, CameraRef stream) override
    {
        return in_.download(item, size, stream);
    }
    SdkError downloadComplete(CameraRef item) override { return in_.downloadComplete(item); }
    CameraEvents& events() override { return in_.events(); }
    bool waitForPendingEvents(std::chrono::milliseconds limit) override { return in_.waitForPendingEvents(limit); }
    UnsavedPicture describeItem(CameraRef item) override { return in_.describeItem(item); }
    std::vector<UnsavedPicture> unsavedPictures() override { return in_.unsavedPictures(); }
    void offerUnsavedAgain() override { in_.offerUnsavedAgain(); }

private:
    SimulatedCamera& in_;
    Timeline& timeline_;
};

// The head on the wire with the bench's clock on its turns; after `positions` turns it goes no
// further, so a short run shoots the plan's first positions only.
class TimedHead final : public head::PanoramicHead {
public:
    TimedHead(std::shared_ptr<head::PanoramicHead> inner, Timeline& timeline, int positions)
        : in_(std::move(inner)), timeline_(timeline), left_(positions)
    {
    }
    bool isMotorised() const override { return in_->isMotorised(); }
    head::Turn turnTo(int position, int imageCount, base::SequenceClock& clock, base::StopSignal& stop) override
    {
        return timed({head::yawOfPosition(position, imageCount), 0},
                     [&] { return in_->turnTo(position, imageCount, clock, stop); });
    }
    head::Turn turnToAim(head::Aim aim, base::SequenceClock& clock, base::StopSignal& stop) override
    {
        return timed(aim, [&] { return in_->turnToAim(aim, clock, stop); });
    }
    std::optional<head::Aim> measuredAim() const override { return in_->measuredAim(); }
    void release() override { in_->release(); }

private:
    template <class F>
    head::Turn timed(head::Aim aim, F turn)
    {
        if (left_-- <= 0)
            return head::Turn::stopped(QStringLiteral("the bench shoots no more positions"));
        Timeline::Turn t{aim, now(), 0, false};
        const head::Turn result = turn();
        t.end = now();
        t.reached = result.outcome == head::Turn::Outcome::Reached;
        std::lock_guard lock(timeline_.mutex);
        timeline_.turns.push_back(t);
        return result;
    }
    std::shared_ptr<head::PanoramicHead> in_;
    Timeline& timeline_;
    int left_;
};

// The slots' codes, -2 to +2: 1/4000 s to 1 s, three stops apart.
constexpr std::array<std::uint32_t, session::kSlots> kCodes{0x98, 0x80, 0x68, 0x50, 0x38};

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("focal"), QStringLiteral("The fisheye's focal length."), QStringLiteral("mm"), QStringLiteral("8")},
                       {QStringLiteral("scale"), QStringLiteral("Picture size, as a share of the camera's Large 3072 x 2048."),
                        QStringLiteral("s"), QStringLiteral("1")},
                       {QStringLiteral("speed"), QStringLiteral("The head's speed."), QStringLiteral("deg/s"), QStringLiteral("30")},
                       {QStringLiteral("settle"), QStringLiteral("The settle delay after each move."), QStringLiteral("s"),
                        QString::number(head::kDefaultSettleSeconds)},
                       {QStringLiteral("shot-delay"), QStringLiteral("Seconds waited after each slot but +2 (the panel's is 1)."),
                        QStringLiteral("n"), QStringLiteral("1")},
                       {QStringLiteral("latency"), QStringLiteral("The camera's time for a shot beyond its exposure."),
                        QStringLiteral("ms"), QStringLiteral("250")},
                       {QStringLiteral("positions"), QStringLiteral("Shoot only the plan's first N positions."), QStringLiteral("n"),
                        QStringLiteral("0")},
                       {QStringLiteral("gcode"), QStringLiteral("A G-code head in place of a Merlin/Orion one.")},
                       {QStringLiteral("log"), QStringLiteral("Print the status log as it comes.")}});
    parser.process(app);
    const double focal = parser.value(QStringLiteral("focal")).toDouble();
    const double scale = parser.value(QStringLiteral("scale")).toDouble();
    const double speed = parser.value(QStringLiteral("speed")).toDouble();
    const double settle = parser.value(QStringLiteral("settle")).toDouble();
    const int shotDelay = parser.value(QStringLiteral("shot-delay")).toInt();
    const int latencyMs = parser.value(QStringLiteral("latency")).toInt();
    const bool gcode = parser.isSet(QStringLiteral("gcode"));
    const bool printLog = parser.isSet(QStringLiteral("log"));

    const ring::ShootPlan plan = ring::planShoot(ring::PanoramaKind::WholeSphere, focal, ring::LensType::Fisheye);
    if (!plan.isValid()) {
        std::fprintf(stderr, "%s\n", qPrintable(plan.refusal));
        return 1;
    }
    const int asked = parser.value(QStringLiteral("positions")).toInt();
    const int positions = asked > 0 ? std::min(asked, plan.positionCount()) : plan.positionCount();

    // The head on its pseudo-terminal.
    QProcess headsim;
    headsim.setProgram(QStringLiteral(QUORBEL_HEADSIM));
    QStringList simArgs{QStringLiteral("--speed"), QString::number(speed)};
    if (gcode)
        simArgs << QStringLiteral("--gcode");
    headsim.setArguments(simArgs);
    headsim.start();
    if (headsim.waitForStarted(5000))
        while (!headsim.canReadLine() && headsim.waitForReadyRead(5000)) {
        }
    // Ended with the bench, whichever way it ends.
    struct Ender {
        QProcess& process;
        ~Ender()
        {
            process.terminate();
            if (!process.waitForFinished(2000))
                process.kill();
            process.waitForFinished(2000);
        }
    } ender{headsim};
    const QString port = QString::fromLocal8Bit(headsim.readLine()).trimmed();
    if (port.isEmpty()) {
        std::fprintf(stderr, "quorbel-headsim did not start: %s\n", headsim.readAllStandardError().constData());
        return 1;
    }

    QTemporaryDir dir;
    DownloadTarget downloads{dir.path(), {}};
    Timeline timeline;
    SimulatedCamera::Options options;
    options.pixelScale = scale;
    options.shotLatency = std::chrono::milliseconds(latencyMs);
    SimulatedCamera sim(options);
    TimedCamera camera(sim, timeline);
    setActiveSdk(&camera);
    CameraRef ref = nullptr;
    if (camera.initialize() != err::Ok || findFirstCamera(ref) != err::Ok
        || camera.setObjectEventHandler(ref, kObjectEventAll, &handleObjectEvent, &downloads) != err::Ok
        || camera.openSession(ref) != err::Ok) {
        std::fprintf(stderr, "the simulated camera did not start\n");
        return 1;
    }
    QObject::connect(&camera.events(), &CameraEvents::saved, &app, [&timeline](const SavedFile& file) {
        const double at = now();
        std::lock_guard lock(timeline.mutex);
        timeline.saved[file.shot.shotId] = at;
        if (t_offered >= 0)
            timeline.downloads.push_back(at - t_offered);
    }, Qt::DirectConnection);
    sim.setFocalLength(focal);
    sim.setLensType(plan.lensType);

    head::HeadChoice choice;
    choice.protocol = gcode ? head::Protocol::Gcode : head::Protocol::Merlin;
    choice.port = port;
    choice.settleSeconds = settle;
    choice.degreesPerSecond = speed;
    auto timedHead = std::make_shared<TimedHead>(head::createSerialHead(choice, &sim), timeline, positions);

    bench::printLoad("start");
    std::printf("quorbel-headsim on %s as a %s head at %g deg/s; settle delay %g s; Shot delay %d s\n", qPrintable(port),
                qPrintable(head::protocolName(choice.protocol)), speed, settle, shotDelay);
    std::printf("%s, %g mm fisheye; shooting %d of its positions; 5 frames a position, %s to %s; pictures %.2f of 3072 x 2048; "
                "camera latency %d ms\n",
                qPrintable(plan.summary()), focal, positions, qPrintable(session::shutterLabel(kCodes.front())),
                qPrintable(session::shutterLabel(kCodes.back())), scale, latencyMs);
    std::fflush(stdout);

    int status = 0;
    {
        session::ShootSession shoot(PanelSession{ref, 0, {}, timedHead, &sim, downloads});
        QObject::connect(&shoot, &session::ShootSession::logLine, &app, [printLog](const QString& line) {
            if (printLog)
                std::printf("  %7.2f s  %s\n", now(), qPrintable(line));
        });
        bool ended = false;
        QObject::connect(&shoot, &session::ShootSession::runEnded, &app, [&ended] { ended = true; });
        shoot.startUpSaid();
        shoot.openShoot(plan.positionCount(), focal);
        shoot.setPlan(plan);
        shoot.planChanged(plan);
        std::array<session::SlotState, session::kSlots> states{};
        for (int slot = 0; slot < session::kSlots; ++slot)
            states[std::size_t(slot)] = {true, kCodes[std::size_t(slot)]};
        shoot.setSlots(states);

        g_start = Steady::now();
        if (!shoot.startPanorama(0, plan.positionCount(), shotDelay)) {
            std::fprintf(stderr, "Shoot Panorama did not start\n");
            return 1;
        }
        const auto allSaved = [&timeline] {
            std::lock_guard lock(timeline.mutex);
            return timeline.saved.size() >= timeline.shots.size();
        };
        QElapsedTimer limit;
        limit.start();
        while ((!ended || !allSaved()) && limit.elapsed() < 1800 * 1000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        shoot.shootKeeper().waitForWork();
        if (!ended || !allSaved()) {
            std::fprintf(stderr, "the shoot did not end, or pictures were not saved, within half an hour\n");
            status = 1;
        }
    }
    sim.closeSession(ref);
    sim.terminate();
    setActiveSdk(nullptr);
    if (status != 0)
        return status;

    // ---- The figures.
    std::lock_guard lock(timeline.mutex);
    const std::vector<Timeline::Shot>& shots = timeline.shots;
    const std::vector<Timeline::Turn>& turns = timeline.turns;
    if (shots.empty() || turns.empty()) {
        std::fprintf(stderr, "nothing was shot\n");
        return 1;
    }
    double lastSaved = 0;
    for (const auto& [id, at] : timeline.saved)
        lastSaved = std::max(lastSaved, at);
    const double wall = lastSaved;

    // The parts. Moves: both axes at once at the head's speed, yaw the shorter way, from where the
    // head stands at the start (yaw 0, pitch 0).
    double moves = 0;
    head::Aim at{0, 0};
    std::vector<double> moveIdeal;
    for (const Timeline::Turn& t : turns) {
        const double seconds = std::max(std::abs(ring::shortestTurn(at.yawDegrees, t.asked.yawDegrees)),
                                        std::abs(t.asked.pitchDegrees - at.pitchDegrees)) / speed;
        moveIdeal.push_back(seconds);
        moves += seconds;
        at = t.asked;
    }
    const double settles = settle * double(turns.size());
    double exposures = 0;
    for (const Timeline::Shot& s : shots)
        exposures += codes::shutterSeconds(kCodes[std::size_t(s.slot)]);
    const double latency = latencyMs / 1000.0 * double(shots.size());
    // The capture sequence's own waits: Shot delay after each slot but +2, and 2 s after -2 and -1.
    const double sequenceWaits = double(turns.size()) * ((session::kSlots - 1) * shotDelay + 2 * session::kSettleSeconds);
    const double lastShotEnd = std::max_element(shots.begin(), shots.end(), [](const auto& a, const auto& b) {
                                   return a.end < b.end;
                               })->end;
    const double tail = lastSaved - lastShotEnd;
    const double parts = moves + settles + exposures + latency + sequenceWaits + tail;

    // Position by position: the turn to it, its shots, its pictures saved, the next turn.
    std::printf("\nposition  aim: yaw, pitch  move at speed  turn took  its shots took (exposure + latency)  "
                "last saved at  the next turn began\n");
    double turnOver = 0, shotOver = 0;
    int overlapped = 0, followed = 0;
    std::vector<double> waitedBeforeTurn, savedIntoMove;
    for (std::size_t k = 0; k < turns.size(); ++k) {
        const Timeline::Turn& t = turns[k];
        std::vector<const Timeline::Shot*> its;
        for (const Timeline::Shot& s : shots)
            if (s.start >= t.end && (k + 1 == turns.size() || s.end <= turns[k + 1].start))
                its.push_back(&s);
        double took = 0, ideal = 0, lastEnd = t.end, saved = 0;
        for (const Timeline::Shot* s : its) {
            took += s->end - s->start;
            ideal += codes::shutterSeconds(kCodes[std::size_t(s->slot)]) + latencyMs / 1000.0;
            lastEnd = std::max(lastEnd, s->end);
            saved = std::max(saved, timeline.saved.count(s->shotId) ? timeline.saved.at(s->shotId) : 0.0);
        }
        turnOver += (t.end - t.start) - (moveIdeal[k] + settle);
        shotOver += took - ideal;
        QString next = QStringLiteral("(the last)");
        if (k + 1 < turns.size()) {
            const double begins = turns[k + 1].start;
            waitedBeforeTurn.push_back(begins - lastEnd);
            ++followed;
            if (saved > begins) {
                ++overlapped;
                savedIntoMove.push_back(saved - begins);
            }
            next = QStringLiteral("%1 s after its last shot; its last picture saved %2 s %3 it")
                       .arg(begins - lastEnd, 0, 'f', 3)
                       .arg(std::abs(saved - begins), 0, 'f', 2)
                       .arg(saved > begins ? QStringLiteral("after") : QStringLiteral("before"));
        }
        std::printf("%8zu  %10.1f, %5.1f  %11.2f s  %7.2f s  %12.2f s (%5.2f s), %zu shots  %11.2f s  %s\n", k + 1,
                    t.asked.yawDegrees, t.asked.pitchDegrees, moveIdeal[k], t.end - t.start, took, ideal, its.size(), saved,
                    qPrintable(next));
    }

    std::printf("\nthe whole shoot: %.2f s, from the press to the last picture saved (%zu positions, %zu pictures)\n", wall,
                turns.size(), shots.size());
    std::printf("its parts:\n");
    std::printf("  moves at the head's speed (%g deg/s)              %8.2f s\n", speed, moves);
    std::printf("  settle delays (%zu x %g s)                       %8.2f s\n", turns.size(), settle, settles);
    std::printf("  exposures (%zu shots)                             %8.2f s\n", shots.size(), exposures);
    std::printf("  the camera's latency (%zu x %d ms)               %8.2f s\n", shots.size(), latencyMs, latency);
    std::printf("  the capture sequence's own waits                 %8.2f s  (Shot delay %d s after each slot but +2, "
                "%d s after -2 and -1)\n",
                sequenceWaits, shotDelay, session::kSettleSeconds);
    std::printf("  downloads after the last shot                    %8.2f s\n", tail);
    std::printf("  sum                                              %8.2f s\n", parts);
    std::printf("ratio %.3f (target at most 1.1); %.2f s beyond the parts: turns %.2f s beyond move and settle (the "
                "protocol and its polls), shots %.2f s beyond exposure and latency, %.2f s elsewhere\n",
                wall / parts, wall - parts, turnOver, shotOver, wall - parts - turnOver - shotOver);
    std::printf("the capture sequence's own waits are %.0f%% of the shoot; without them the parts sum to %.2f s, and the "
                "shoot takes %.2f times that\n",
                100 * sequenceWaits / wall, parts - sequenceWaits, wall / (parts - sequenceWaits));
    if (followed > 0)
        std::printf("downloads of a position overlap the next move at %d of %d positions; the head began turning %s s "
                    "after a position's last shot (median [range]); the last picture was saved %s s into the move\n",
                    overlapped, followed, qPrintable(bench::spread(waitedBeforeTurn, 3)),
                    qPrintable(bench::spread(savedIntoMove, 2)));
    // The camera's own time for a picture between its shot and its offer, and the download after.
    std::vector<double> making;
    for (const Timeline::Shot& s : shots)
        if (timeline.saved.count(s.shotId))
            making.push_back(timeline.saved.at(s.shotId) - s.end);
    std::printf("a picture from its shot's end to saved %s s (median [range]); of that, Quorbel's download from the "
                "camera's offer %s s; the rest is the simulated camera making it, one picture at a time behind the ones "
                "before it\n",
                qPrintable(bench::spread(making, 2)), qPrintable(bench::spread(timeline.downloads, 3)));
    bench::printLoad("end");
    return 0;
}
