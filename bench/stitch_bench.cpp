// Time from "Make Panorama" to both files, against Hugin's own route for the same pictures
// (pto_gen --linkstacks on the files, hugin_executor --assistant, then --stitching with the HDR and the
// exposure-fused outputs ticked), in the same run, alternating; then the alignment and the
// radiance error of both routes' HDR images against the world the ring was shot from.
//
//   stitch_bench [--scale S] [--runs N] [--positions N] [--focal MM] [--keep] [--quorbel-only]
//   stitch_bench --sphere [--scale S] [--runs N] [--focal MM] [--fisheye MM] [--sun YAW,PITCH] [--keep]
//                [--quorbel-only]
//
// The ring: shot by the simulated camera, all five slots three stops apart, 1/4000 s to 1 s at
// f/16 and ISO 100. With --sphere: the level ring of the lens, the whole sphere of the same
// rectilinear lens and the whole sphere of a fisheye, each as the program plans it, each made
// in turn in every run; the time per picture of the sphere against the ring's, Quorbel against
// Hugin's route on the fisheye sphere, and both spheres against the world band by band.

#include "../tests/stitch/PanoramaTruth.h"
#include "ring/SpherePlan.h"
#include "stitch/PanoramaMaker.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>

using namespace quorbel;

namespace {

// Runs one tool to its end and judges it by its exit alone: a tool that can't start, crashes or
// exits with anything but 0 gives false, after the last 600 bytes of its output are printed. The
// wait has no time limit, since an alignment or a stitch may take many minutes.
bool runTool(const QString& folder, const QString& tool, const QStringList& args)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    // Without merging, readAll below would return standard output alone, and a reason written to
    // standard error would be lost from the failure message.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(tool, args);
    // The order matters: waitForFinished gives false for a process that never started, and only a
    // finished one has an exit status and code worth reading.
    if (!p.waitForFinished(-1) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        std::fprintf(stderr, "%s failed: %s\n", qPrintable(tool), p.readAll().right(600).constData());
        return false;
    }
    return true;
}

// Hugin's route, as a user runs it from the command line; the stitcher's outputs set to the two
// files Quorbel makes. The stacks' positions are linked (pto_gen --linkstacks), as for a tripod:
// unlinked, the darkest frames find no control points and the assistant stops at "unconnected
// images".
// `lens`: pto_gen's own options for the pictures' lens (a fisheye's projection and field of view);
// none: what it reads from their Exif.
bool huginRoute(const QDir& folder, const QStringList& pictures, QString& hdrPath, QByteArray& project,
                const QStringList& lens = {})
{
    // A bare name is enough, because runTool starts each tool inside the folder; the picture names
    // are relative to it for the same reason.
    const QString pto = QStringLiteral("hugin.pto");
    // Each call begins without the project of the run before, so the alignment is worked out again
    // and timed in full.
    QFile::remove(folder.filePath(pto));
    if (!runTool(folder.path(), QStringLiteral("pto_gen"),
                 QStringList{QStringLiteral("--linkstacks")} + lens + QStringList{QStringLiteral("-o"), pto} + pictures)
        || !runTool(folder.path(), QStringLiteral("hugin_executor"), {QStringLiteral("--assistant"), pto})
        // The assistant picks a projection and a crop for what it found; the truth is a whole sphere.
        || !runTool(folder.path(), QStringLiteral("pano_modify"), {QStringLiteral("--projection=2"), QStringLiteral("--fov=360x180"),
                                                                    QStringLiteral("--canvas=AUTO"), QStringLiteral("--crop=0,100,0,100%"),
                                                                    QStringLiteral("-o"), pto, pto}))
        return false;
    // From here the project is edited as text: it is read whole, the output options are switched,
    // and it is written back before the stitcher reads it.
    QFile f(folder.filePath(pto));
    if (!f.open(QIODevice::ReadOnly))
        return false;
    QByteArray text = f.readAll();
    f.close();
    // Each replacement matches the option's exact text as the tools wrote it and changes nothing
    // where that text is absent, so a tool that writes other defaults would leave its own outputs
    // selected, with no error here.
    text.replace("#hugin_outputLDRBlended true", "#hugin_outputLDRBlended false");
    text.replace("#hugin_outputLDRExposureBlended false", "#hugin_outputLDRExposureBlended true");
    text.replace("#hugin_outputHDRBlended false", "#hugin_outputHDRBlended true");
    text.replace("#hugin_outputImageType tif", "#hugin_outputImageType jpg");
    // The same QFile is opened a second time, which works only because it was closed after
    // reading. Truncating matters because the new text can be shorter than the old: "true" for
    // "false" saves a byte.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(text) != text.size())
        return false;
    f.close();
    // The caller gets the project as stitched, since onCanvas needs its crop to place the image.
    project = text;
    // The name follows from --prefix=hugin below, so the two have to change together. It is set
    // before the stitcher runs, so after a false return hdrPath may name a file that was not made.
    hdrPath = folder.filePath(QStringLiteral("hugin_hdr.exr"));
    return runTool(folder.path(), QStringLiteral("hugin_executor"),
                   {QStringLiteral("--stitching"), QStringLiteral("--prefix=hugin"), pto});
}

// Takes a copy, because sorting would lose the order of the runs. For an even count it returns the
// upper of the two middle values: 1, 2, 3, 4 gives index 2, so 3. An empty list gives 0.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// The route's HDR image on its whole canvas: Hugin's route crops, and says where in its "p" line.
truth::FloatImage onCanvas(const truth::FloatImage& image, const QByteArray& project)
{
    // An image that already fills the canvas, or a project without a readable size, comes back
    // unchanged, with its halfFloat mark. Past this point a new image is built and that mark is
    // not carried over, which is why the callers save and restore it.
    const auto size = shoot::readOutputSize(project);
    if (!size || (image.width == size->first && image.height == size->second))
        return image;
    // These stay 0 when the "p" line has no crop, which puts the image in the canvas's top left
    // corner.
    int left = 0, top = 0;
    for (const QByteArray& line : project.split('\n')) {
        if (!line.startsWith("p "))
            continue;
        // The four numbers are left, right, top and bottom, so the corner is in the first and
        // third groups: S100,900,50,450 gives left 100 and top 50, and the image's pixel 0,0 lands
        // at 100,50.
        const auto m = QRegularExpression(QStringLiteral("\\sS(\\d+),(\\d+),(\\d+),(\\d+)")).match(QString::fromUtf8(line));
        if (m.hasMatch()) {
            left = m.captured(1).toInt();
            top = m.captured(3).toInt();
        }
    }
    truth::FloatImage out;
    out.width = size->first;
    out.height = size->second;
    // What the crop left out becomes black, so it counts as empty when compared with the truth.
    out.pixels.assign(static_cast<std::size_t>(out.width) * out.height, {0.f, 0.f, 0.f});
    // Pixels that would fall beyond the right or bottom edge are dropped; the left and top edges
    // need no test, as the pattern matches digits without a sign.
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x)
            if (x + left < out.width && y + top < out.height)
                out.at(x + left, y + top) = image.at(x, y);
    return out;
}

// One Make Panorama of `panorama` from the pictures in `folder`: its time, its files and its
// final project. With `steps`, each step it shows, with the seconds since it began; with `keep`,
// its working project is copied next to the pictures as final.pto.
struct Made {
    bool ok = false;
    double seconds = 0;
    QString hdrPath;
    QByteArray project;
    // Stays negative unless a make succeeded, and the report leaves its line out for a negative
    // share.
    double emptySphereShare = -1;
};

// Turns the maker's signals into a plain call: it starts the maker, then runs an event loop until
// finished arrives. On any outcome but Made, ok stays false and only the time is filled in.
Made makePanorama(const shoot::Panorama& panorama, const QDir& folder, bool steps, bool keep)
{
    // Removes what an earlier make left beside the pictures. The dash in the pattern spares the
    // first picture itself, IMG_0001.JPG. Afterwards only the newest make's files exist, so
    // comparisons can use only the last run's image.
    for (const QString& leftover : folder.entryList({QStringLiteral("IMG_0001-*")}))
        QFile::remove(folder.filePath(leftover));
    // The order of declaration matters: the loop is the context of every connection and is
    // destroyed before the result and the maker, so no handler can run on a result that is already
    // gone.
    stitch::PanoramaMaker maker;
    std::optional<stitch::PanoramaResult> result;
    QEventLoop loop;
    // The result is copied, because the reference ends with the signal while the fields are read
    // after the loop.
    QObject::connect(&maker, &stitch::PanoramaMaker::finished, &loop, [&](const stitch::PanoramaResult& r) {
        result = r;
        loop.quit();
    });
    QObject::connect(&maker, &stitch::PanoramaMaker::logLine, &loop,
                     [](const QString& l) { std::printf("  quorbel: %s\n", qPrintable(l)); });
    // The working project is copied when a step whose text starts with "Blending" is shown, so
    // rewording that step would end the copying without an error.
    if (keep)
        QObject::connect(&maker, &stitch::PanoramaMaker::progress, &loop, [&folder](const QString& step, int) {
            if (!step.startsWith(QLatin1String("Blending")))
                return;
            // The working folder's name starts with a dot, so it is listed only with the Hidden
            // filter.
            for (const QString& work : folder.entryList({QStringLiteral(".quorbel-panorama-*")}, QDir::Dirs | QDir::Hidden)) {
                // QFile::copy refuses to overwrite, so the copy of an earlier run or step has to
                // go first.
                QFile::remove(folder.filePath(QStringLiteral("final.pto")));
                QFile::copy(folder.filePath(work + QStringLiteral("/final.pto")), folder.filePath(QStringLiteral("final.pto")));
            }
        });
    QElapsedTimer clock;
    if (steps)
        QObject::connect(&maker, &stitch::PanoramaMaker::progress, &loop, [&clock](const QString& step, int percent) {
            std::printf("  %7.1f s %3d %%  %s\n", clock.elapsed() / 1000.0, percent, qPrintable(step));
            std::fflush(stdout);
        });
    // Started last, so that clearing leftovers and connecting signals are not counted in the
    // make's time.
    clock.start();
    maker.start(panorama, folder.path());
    loop.exec();
    Made made;
    made.seconds = clock.elapsed() / 1000.0;
    if (!result || result->outcome != stitch::PanoramaResult::Outcome::Made)
        return made;
    made.ok = true;
    made.hdrPath = result->hdrPath;
    made.emptySphereShare = result->emptySphereShare;
    // A project that can't be opened leaves made.project empty, yet the make still counts as ok,
    // since its time and image are there.
    QFile p(result->projectPath);
    if (p.open(QIODevice::ReadOnly))
        made.project = p.readAll();
    return made;
}

// The smallest and largest value with one decimal: 12.34, 10 and 11.5 give "10.0 .. 12.3". The
// list must not be empty, because both ends are dereferenced; callers ensure this with at least
// one run, or by checking first.
QString range(const std::vector<double>& v)
{
    return QStringLiteral("%1 .. %2").arg(*std::min_element(v.begin(), v.end()), 0, 'f', 1).arg(*std::max_element(v.begin(), v.end()), 0, 'f', 1);
}

// Names without a folder, set by set in shooting order, as huginRoute passes them to pto_gen.
QStringList fileNames(const shoot::Panorama& panorama)
{
    QStringList pictures;
    for (const auto& set : panorama.sets)
        for (const auto& p : set.pictures)
            pictures << p.fileName;
    return pictures;
}

// ---- The whole sphere: the lens's level ring, its whole sphere and a fisheye's whole sphere.

struct SphereOptions {
    // main overwrites every field here from the command line, so a new default takes effect only
    // when the parser's option list changes too.
    double scale = 0.3;
    int runs = 3;
    double focal = 18;         // the rectilinear lens of the ring and the first sphere
    double fisheyeFocal = 8;   // the fisheye of the second sphere
    sim::WorldPoint sun{50, 62};
    bool keep = false;
    bool quorbelOnly = false;
    bool steps = false;
    QStringList shoots{QStringLiteral("ring"), QStringLiteral("sphere"), QStringLiteral("fisheye")};
    double bandDegrees = 30;
};

// One shoot of the comparison, in a folder of its own.
struct SphereShoot {
    QString name;
    ring::ShootPlan plan;
    shoot::Panorama panorama;
    QDir folder;
    bool hugin = false;   // Hugin's route makes it too
    // Seconds of each successful make, one entry a run. The second list can be shorter or empty,
    // as Hugin's route may be off or fail.
    std::vector<double> ours, theirs;
    Made lastOurs;
    // An empty path means there is nothing of this route to compare with the truth.
    QString theirHdr;
    QByteArray theirProject;
    // Counts picture files, not positions: 12 positions of five frames are 60 pictures. Every time
    // per picture is divided by this.
    int pictures() const { return static_cast<int>(fileNames(panorama).size()); }
};

// The made HDR image against the world band by band: what the whole-sphere truth test measures.
void sphereAgainstTruth(const char* route, const QString& hdrPath, const QByteArray& project, const QDir& truthDir,
                        const std::vector<truth::Frame>& frames, sim::WorldPoint sun, double bandDegrees)
{
    truth::FloatImage made;
    QString error;
    if (!truth::readExr(hdrPath, made, error)) {
        std::printf("  %s: %s\n", route, qPrintable(error));
        return;
    }
    // onCanvas may return a new image without this mark, so it is kept aside and put back.
    const bool half = made.halfFloat;
    made = onCanvas(made, project);
    made.halfFloat = half;
    truth::FloatImage expected;
    // The truth is drawn at the made image's width, so onCanvas has to come first: a cropped width
    // would give a truth of another scale.
    if (!truth::worldTruth(truthDir, made.width, expected, error, sun)) {
        std::printf("  %s: %s\n", route, qPrintable(error));
        return;
    }
    const std::vector<double> exposures = truth::exposureFactors(frames);
    const std::vector<truth::BandComparison> bands = truth::compareBands(made, expected, exposures, bandDegrees);
    // The limit lies just past 90 degrees, so the poles are included; of this comparison only the
    // sun's peak is printed, the rest coming from the bands.
    const truth::Comparison whole = truth::compare(made, expected, 90.5, exposures);
    std::printf("  %s, %d x %d: empty %.4f%% of the sphere where the world is not black; sun peak ratio %.2f\n%s\n", route,
                made.width, made.height, 100 * truth::emptyShare(made, expected, truth::exposureFactor(frames.back())),
                whole.sunPeakRatio, qPrintable(truth::bandTable(bands, made.width)));
    std::fflush(stdout);
}

// Works in four stages: plan the chosen shoots, shoot each into its own folder, make them in turn
// in every run, then print times and accuracy. A refused plan, a failed shooting or a failed make
// of Quorbel ends it with 1; a failure of Hugin's route only drops that route.
int sphereBench(const SphereOptions& o, const std::vector<truth::Frame>& frames)
{
    // Made under the current directory, which therefore has to be writable and have room for all
    // the pictures.
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("stitch-bench-XXXXXX")));
    dir.setAutoRemove(!o.keep);
    const QDir top(dir.path());
    if (o.keep)
        std::printf("the shoots' folder, kept: %s\n", qPrintable(top.path()));
    std::vector<SphereShoot> shoots;
    SphereShoot* ringShoot = nullptr;
    SphereShoot* sphereShoot = nullptr;
    SphereShoot* fisheyeShoot = nullptr;
    // The three pointers above point into this vector, so it must not reallocate as shoots are
    // added. A fourth kind of shoot needs a larger reserve.
    shoots.reserve(3);
    if (o.shoots.contains(QLatin1String("ring"))) {
        ringShoot = &shoots.emplace_back();
        ringShoot->name = QStringLiteral("ring, %1 mm rectilinear").arg(o.focal);
        ringShoot->plan = ring::planShoot(ring::PanoramaKind::Ring, o.focal, ring::LensType::Rectilinear);
    }
    if (o.shoots.contains(QLatin1String("sphere"))) {
        sphereShoot = &shoots.emplace_back();
        sphereShoot->name = QStringLiteral("sphere, %1 mm rectilinear").arg(o.focal);
        sphereShoot->plan = ring::planShoot(ring::PanoramaKind::WholeSphere, o.focal, ring::LensType::Rectilinear);
    }
    if (o.shoots.contains(QLatin1String("fisheye"))) {
        fisheyeShoot = &shoots.emplace_back();
        fisheyeShoot->name = QStringLiteral("sphere, %1 mm fisheye").arg(o.fisheyeFocal);
        fisheyeShoot->plan = ring::planShoot(ring::PanoramaKind::WholeSphere, o.fisheyeFocal, ring::LensType::Fisheye);
        // Only the fisheye sphere is also made by Hugin's route; the other two shoots are timed
        // for Quorbel alone.
        fisheyeShoot->hugin = !o.quorbelOnly;
    }
    // Unknown names in the list are passed over; it is refused only when none of the three was
    // found.
    if (shoots.empty()) {
        std::fprintf(stderr, "--shoots takes ring, sphere and fisheye, comma-separated\n");
        return 1;
    }
    std::printf("%zu frames a position, pictures %.2f of 3072 x 2048, the sun at yaw %.0f, pitch %.0f\n", frames.size(),
                o.scale, o.sun.yawDegrees, o.sun.pitchDegrees);
    int index = 0;
    for (SphereShoot& s : shoots) {
        if (!s.plan.isValid()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(s.name), qPrintable(s.plan.refusal));
            return 1;
        }
        // The running number keeps the two spheres apart, which would otherwise share a name:
        // 1-ring, 2-sphere, 3-sphere.
        const QString sub = QStringLiteral("%1-%2").arg(++index).arg(s.plan.kind == ring::PanoramaKind::Ring ? "ring" : "sphere");
        top.mkdir(sub);
        s.folder = QDir(top.filePath(sub));
        // Indices 0 to n-1: every planned position is shot.
        std::vector<int> all(static_cast<std::size_t>(s.plan.positionCount()));
        std::iota(all.begin(), all.end(), 0);
        QString error;
        QElapsedTimer shooting;
        shooting.start();
        // No sun is passed for the ring, so --sun bears only on the spheres and their truth.
        if (s.plan.kind == ring::PanoramaKind::Ring) {
            s.panorama = truth::shootRing(s.folder, s.plan.positionCount(), o.focal, o.scale, frames, all, error);
        } else {
            std::vector<head::Aim> aims;
            for (const ring::PlannedPosition& p : s.plan.positions)
                aims.push_back({p.yawDegrees, p.pitchDegrees});
            s.panorama = truth::shootSphere(s.folder, aims, s.plan.focalMm, s.plan.lensType, o.scale, frames, all, o.sun, error);
        }
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(s.name), qPrintable(error));
            return 1;
        }
        std::printf("%-30s %s: %d pictures, shot by the simulated camera in %.1f s\n", qPrintable(s.name),
                    qPrintable(s.plan.summary()), s.pictures(), shooting.elapsed() / 1000.0);
        std::fflush(stdout);
    }

    // Every make measures the camera's response afresh, as the first panorama of a camera does: a
    // curve one shoot measured would spare the next that step.
    int makes = 0;
    const auto freshResponses = [&] {
        // The counter never repeats, so each make gets a folder name not used before: three shoots
        // in three runs use responses-1 to responses-9.
        qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(top.filePath(QStringLiteral("responses-%1").arg(++makes))));
    };
    // Runs are the outer loop, so a slow spell of the machine is spread over the shoots instead of
    // falling on all the runs of one.
    for (int run = 0; run < o.runs; ++run) {
        for (SphereShoot& s : shoots) {
            freshResponses();
            s.lastOurs = makePanorama(s.panorama, s.folder, o.steps, o.keep);
            if (!s.lastOurs.ok) {
                std::fprintf(stderr, "%s: Quorbel's route failed\n", qPrintable(s.name));
                return 1;
            }
            s.ours.push_back(s.lastOurs.seconds);
            std::printf("run %d: %-30s quorbel %.1f s (%.2f s a picture)\n", run + 1, qPrintable(s.name), s.lastOurs.seconds,
                        s.lastOurs.seconds / s.pictures());
            std::fflush(stdout);
            if (!s.hugin)
                continue;
            const QStringList lens{QStringLiteral("--projection=3"),
                                   QStringLiteral("--fov=%1").arg(ring::fieldOfViewDegrees(s.plan.focalMm, s.plan.lensType), 0, 'f', 3)};
            QElapsedTimer clock;
            clock.start();
            if (!huginRoute(s.folder, fileNames(s.panorama), s.theirHdr, s.theirProject, lens)) {
                std::printf("run %d: %-30s Hugin's route failed after %.1f s\n", run + 1, qPrintable(s.name), clock.elapsed() / 1000.0);
                // Later runs skip this route, while the times of its earlier successful runs stay
                // in the list and in the summary.
                s.hugin = false;
                // huginRoute sets the path before stitching, so it may name a file that was not
                // written; clearing it keeps this shoot's image out of the comparison.
                s.theirHdr.clear();
                continue;
            }
            s.theirs.push_back(clock.elapsed() / 1000.0);
            std::printf("run %d: %-30s hugin   %.1f s (%.2f s a picture)\n", run + 1, qPrintable(s.name), s.theirs.back(),
                        s.theirs.back() / s.pictures());
            std::fflush(stdout);
        }
    }

    // The shoots differ in their number of pictures, so their times compare only per picture: a
    // median of 120 s for 60 pictures is 2.00 s.
    const auto perPicture = [](const SphereShoot& s, const std::vector<double>& v) { return median(v) / s.pictures(); };
    std::printf("\ntime to both files, median of %d (range), and per picture:\n", o.runs);
    for (const SphereShoot& s : shoots) {
        std::printf("  %-30s %3d pictures  Quorbel       %7.1f s (%s)  %.2f s a picture\n", qPrintable(s.name), s.pictures(),
                    median(s.ours), qPrintable(range(s.ours)), perPicture(s, s.ours));
        if (!s.theirs.empty())
            std::printf("  %-30s %3d pictures  Hugin's route %7.1f s (%s)  %.2f s a picture\n", qPrintable(s.name), s.pictures(),
                        median(s.theirs), qPrintable(range(s.theirs)), perPicture(s, s.theirs));
    }
    // With 2.2 s a picture for the sphere and 2.0 s for the ring this prints 1.10, within the
    // target. The targets are only printed and don't affect the exit code.
    if (ringShoot != nullptr && sphereShoot != nullptr)
        std::printf("  the %s against its ring, a picture: %.2f (target at most 1.2)\n", qPrintable(sphereShoot->name),
                    perPicture(*sphereShoot, sphereShoot->ours) / perPicture(*ringShoot, ringShoot->ours));
    // Both routes made the same pictures, so the total times can be divided directly.
    if (fisheyeShoot != nullptr && !fisheyeShoot->theirs.empty())
        std::printf("  the %s, Quorbel against Hugin's route: %.2f (target at most 0.3)\n", qPrintable(fisheyeShoot->name),
                    median(fisheyeShoot->ours) / median(fisheyeShoot->theirs));

    QTemporaryDir truthDir;
    std::printf("\nagainst the truth, per %g degree band of pitch (shifts in pixels at 4096 wide):\n", o.bandDegrees);
    // The ring is here for its time only; its accuracy is measured by a run without --sphere.
    for (const SphereShoot& s : shoots) {
        if (s.plan.kind == ring::PanoramaKind::Ring)
            continue;
        std::printf("%s:\n", qPrintable(s.name));
        if (s.lastOurs.emptySphereShare >= 0)
            std::printf("  Quorbel says %.4f%% of the sphere is empty\n", 100 * s.lastOurs.emptySphereShare);
        sphereAgainstTruth("Quorbel", s.lastOurs.hdrPath, s.lastOurs.project, QDir(truthDir.path()), frames, o.sun,
                           o.bandDegrees);
        if (!s.theirHdr.isEmpty())
            sphereAgainstTruth("Hugin's route", s.theirHdr, s.theirProject, QDir(truthDir.path()), frames, o.sun,
                               o.bandDegrees);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("scale"), QStringLiteral("Picture size, as a share of the camera's Large 3072 x 2048."), QStringLiteral("s"), QStringLiteral("0.3")},
                       {QStringLiteral("runs"), QStringLiteral("Runs of each route."), QStringLiteral("n"), QStringLiteral("3")},
                       {QStringLiteral("positions"), QStringLiteral("Ring positions."), QStringLiteral("n"), QStringLiteral("12")},
                       {QStringLiteral("focal"), QStringLiteral("Focal length."), QStringLiteral("mm"), QStringLiteral("18")},
                       {QStringLiteral("tone"), QStringLiteral("The camera's curve: srgb or filmic."), QStringLiteral("tone"), QStringLiteral("srgb")},
                       {QStringLiteral("spacing"), QStringLiteral("Stops between the five frames (1, 2 or 3), 1/4000 s the shortest."),
                        QStringLiteral("stops"), QStringLiteral("3")},
                       {QStringLiteral("keep"), QStringLiteral("Keep the ring's folder and everything both routes wrote in it, "
                                                               "Make Panorama's final project (as final.pto) among them.")},
                       {QStringLiteral("quorbel-only"), QStringLiteral("Make Panorama alone, without Hugin's route.")},
                       {QStringLiteral("steps"), QStringLiteral("Print each step Make Panorama shows, with the seconds since it began.")},
                       {QStringLiteral("measure"), QStringLiteral("Only measure an HDR image made earlier of the same ring."),
                        QStringLiteral("exr")},
                       {QStringLiteral("sphere"), QStringLiteral("The lens's level ring, its whole sphere and a fisheye's whole sphere, "
                                                                 "as the program plans them (the sRGB curve, three stops apart).")},
                       {QStringLiteral("fisheye"), QStringLiteral("With --sphere: the fisheye's focal length."), QStringLiteral("mm"),
                        QStringLiteral("8")},
                       {QStringLiteral("sun"), QStringLiteral("With --sphere: where the sun stands."), QStringLiteral("yaw,pitch"),
                        QStringLiteral("50,62")},
                       {QStringLiteral("shoots"), QStringLiteral("With --sphere: which of ring, sphere and fisheye to shoot and make."),
                        QStringLiteral("list"), QStringLiteral("ring,sphere,fisheye")},
                       {QStringLiteral("band"), QStringLiteral("With --sphere: the bands' height of pitch."), QStringLiteral("degrees"),
                        QStringLiteral("30")}});
    // Ends the program with a message on an unknown option or a missing value, so the code below
    // sees only known options.
    parser.process(app);
    const double scale = parser.value(QStringLiteral("scale")).toDouble();
    // Text that is not a number reads as 0 and becomes 1 run. At least one run is what lets range
    // and median work on the times.
    const int runs = std::max(1, parser.value(QStringLiteral("runs")).toInt());
    const int positions = parser.value(QStringLiteral("positions")).toInt();
    const double focal = parser.value(QStringLiteral("focal")).toDouble();

    // Held to 1 to 3: 0 or unreadable text becomes 1, and 9 becomes 3.
    const int spacing = std::clamp(parser.value(QStringLiteral("spacing")).toInt(), 1, 3);
    const std::vector<truth::Frame> frames = spacing == 3 ? truth::fiveSlots() : truth::fiveSlotsApart(spacing);
    sim::Tone tone = sim::Tone::Srgb;
    if (!sim::toneFromName(parser.value(QStringLiteral("tone")).toStdString(), tone)) {
        std::fprintf(stderr, "--tone takes srgb or filmic\n");
        return 1;
    }
    if (parser.isSet(QStringLiteral("sphere"))) {
        SphereOptions o;
        o.scale = scale;
        o.runs = runs;
        o.focal = focal;
        o.fisheyeFocal = parser.value(QStringLiteral("fisheye")).toDouble();
        // Both flags start false and are set only for exactly two parts, so one test refuses a
        // wrong count and a bad number alike: "50,62" passes, while "50" and "50,x" do not.
        const QStringList sun = parser.value(QStringLiteral("sun")).split(u',');
        bool yawOk = false, pitchOk = false;
        if (sun.size() == 2)
            o.sun = {sun[0].toDouble(&yawOk), sun[1].toDouble(&pitchOk)};
        if (!yawOk || !pitchOk) {
            std::fprintf(stderr, "--sun takes YAW,PITCH in degrees\n");
            return 1;
        }
        o.keep = parser.isSet(QStringLiteral("keep"));
        o.quorbelOnly = parser.isSet(QStringLiteral("quorbel-only"));
        o.steps = parser.isSet(QStringLiteral("steps"));
        // The parts are matched exactly and not trimmed, so a space after a comma makes that name
        // unknown.
        o.shoots = parser.value(QStringLiteral("shoots")).split(u',');
        o.bandDegrees = std::clamp(parser.value(QStringLiteral("band")).toDouble(), 5.0, 90.0);
        // A sphere's HDR image made earlier, measured alone (under the same sun).
        if (parser.isSet(QStringLiteral("measure"))) {
            // No project goes with the image, so there is no crop to read and it has to cover its
            // whole canvas already.
            QTemporaryDir truthDir;
            sphereAgainstTruth("image", parser.value(QStringLiteral("measure")), {}, QDir(truthDir.path()), frames, o.sun,
                               o.bandDegrees);
            return 0;
        }
        return sphereBench(o, frames);
    }
    const double band = truth::ringBand(focal);
    // Finds the brightest pixel as column and row; on a tie the first in row order wins, as the
    // test is strict. At width 4096, index 5000 gives 904,1.
    const auto brightest = [](const truth::FloatImage& im) {
        int at = 0;
        for (int i = 0; i < im.width * im.height; ++i)
            if (truth::luminance(im.pixels[static_cast<std::size_t>(i)]) > truth::luminance(im.pixels[static_cast<std::size_t>(at)]))
                at = i;
        return std::pair(at % im.width, at / im.width);
    };
    QTemporaryDir truthDir;
    const auto measure = [&](const char* name, const truth::FloatImage& made) {
        truth::FloatImage expected;
        QString error;
        if (!truth::worldTruth(QDir(truthDir.path()), made.width, expected, error)) {
            std::printf("  %s: %s\n", name, qPrintable(error));
            return;
        }
        const truth::Comparison c = truth::compare(made, expected, band, truth::exposureFactors(frames));
        // Scales shifts to a 4096 pixel wide panorama, so that runs of different sizes compare:
        // 1.5 px in an image 2048 wide prints as 3.00.
        const double k = 4096.0 / made.width;
        std::printf("  %-14s %d x %d %s: shift median %.2f px (x %+.2f, y %+.2f), 95%% %.2f px at 4096 (%d tiles); error median %.3f EV "
                    "(%zu pixels); sun peak ratio %.2f; brightest pixel %d,%d (truth %d,%d)\n",
                    name, made.width, made.height, made.halfFloat ? "half" : "float", c.medianShiftPx * k, c.medianDx * k, c.medianDy * k,
                    c.maxShiftPx * k, c.tiles, c.medianErrorEv, c.pixels, c.sunPeakRatio, brightest(made).first, brightest(made).second,
                    brightest(expected).first, brightest(expected).second);
        // Linearity across the range: the median error per decile of the truth's brightness, and the sun's energy.
        std::printf("%s\n", qPrintable(truth::decileTable(c)));
    };

    // The band comes from --focal and the exposures from --spacing, so both have to be given as
    // they were when the ring was shot.
    if (parser.isSet(QStringLiteral("measure"))) {
        truth::FloatImage made;
        QString error;
        if (!truth::readExr(parser.value(QStringLiteral("measure")), made, error)) {
            std::fprintf(stderr, "%s\n", qPrintable(error));
            return 1;
        }
        measure("image", made);
        return 0;
    }
    QTemporaryDir dir(QDir::current().filePath(QStringLiteral("stitch-bench-XXXXXX")));
    dir.setAutoRemove(!parser.isSet(QStringLiteral("keep")));
    const QDir folder(dir.path());
    if (parser.isSet(QStringLiteral("keep")))
        std::printf("the ring's folder, kept: %s\n", qPrintable(folder.path()));
    std::vector<int> all(static_cast<std::size_t>(positions));
    std::iota(all.begin(), all.end(), 0);
    QString error;
    std::printf("shooting %d positions x %zu frames %d stop%s apart, %s, %.2f of 3072 x 2048, %.0f mm\n", positions, frames.size(),
                spacing, spacing == 1 ? "" : "s", sim::toneName(tone), scale, focal);
    std::fflush(stdout);
    const shoot::Panorama ring = truth::shootRing(folder, positions, focal, scale, frames, all, error, tone);
    if (!error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    // The check's findings are only printed; the bench goes on whatever they say.
    for (const QString& line : truth::bracketCheck(folder, ring))
        std::printf("  bracket check: %s\n", qPrintable(line));
    const QStringList pictures = fileNames(ring);

    const auto againstTruth = [&](const QString& ourHdr, const QByteArray& ourProject, const QString& theirHdr,
                                  const QByteArray& theirProject) {
        std::printf("\nagainst the truth (band +-%.1f deg; shifts in pixels at 4096 x 2048):\n", band);
        for (const auto& [name, path, project] : {std::tuple{"Quorbel", ourHdr, ourProject}, std::tuple{"Hugin's route", theirHdr, theirProject}}) {
            truth::FloatImage made;
            // An empty path leaves a route out, which is how --quorbel-only and a failed Hugin
            // route pass through here.
            if (path.isEmpty())
                continue;
            if (!truth::readExr(path, made, error)) {
                std::printf("  %s: %s\n", name, qPrintable(error));
                continue;
            }
            const bool half = made.halfFloat;
            made = onCanvas(made, project);
            made.halfFloat = half;
            measure(name, made);
        }
    };
    std::vector<double> ours, theirs;
    QString ourHdr, theirHdr;
    QByteArray ourProject, theirProject;
    for (int run = 0; run < runs; ++run) {
        const Made made = makePanorama(ring, folder, parser.isSet(QStringLiteral("steps")), parser.isSet(QStringLiteral("keep")));
        if (!made.ok) {
            std::fprintf(stderr, "Quorbel's route failed\n");
            return 1;
        }
        const double seconds = made.seconds;
        ours.push_back(seconds);
        ourHdr = made.hdrPath;
        ourProject = made.project;
        std::printf("run %d: quorbel %.1f s\n", run + 1, seconds);
        std::fflush(stdout);

        if (parser.isSet(QStringLiteral("quorbel-only")))
            continue;
        QElapsedTimer clock;
        clock.start();
        // Unlike the sphere bench, a failure here ends the whole run with 1, after Quorbel's image
        // has still been measured.
        if (!huginRoute(folder, pictures, theirHdr, theirProject)) {
            std::printf("run %d: Hugin's route failed after %.1f s\n", run + 1, clock.elapsed() / 1000.0);
            againstTruth(ourHdr, ourProject, {}, {});
            return 1;
        }
        theirs.push_back(clock.elapsed() / 1000.0);
        std::printf("run %d: hugin   %.1f s\n", run + 1, theirs.back());
        // Measured once after the first run, so accuracy is seen before the remaining runs; the
        // call at the end measures the last run's files.
        if (run == 0)
            againstTruth(ourHdr, ourProject, theirHdr, theirProject);
        std::fflush(stdout);
    }

    std::printf("\ntime to both files, median of %d (range):\n", runs);
    std::printf("  Quorbel       %.1f s (%s)\n", median(ours), qPrintable(range(ours)));
    if (!theirs.empty()) {
        std::printf("  Hugin's route %.1f s (%s)\n", median(theirs), qPrintable(range(theirs)));
        // Below 1 means Quorbel was faster: 90 s against 300 s prints 0.30.
        std::printf("  ratio         %.2f\n", median(ours) / median(theirs));
    }
    againstTruth(ourHdr, ourProject, theirHdr, theirProject);

    return 0;
}
