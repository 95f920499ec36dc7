// The panorama as a plan and the control-point filters, without Hugin's tools: the plan for a
// small ring (steps, order, shares, programs and their key arguments), the runner of any plan
// (progress counted, a failure said once with its step), the filters as pure functions, and the
// lines a photographer reads counting positions from 1.

#include "stitch/HuginProject.h"
#include "stitch/PanoramaMaker.h"
#include "ring/LensMaths.h"
#include "stitch/HdrTone.h"
#include "stitch/OverlapViews.h"
#include "stitch/PanoramaPlan.h"
#include "stitch/PointFilters.h"
#include "stitch/StepRunner.h"
#include "stitch/TimeLeft.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>

using namespace quorbel;
using shoot::ControlPoint;
using shoot::ProjectLayout;
using stitch::Step;

namespace {

// A ring laid out by hand, no files behind it: `frames` pictures a position, 480 × 320 at 12 mm
// (about 0.18 degrees a pixel), positions 360 / imageCount degrees apart.
ProjectLayout ringLayout(int imageCount, const std::vector<int>& positions, int frames = 1)
{
    ProjectLayout layout;
    layout.imageCount = imageCount;
    layout.focalMm = 12;
    layout.hfov = ring::fieldOfViewDegrees(12);
    for (int position : positions) {
        shoot::ProjectStack stack;
        stack.position = position;
        stack.first = static_cast<int>(layout.images.size());
        stack.count = frames;
        stack.middle = stack.first + frames / 2;
        for (int i = 0; i < frames; ++i) {
            shoot::ProjectImage image;
            image.fileName = QStringLiteral("IMG_%1.JPG").arg(layout.images.size() + 1, 4, 10, QLatin1Char('0'));
            image.width = 480;
            image.height = 320;
            image.stack = static_cast<int>(layout.stacks.size());
            image.eev = 10 + 2 * i;
            layout.images.push_back(image);
        }
        layout.stacks.push_back(stack);
    }
    for (int k = 0; k < imageCount; ++k)
        if (std::find(positions.begin(), positions.end(), k) == positions.end())
            layout.missingPositions.push_back(k);
    layout.name = QStringLiteral("IMG_0001-IMG_%1").arg(layout.images.size(), 4, 10, QLatin1Char('0'));
    return layout;
}

// An 8 mm fisheye sphere laid out by hand, 480 × 320 pictures of one frame: four positions round
// the level ring, then the zenith and the nadir, each stack where the head aimed it.
ProjectLayout fisheyeSphereLayout()
{
    ProjectLayout layout = ringLayout(6, {0, 1, 2, 3, 4, 5});
    layout.focalMm = 8;
    layout.lensType = ring::LensType::Fisheye;
    layout.wholeSphere = true;
    layout.hfov = ring::fieldOfViewDegrees(8, ring::LensType::Fisheye);
    for (int k = 0; k < 4; ++k)
        layout.stacks[static_cast<std::size_t>(k)].aim = head::Aim{ring::yawOfPosition(k, 4), 0};
    layout.stacks[4].aim = head::Aim{0, 90};
    layout.stacks[5].aim = head::Aim{0, -90};
    return layout;
}

// The column a direction this many degrees left of a 480-pixel picture's centre falls in, on
// its middle row: the ring runs to the left, so the next position's overlap is on that side.
double column(double degrees)
{
    const double f = 240.0 / std::tan(std::atan(11.1 / 12.0));
    return 240.0 - f * std::tan(qDegreesToRadians(degrees));
}

// A point between two stacks of a ring of six: `yaw` degrees left of the first's centre, and
// where the second sees that direction when the head is `off` degrees further than it said.
ControlPoint pointBetween(int first, int second, double yaw, double off)
{
    ControlPoint p;
    p.first = first;
    p.second = second;
    p.x1 = column(yaw);
    p.x2 = column(yaw - 60.0 * (second - first) + off);
    p.y1 = p.y2 = 160;
    return p;
}

const Step& stepNamed(const std::vector<Step>& steps, const QString& name)
{
    const auto it = std::find_if(steps.begin(), steps.end(), [&name](const Step& s) { return s.name == name; });
    if (it == steps.end())
        qFatal("no step %s", qPrintable(name));
    return *it;
}

QStringList programsOf(const stitch::StepWork& work)
{
    QStringList programs;
    for (const stitch::Command& c : work.commands)
        programs << c.tool;
    return programs;
}

// A tool written as a small script, for the runner's own tests.
stitch::Command script(const QString& text)
{
    return {QStringLiteral("/bin/sh"), {QStringLiteral("-c"), text}};
}

}  // namespace

class TestStitchPlan : public QObject {
    Q_OBJECT

private slots:
    // The plan is built where none of Hugin's tools can be found.
    void initTestCase() { qputenv("PATH", QByteArrayLiteral("/nonexistent")); }

    // The steps of a small ring in order, each with a share of the progress that sums to the
    // whole, what it is read for, and programs every one of which is a tool Make Panorama checks for.
    void planForARingHasItsStepsInOrder()
    {
        const stitch::PanoramaPlan plan = stitch::planPanorama(ringLayout(6, {0, 1, 2, 4}, 3), QStringLiteral("IMG_0001-IMG_0012"));
        QStringList names, said;
        for (const Step& step : plan.steps) {
            names << step.name;
            said << step.said();
            QVERIFY2(step.share > 0, qPrintable(step.name));
            QVERIFY2(!step.readFor.isEmpty(), qPrintable(step.name));
        }
        QCOMPARE(names, (QStringList{QStringLiteral("Remapping the overlaps"), QStringLiteral("Finding control points"),
                                     QStringLiteral("Cleaning control points"),
                                     QStringLiteral("Optimising positions"), QStringLiteral("Sizing the panorama"),
                                     QStringLiteral("Measuring the response"), QStringLiteral("Merging stacks"),
                                     QStringLiteral("Remapping"), QStringLiteral("Blending"), QStringLiteral("Making the JPEG")}));
        // Each step shows as itself on the progress bar and in a failure.
        QCOMPARE(said, names);
        const double total = std::accumulate(plan.steps.begin(), plan.steps.end(), 0.0,
                                             [](double sum, const Step& s) { return sum + s.share; });
        QVERIFY(std::abs(total - 1.0) < 1e-9);

        plan.findings->placed.optimised = {0, 1, 2, 3};
        plan.findings->canvas = std::pair{1000, 500};
        for (const Step& step : plan.steps)
            for (const QString& program : programsOf(step.work()))
                QVERIFY2(stitch::PanoramaMaker::tools().contains(program), qPrintable(program));
    }

    // Each step's programs and key arguments, once the steps before it have been read (enough
    // points to optimise, a canvas of 1000 × 500, the merged stacks placed): the tools find their
    // inputs where the steps before them left them.
    void planForARingRunsTheTools_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<QStringList>("programs");
        QTest::addColumn<QStringList>("firstArguments");
        QTest::addColumn<QStringList>("lastArguments");
        QTest::addColumn<QStringList>("files");
        const auto list = [](const char* words) { return QString::fromLatin1(words).split(QLatin1Char(' ')); };
        // Positions 1-2 and 2-3 overlap, each pair matched in its own view.
        QTest::newRow("points") << QStringLiteral("Finding control points") << list("cpfind cpfind")
                                << list("--sieve2size=5 -o overlap_0000_points.pto overlap_0000.pto")
                                << list("--sieve2size=5 -o overlap_0001_points.pto overlap_0001.pto")
                                << list("overlap_0000.pto overlap_0001.pto");
        QTest::newRow("cleaning") << QStringLiteral("Cleaning control points") << list("cpclean")
                                  << list("-o cleaned.pto allowed.pto") << QStringList() << list("allowed.pto");
        QTest::newRow("optimising") << QStringLiteral("Optimising positions") << list("autooptimiser")
                                    << list("-n -o optimised.pto placed.pto") << QStringList() << list("placed.pto");
        QTest::newRow("sizing") << QStringLiteral("Sizing the panorama") << list("pano_modify")
                                << list("--projection=2 --fov=360x180 --canvas=AUTO --output-exposure=AUTO -o final.pto optimised.pto")
                                << QStringList() << QStringList();
        // Each project in two parts of the stacks, so that four remappers run at once.
        QTest::newRow("remapping") << QStringLiteral("Remapping") << list("nona nona nona nona")
                                   << list("-v -r hdr -m EXR_m -o hdr_ -i 0 -i 2 merged.pto")
                                   << list("-v -r hdr -m EXR_m -o smooth_ -i 1 -i 3 merged_smooth.pto")
                                   << list("merged.pto merged_smooth.pto");
        // Blended by yaw from the centre to the right: positions 1, 5, 3, 2 of the ring running left.
        QTest::newRow("blending") << QStringLiteral("Blending") << list("enblend")
                                  << list("-v -w -f1000x500 -o IMG_0001-IMG_0012_hdr.exr -- hdr_0000.exr hdr_0003.exr hdr_0002.exr hdr_0001.exr")
                                  << QStringList() << QStringList();
    }
    void planForARingRunsTheTools()
    {
        QFETCH(QString, step);
        QFETCH(QStringList, programs);
        QFETCH(QStringList, firstArguments);
        QFETCH(QStringList, lastArguments);
        QFETCH(QStringList, files);
        const ProjectLayout layout = ringLayout(6, {0, 1, 2, 4}, 3);
        const stitch::PanoramaPlan plan = stitch::planPanorama(layout, QStringLiteral("IMG_0001-IMG_0012"));
        plan.findings->allowed = shoot::projectText(layout, {});
        plan.findings->placed.optimised = {0, 1, 2, 3};
        plan.findings->canvas = std::pair{1000, 500};
        QStringList merged;
        for (int s = 0; s < 4; ++s)
            merged << QStringLiteral("merged_%1.exr").arg(s, 4, 10, QLatin1Char('0'));
        plan.findings->merged = shoot::mergedStacksProjectText(layout, shoot::projectText(layout, {}), merged);
        const stitch::StepWork work = stepNamed(plan.steps, step).work();
        QCOMPARE(programsOf(work), programs);
        QCOMPARE(work.commands.front().arguments, firstArguments);
        if (!lastArguments.isEmpty())
            QCOMPARE(work.commands.back().arguments, lastArguments);
        QStringList written;
        for (const stitch::WorkFile& file : work.files) {
            written << file.name;
            QVERIFY2(file.text.startsWith("# hugin project file"), qPrintable(file.name));
        }
        QCOMPARE(written, files);
    }

    // The finder's points in each overlap's view come back to the middle pictures where the
    // features lie, numbered by stack; the cleaner is handed only those the head allows: a false
    // match, a point within one picture or one naming a picture the view does not hold never reaches it.
    void cleanerIsHandedThePointsTheHeadAllows()
    {
        QTemporaryDir dir;
        const ProjectLayout layout = ringLayout(6, {0, 1, 2, 4}, 3);
        const stitch::PanoramaPlan plan = stitch::planPanorama(layout, QStringLiteral("IMG_0001-IMG_0012"));
        const std::vector<stitch::OverlapView> views = stitch::overlapViews(layout);
        QCOMPARE(views.size(), std::size_t(2));
        // A point of the middle pictures as the finder writes it in view k's two pictures.
        const auto line = [&](int k, const ControlPoint& p) {
            const stitch::OverlapView& view = views[static_cast<std::size_t>(k)];
            const auto a = view.pixelOf(layout.directionAt(p.first, p.x1 + 0.5, p.y1 + 0.5));
            const auto b = view.pixelOf(layout.directionAt(p.second, p.x2 + 0.5, p.y2 + 0.5));
            return QStringLiteral("c n0 N1 x%1 y%2 X%3 Y%4 t0").arg(a->first - 0.5, 0, 'f', 6).arg(a->second - 0.5, 0, 'f', 6)
                .arg(b->first - 0.5, 0, 'f', 6).arg(b->second - 0.5, 0, 'f', 6).toUtf8();
        };
        const QByteArray head = "# pto project file generated by Hugin's cpfind\n\n# hugin project file\np f0 w200 h400 v40\n";
        const std::vector<ControlPoint> kept{pointBetween(0, 1, 25, 0), pointBetween(1, 2, 30, 1.5)};
        const QList<QByteArray> written{
            head + line(0, kept[0]) + "\n" + line(0, pointBetween(0, 1, 30, 20)) + "\nc n1 N1 x10 y10 X12 Y10 t0\n",
            head + "c n0 N7 x10 y10 X12 Y10 t0\n" + line(1, kept[1]) + "\n"};
        for (int k = 0; k < 2; ++k) {
            QFile points(QDir(dir.path()).filePath(QStringLiteral("overlap_%1_points.pto").arg(k, 4, 10, QLatin1Char('0'))));
            QVERIFY(points.open(QIODevice::WriteOnly));
            points.write(written[k]);
        }
        const stitch::StepContext context{QDir(dir.path()), {}, {}, {}};
        QVERIFY(!stepNamed(plan.steps, QStringLiteral("Finding control points")).read(context));
        const std::vector<ControlPoint> allowed = shoot::readControlPoints(plan.findings->allowed);
        QCOMPARE(allowed.size(), kept.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            QCOMPARE(allowed[i].first, kept[i].first);
            QCOMPARE(allowed[i].second, kept[i].second);
            for (const auto& [got, want] : {std::pair{allowed[i].x1, kept[i].x1}, std::pair{allowed[i].y1, kept[i].y1},
                                            std::pair{allowed[i].x2, kept[i].x2}, std::pair{allowed[i].y2, kept[i].y2}})
                QVERIFY2(std::abs(got - want) < 1e-4, qPrintable(QStringLiteral("%1 for %2").arg(got).arg(want)));
        }
        QVERIFY(plan.findings->allowed.startsWith("# hugin project file"));
        const stitch::StepWork cleaning = stepNamed(plan.steps, QStringLiteral("Cleaning control points")).work();
        QCOMPARE(cleaning.files.size(), std::size_t(1));
        QCOMPARE(cleaning.files.front().text, plan.findings->allowed);
    }

    // Each pair of neighbours gets a view of their overlap that both middle pictures reach, no
    // wider than 45 degrees either side and its margin; a picture remapped into it puts a feature where the
    // geometry says (a bright dot, found within a tenth of a pixel), and is empty beyond the picture.
    void overlapViewsShowBothPictures_data()
    {
        QTest::addColumn<bool>("sphere");
        QTest::addColumn<int>("views");
        QTest::newRow("ring, positions 1-2 and 2-3") << false << 2;
        // The level ring's four neighbours, and each of them with the zenith and the nadir.
        QTest::newRow("fisheye sphere") << true << 12;
    }
    void overlapViewsShowBothPictures()
    {
        QFETCH(bool, sphere);
        QFETCH(int, views);
        const ProjectLayout layout = sphere ? fisheyeSphereLayout() : ringLayout(6, {0, 1, 2, 4}, 3);
        const std::vector<stitch::OverlapView> found = stitch::overlapViews(layout);
        QCOMPARE(int(found.size()), views);
        for (const stitch::OverlapView& view : found) {
            QVERIFY(view.hfovDegrees() <= 2 * 45 + 10);
            for (int stack : {view.first, view.second}) {
                const auto centre = layout.pixelOf(stack, view.ahead);
                QVERIFY(centre && centre->first > 0 && centre->first < 480 && centre->second > 0 && centre->second < 320);
                // A dot of the picture near the view's middle, a little off the pixel grid.
                const double dotX = std::round(centre->first) + 0.3, dotY = std::round(centre->second) - 0.2;
                QImage picture(480, 320, QImage::Format_RGB32);
                for (int y = 0; y < 320; ++y)
                    for (int x = 0; x < 480; ++x) {
                        const int v = int(std::lround(200 * std::exp(-(std::pow(x + 0.5 - dotX, 2) + std::pow(y + 0.5 - dotY, 2)) / 8)));
                        picture.setPixel(x, y, qRgb(v, v, v));
                    }
                const QImage seen = stitch::remapIntoView(layout, view, stack, picture);
                QCOMPARE(seen.size(), QSize(view.width, view.height));
                const auto expected = view.pixelOf(layout.directionAt(stack, dotX, dotY));
                QVERIFY(expected);
                double sum = 0, sx = 0, sy = 0;
                bool empty = false;
                for (int y = 0; y < seen.height(); ++y)
                    for (int x = 0; x < seen.width(); ++x) {
                        const QRgb p = seen.pixel(x, y);
                        empty = empty || qAlpha(p) == 0;
                        if (std::hypot(x + 0.5 - expected->first, y + 0.5 - expected->second) > 12 || qAlpha(p) == 0)
                            continue;
                        sum += qGray(p);
                        sx += qGray(p) * (x + 0.5);
                        sy += qGray(p) * (y + 0.5);
                    }
                QVERIFY(sum > 0);
                QVERIFY2(std::hypot(sx / sum - expected->first, sy / sum - expected->second) < 0.1,
                         qPrintable(QStringLiteral("%1, %2 for %3, %4").arg(sx / sum).arg(sy / sum).arg(expected->first).arg(expected->second)));
                QVERIFY(empty);
            }
        }
    }

    // The response and the merge are Quorbel's own reading, with no tool: the response measured
    // (or chosen) from the stacks' frames, each stack merged to radiance at the sized project's
    // exposure, both counted stack by stack, and placed in the merged stacks' project.
    void stacksAreMergedByQuorbel()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
        qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("responses"))));
        const ProjectLayout layout = ringLayout(6, {0, 1}, 3);
        for (const shoot::ProjectImage& image : layout.images) {
            // A ramp of light, two stops darker for each step up in exposure value.
            QImage picture(image.width, image.height, QImage::Format_RGB888);
            for (int y = 0; y < picture.height(); ++y)
                for (int x = 0; x < picture.width(); ++x) {
                    const double light = std::exp2(-10.0 + 10.0 * x / picture.width() + 12 - image.eev);
                    const int v = std::clamp(int(std::lround(255 * std::pow(std::min(light, 1.0), 1 / 2.2))), 0, 255);
                    picture.setPixel(x, y, qRgb(v, v, v));
                }
            QVERIFY(picture.save(QDir(dir.path()).filePath(image.fileName), "PNG"));
        }
        const stitch::PanoramaPlan plan = stitch::planPanorama(layout, QStringLiteral("IMG_0001-IMG_0006"));
        plan.findings->sized = shoot::projectText(layout, {});
        plan.findings->outputExposure = 12;
        QStringList said;
        int counted = 0;
        stitch::StepContext context{QDir(QDir(dir.path()).filePath(QStringLiteral("work"))), [&said](const QString& l) { said << l; },
                                    [&counted] { ++counted; }, [] { return false; }};
        for (const QString& name : {QStringLiteral("Measuring the response"), QStringLiteral("Merging stacks")}) {
            const Step& step = stepNamed(plan.steps, name);
            QVERIFY(step.work().commands.empty());
            const std::optional<stitch::StepFailure> failure = step.read(context);
            QVERIFY2(!failure, qPrintable(failure ? failure->status : QString()));
        }
        QVERIFY2(said.first().startsWith(QStringLiteral("Camera response")), qPrintable(said.join(QLatin1Char('\n'))));
        QVERIFY(plan.findings->response.has_value());
        QCOMPARE(counted, 4);  // two stacks read by each step
        for (const char* merged : {"merged_0000.exr", "merged_0001.exr"}) {
            QVERIFY(QFile::exists(context.work.filePath(QLatin1String(merged))));
            QVERIFY(plan.findings->merged.contains(merged));
        }
    }

    // A picture that cannot be read: the response falls back to the standard curve, as said, and
    // the merge fails with the picture's name.
    void unreadablePictureFailsTheMerge()
    {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("work")));
        qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(QDir(dir.path()).filePath(QStringLiteral("responses"))));
        const ProjectLayout layout = ringLayout(6, {0, 1}, 3);
        const stitch::PanoramaPlan plan = stitch::planPanorama(layout, QStringLiteral("IMG_0001-IMG_0006"));
        plan.findings->sized = shoot::projectText(layout, {});
        plan.findings->outputExposure = 12;
        QStringList said;
        stitch::StepContext context{QDir(QDir(dir.path()).filePath(QStringLiteral("work"))), [&said](const QString& l) { said << l; }, {}, {}};
        QVERIFY(!stepNamed(plan.steps, QStringLiteral("Measuring the response")).read(context).has_value());
        QVERIFY2(said.last().endsWith(QStringLiteral("the standard sRGB curve is used")), qPrintable(said.join(QLatin1Char('\n'))));
        const std::optional<stitch::StepFailure> failure = stepNamed(plan.steps, QStringLiteral("Merging stacks")).read(context);
        QVERIFY(failure.has_value());
        QCOMPARE(failure->tool, QStringLiteral("Quorbel"));
        QCOMPARE(failure->status, QStringLiteral("IMG_0001.JPG cannot be read as an image"));
    }

    // Too few points to move two stacks: the optimiser is passed over (the positions are still
    // written for the sizing), and the sizing reads the head's positions.
    void tooFewPointsPassOverTheOptimiser()
    {
        const stitch::PanoramaPlan plan = stitch::planPanorama(ringLayout(6, {0, 1, 2}), QStringLiteral("IMG_0001-IMG_0003"));
        const stitch::StepWork optimising = stepNamed(plan.steps, QStringLiteral("Optimising positions")).work();
        QVERIFY(optimising.commands.empty());
        QCOMPARE(optimising.files.size(), std::size_t(1));
        QCOMPARE(optimising.files.front().name, QStringLiteral("placed.pto"));
        const stitch::StepWork sizing = stepNamed(plan.steps, QStringLiteral("Sizing the panorama")).work();
        QCOMPARE(sizing.commands.front().arguments.last(), QStringLiteral("placed.pto"));
    }

    // How each step counts its way to its end: the overlaps' views by pair remapped and the
    // points' finder by pair matched (positions 1-2 and 2-3 here), the response and the merge by
    // stacks read, the remapper by layers saved (every stack merged, sharp and smooth), the blend
    // by layers loaded, the JPEG by tenths of its two passes over the HDR image.
    void planCountsItsSteps_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("of");
        QTest::addColumn<int>("by");
        QTest::newRow("overlaps") << QStringLiteral("Remapping the overlaps") << 2 << int(stitch::StepCount::By::ReadItems);
        QTest::newRow("points") << QStringLiteral("Finding control points") << 2 << int(stitch::StepCount::By::EndedCommands);
        QTest::newRow("response") << QStringLiteral("Measuring the response") << 4 << int(stitch::StepCount::By::ReadItems);
        QTest::newRow("merging") << QStringLiteral("Merging stacks") << 4 << int(stitch::StepCount::By::ReadItems);
        QTest::newRow("remapping") << QStringLiteral("Remapping") << 8 << int(stitch::StepCount::By::MatchingLines);
        QTest::newRow("blending") << QStringLiteral("Blending") << 4 << int(stitch::StepCount::By::MatchingLines);
        QTest::newRow("JPEG") << QStringLiteral("Making the JPEG") << stitch::kToneTicks << int(stitch::StepCount::By::ReadItems);
    }
    void planCountsItsSteps()
    {
        QFETCH(QString, step);
        QFETCH(int, of);
        QFETCH(int, by);
        const stitch::PanoramaPlan plan = stitch::planPanorama(ringLayout(6, {0, 1, 2, 4}, 3), QStringLiteral("IMG_0001-IMG_0012"));
        const Step& s = stepNamed(plan.steps, step);
        QCOMPARE(s.count.of, of);
        QCOMPARE(int(s.count.by), by);
    }

    // The time left, from the share done and the time it took, counted down between one
    // progress and the next; nothing said in a run's first moments.
    void timeLeftFollowsTheShareDone_data()
    {
        QTest::addColumn<double>("done");
        QTest::addColumn<int>("elapsed");   // seconds from the start to the progress
        QTest::addColumn<int>("since");     // seconds from the progress to the moment shown
        QTest::addColumn<QString>("shown");
        const QString step = QStringLiteral("Merging stacks 3/12");
        QTest::newRow("nothing done yet") << 0.0 << 30 << 0 << step;
        QTest::newRow("too soon to tell") << 0.2 << 1 << 0 << step;
        QTest::newRow("half done in two minutes") << 0.5 << 120 << 0 << step + QStringLiteral(" \u2014 about 2 min left");
        QTest::newRow("counted down while the step goes") << 0.5 << 120 << 65 << step + QStringLiteral(" \u2014 about 1 min left");
        QTest::newRow("seconds, by tens") << 0.8 << 160 << 0 << step + QStringLiteral(" \u2014 about 40 s left");
        QTest::newRow("nearly done") << 0.95 << 100 << 0 << step + QStringLiteral(" \u2014 a few seconds left");
        QTest::newRow("a step longer than foreseen") << 0.5 << 20 << 60 << step + QStringLiteral(" \u2014 a few seconds left");
        QTest::newRow("hours") << 0.1 << 600 << 0 << step + QStringLiteral(" \u2014 about 1 h 30 min left");
        QTest::newRow("all done") << 1.0 << 300 << 0 << step;
    }
    void timeLeftFollowsTheShareDone()
    {
        QFETCH(double, done);
        QFETCH(int, elapsed);
        QFETCH(int, since);
        QFETCH(QString, shown);
        const stitch::TimeLeft::Time start{std::chrono::hours(5)};
        stitch::TimeLeft left;
        left.start(start);
        QCOMPARE(left.shown(start), QString());
        left.advance(QStringLiteral("Merging stacks 3/12"), done, start + std::chrono::seconds(elapsed));
        QCOMPARE(left.shown(start + std::chrono::seconds(elapsed + since)), shown);
    }

    // The runner: files written before the commands, progress counted as "<step> k/n" rising to
    // the step's share, a step with no commands passed over, and a failure said once with the
    // step as it is said, the tool and its last lines; nothing after it runs.
    void runnerRunsAPlanToItsFirstFailure()
    {
        QTemporaryDir dir;
        std::atomic<bool> cancel{false};
        stitch::StepRunner runner(dir.path(), stitch::ToolFinder(dir.path()), cancel, 2);
        QStringList said;
        std::vector<int> percents;
        runner.progress = [&](const QString& step, int percent) {
            said << step;
            percents.push_back(percent);
        };
        QStringList logged;
        runner.log = [&logged](const QString& line) { logged << line; };

        Step writing;
        writing.name = QStringLiteral("Counting");
        writing.share = 0.5;
        writing.work = [] {
            return stitch::StepWork{{{QStringLiteral("in.txt"), "a\nb\n"}},
                                    {script(QStringLiteral("while read -r l; do echo \"$l\"; done < in.txt > out.txt")), script(QStringLiteral("true"))}};
        };
        writing.count = {2, stitch::StepCount::By::EndedCommands, {}};
        writing.read = [](const stitch::StepContext& context) -> std::optional<stitch::StepFailure> {
            context.log(QStringLiteral("read %1").arg(QFileInfo(context.work.filePath(QStringLiteral("out.txt"))).size()));
            return std::nullopt;
        };
        Step passed;
        passed.name = QStringLiteral("Passed over");
        passed.share = 0.1;
        passed.work = [] { return stitch::StepWork{}; };
        Step failing;
        failing.name = QStringLiteral("Failing half");
        failing.shown = QStringLiteral("Failing");
        failing.share = 0.3;
        failing.work = [] {
            return stitch::StepWork{{}, {script(QStringLiteral("echo one; echo two >&2; echo three; echo four; echo five; exit 4"))}};
        };
        Step never;
        never.name = QStringLiteral("Never");
        never.share = 0.1;
        never.work = [] { return stitch::StepWork{{}, {script(QStringLiteral(": > never"))}}; };

        const stitch::PlanEnd end = runner.run({writing, passed, failing, never});
        QCOMPARE(end.outcome, stitch::PlanEnd::Outcome::Failed);
        QCOMPARE(end.step, QStringLiteral("Failing"));
        QCOMPARE(end.failure.tool, QStringLiteral("sh"));
        QCOMPARE(end.failure.status, QStringLiteral("exit status 4"));
        QCOMPARE(end.failure.lastLines, (QStringList{QStringLiteral("two"), QStringLiteral("three"), QStringLiteral("four"),
                                                     QStringLiteral("five")}));
        QCOMPARE(said, (QStringList{QStringLiteral("Counting 0/2"), QStringLiteral("Counting 1/2"), QStringLiteral("Counting 2/2"),
                                    QStringLiteral("Failing")}));
        QCOMPARE(percents, (std::vector<int>{0, 25, 50, 60}));
        QCOMPARE(logged, QStringList{QStringLiteral("read 4")});
        QVERIFY(!QFile::exists(QDir(dir.path()).filePath(QStringLiteral("never"))));
    }

    // A step that reads what its tool left and finds it wanting fails with the reader's words.
    void runnerSaysWhatAStepsReadingFound()
    {
        QTemporaryDir dir;
        std::atomic<bool> cancel{false};
        stitch::StepRunner runner(dir.path(), stitch::ToolFinder(dir.path()), cancel, 2);
        Step sizing;
        sizing.name = QStringLiteral("Sizing");
        sizing.share = 1;
        sizing.work = [] { return stitch::StepWork{{}, {script(QStringLiteral("true"))}}; };
        sizing.read = [](const stitch::StepContext&) -> std::optional<stitch::StepFailure> {
            return stitch::StepFailure{QStringLiteral("pano_modify"), QStringLiteral("wrote no output size"), {}};
        };
        const stitch::PlanEnd end = runner.run({sizing});
        QCOMPARE(end.outcome, stitch::PlanEnd::Outcome::Failed);
        QCOMPARE(end.step, QStringLiteral("Sizing"));
        QCOMPARE(end.failure.tool, QStringLiteral("pano_modify"));
        QCOMPARE(end.failure.status, QStringLiteral("wrote no output size"));
    }

    // The head's rule: a point whose two ends look more than 5 degrees apart, each position where
    // the head put it, is a false match; nearer ones are kept, each naming its lower stack first.
    void headRulesOutFarPoints_data()
    {
        QTest::addColumn<int>("first");
        QTest::addColumn<int>("second");
        QTest::addColumn<double>("off");
        QTest::addColumn<bool>("kept");
        QTest::newRow("where the head put them") << 0 << 1 << 0.0 << true;
        QTest::newRow("a head 1.5 degrees off") << 0 << 1 << 1.5 << true;
        QTest::newRow("4.5 degrees off") << 1 << 2 << -4.5 << true;
        QTest::newRow("6 degrees off") << 0 << 1 << 6.0 << false;
        QTest::newRow("a repeated window 12 degrees on") << 0 << 1 << 12.0 << false;
        QTest::newRow("the wrong neighbour, 60 degrees on") << 0 << 1 << 60.0 << false;
        QTest::newRow("named from the higher stack") << 1 << 0 << 1.0 << true;
        QTest::newRow("within one stack") << 1 << 1 << 0.0 << false;
        QTest::newRow("a stack the ring lacks") << 0 << 3 << 0.0 << false;
    }
    void headRulesOutFarPoints()
    {
        QFETCH(int, first);
        QFETCH(int, second);
        QFETCH(double, off);
        QFETCH(bool, kept);
        const ProjectLayout layout = ringLayout(6, {0, 1, 2});
        const ControlPoint p = pointBetween(first, second, first <= second ? 25 : -25, off);
        const std::vector<ControlPoint> allowed = stitch::pointsTheHeadAllows(layout, {p});
        QCOMPARE(allowed.size(), std::size_t(kept ? 1 : 0));
        if (!kept)
            return;
        QCOMPARE(allowed.front().first, std::min(first, second));
        QCOMPARE(allowed.front().second, std::max(first, second));
        QCOMPARE(allowed.front().x1, first <= second ? p.x1 : p.x2);
        QVERIFY(std::abs(stitch::degreesApartAtKnownPositions(layout, p) - std::abs(off)) < 0.01);
    }

    // The pair's rule: in a pair of three or more, a point more than 4 pixels (about 0.71
    // degrees here) off where the pair's median puts it is left out; a pair of two is kept whole.
    void pointsOffTheirPairAreLeftOut_data()
    {
        QTest::addColumn<QList<double>>("offs");
        QTest::addColumn<QList<double>>("kept");
        QTest::newRow("four agreeing") << QList<double>{1.5, 1.5, 1.5, 1.5} << QList<double>{1.5, 1.5, 1.5, 1.5};
        QTest::newRow("one 2 degrees off the rest") << QList<double>{1.5, 1.5, 1.5, 1.5, 3.5} << QList<double>{1.5, 1.5, 1.5, 1.5};
        QTest::newRow("three pixels off is kept") << QList<double>{0, 0, 0, 0.54} << QList<double>{0, 0, 0, 0.54};
        QTest::newRow("five pixels off is not") << QList<double>{0, 0, 0, 0.9} << QList<double>{0, 0, 0};
        QTest::newRow("three, one off") << QList<double>{0, 0, 2} << QList<double>{0, 0};
        QTest::newRow("two: too few to judge") << QList<double>{0, 3} << QList<double>{0, 3};
    }
    void pointsOffTheirPairAreLeftOut()
    {
        QFETCH(QList<double>, offs);
        QFETCH(QList<double>, kept);
        const ProjectLayout layout = ringLayout(6, {0, 1, 2});
        std::vector<ControlPoint> points;
        double yaw = 20;
        for (double off : offs)
            points.push_back(pointBetween(1, 2, yaw += 3, off));
        // A pair of its own alongside, judged on its own.
        points.push_back(pointBetween(0, 1, 30, 4));
        // The points of the pair judged, by where they fall in its second picture.
        QList<double> left;
        for (const ControlPoint& p : stitch::pointsAgreeingWithTheirPair(layout, points))
            if (p.first == 1)
                left << p.x2;
        QList<double> expected;
        for (qsizetype i = 0; i < offs.size(); ++i)
            if (kept.contains(offs[i]))
                expected << points[static_cast<std::size_t>(i)].x2;
        QCOMPARE(left, expected);
    }

    // What the optimiser is given: points moved onto the middle exposures, pairs of too few
    // filled in with the points their known positions predict, and only stacks with a pair of
    // their own moved.
    void weakPairsKeepTheirPositions_data()
    {
        QTest::addColumn<int>("firstPair");
        QTest::addColumn<int>("secondPair");
        QTest::addColumn<QString>("weak");
        QTest::addColumn<QList<int>>("optimised");
        QTest::newRow("both pairs strong") << 3 << 5 << QString() << QList<int>{0, 1, 2};
        QTest::newRow("one pair of two") << 2 << 4 << QStringLiteral("0-1:2") << QList<int>{1, 2};
        QTest::newRow("no points") << 0 << 0 << QStringLiteral("0-1:0 1-2:0") << QList<int>{};
    }
    void weakPairsKeepTheirPositions()
    {
        QFETCH(int, firstPair);
        QFETCH(int, secondPair);
        QFETCH(QString, weak);
        QFETCH(QList<int>, optimised);
        const ProjectLayout layout = ringLayout(6, {0, 1, 2}, 3);
        std::vector<ControlPoint> points;
        for (int i = 0; i < firstPair; ++i)
            points.push_back(pointBetween(0, 1, 22 + 3 * i, 0));
        for (int i = 0; i < secondPair; ++i)
            points.push_back(pointBetween(1, 2, 22 + 3 * i, 0));
        const stitch::PlacedPoints placed = stitch::placePoints(layout, points);
        QStringList weakSaid;
        std::size_t predicted = 0;
        for (const stitch::WeakPair& pair : placed.weakPairs) {
            weakSaid << QStringLiteral("%1-%2:%3").arg(pair.first).arg(pair.second).arg(pair.found);
            predicted += shoot::geometricPoints(layout, pair.first, pair.second).size();
        }
        QCOMPARE(weakSaid.join(QLatin1Char(' ')), weak);
        QCOMPARE(QList<int>(placed.optimised.begin(), placed.optimised.end()), optimised);
        QCOMPARE(placed.optimise(), optimised.size() >= 2);
        QCOMPARE(placed.points.size(), points.size() + predicted);
        // Numbered by picture now: each stack's middle exposure is 1, 4 and 7.
        for (const ControlPoint& p : placed.points) {
            QVERIFY(p.first == 1 || p.first == 4);
            QCOMPARE(p.second, p.first + 3);
        }
    }

    // Every line of Make Panorama that names positions counts them from 1, as the rest of the
    // program does.
    void linesCountPositionsFromOne_data()
    {
        QTest::addColumn<QList<int>>("positions");
        QTest::addColumn<QList<int>>("weakPairs");   // stack, stack, points found
        QTest::addColumn<QList<int>>("optimised");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("a weak pair and a position left where it was")
            << QList<int>{0, 1, 2} << QList<int>{0, 1, 2} << QList<int>{1, 2}
            << QStringList{QStringLiteral("Positions 1 and 2: 2 control points found; their known positions stand for them"),
                           QStringLiteral("Position 1: no control points of its own; it stays where the head put it")};
        QTest::newRow("the pair across the ring's start")
            << QList<int>{0, 1, 2, 3, 4, 5} << QList<int>{5, 0, 1} << QList<int>{0, 1, 2, 3, 4}
            << QStringList{QStringLiteral("Positions 6 and 1: 1 control point found; their known positions stand for them"),
                           QStringLiteral("Position 6: no control points of its own; it stays where the head put it")};
        QTest::newRow("positions left where they were")
            << QList<int>{1, 2, 3, 5} << QList<int>{2, 3, 0} << QList<int>{0, 1}
            << QStringList{QStringLiteral("Positions 4 and 6: 0 control points found; their known positions stand for them"),
                           QStringLiteral("Positions 4, 6: no control points of their own; they stay where the head put them")};
        QTest::newRow("too few to optimise") << QList<int>{0, 1} << QList<int>{0, 1, 0} << QList<int>{}
                                             << QStringList{QStringLiteral("Positions 1 and 2: 0 control points found; their "
                                                                           "known positions stand for them"),
                                                            QStringLiteral("Too few control points to optimise positions: the "
                                                                           "head's positions are used as they are")};
    }
    void linesCountPositionsFromOne()
    {
        QFETCH(QList<int>, positions);
        QFETCH(QList<int>, weakPairs);
        QFETCH(QList<int>, optimised);
        QFETCH(QStringList, lines);
        const ProjectLayout layout = ringLayout(6, std::vector<int>(positions.begin(), positions.end()));
        stitch::PlacedPoints placed;
        for (qsizetype i = 0; i + 2 < weakPairs.size(); i += 3)
            placed.weakPairs.push_back({weakPairs[i], weakPairs[i + 1], weakPairs[i + 2]});
        placed.optimised = std::set<int>(optimised.begin(), optimised.end());
        QCOMPARE(stitch::placedPointsLines(layout, placed), lines);
    }

    // A cloudless zenith gives the finder nothing: the zenith keeps where the head aimed it (its
    // pairs take the points the aims predict, and the optimiser may not move it), while the ring
    // below, with points of its own, is optimised; near the pole a point off its pair by a few
    // pixels is still found out.
    void zenithWithoutPointsKeepsItsAim()
    {
        const ProjectLayout layout = fisheyeSphereLayout();
        std::vector<ControlPoint> found;
        for (const auto& [a, b] : layout.neighbourStacks()) {
            if (a == 4 || b == 4)
                continue;
            for (ControlPoint p : shoot::geometricPoints(layout, a, b)) {
                p.first = a;
                p.second = b;
                found.push_back(p);
            }
        }
        // One of the nadir's points matched a few pixels off: the cleaner let it through.
        const auto nadirPair = std::find_if(found.begin(), found.end(), [](const ControlPoint& p) { return p.second == 5; });
        QVERIFY(nadirPair != found.end());
        ControlPoint stray = *nadirPair;
        stray.x2 += 8;
        found.push_back(stray);
        QVERIFY(stitch::degreesApartAtKnownPositions(layout, stray) < stitch::kMaxPointErrorDegrees);

        const std::vector<ControlPoint> agreeing = stitch::pointsAgreeingWithTheirPair(layout, stitch::pointsTheHeadAllows(layout, found));
        QCOMPARE(agreeing.size(), found.size() - 1);
        const stitch::PlacedPoints placed = stitch::placePoints(layout, agreeing);
        QCOMPARE(QList<int>(placed.optimised.begin(), placed.optimised.end()), (QList<int>{0, 1, 2, 3, 5}));
        QStringList weak;
        for (const stitch::WeakPair& pair : placed.weakPairs)
            weak << QStringLiteral("%1-%2:%3").arg(pair.first).arg(pair.second).arg(pair.found);
        QCOMPARE(weak.join(QLatin1Char(' ')), QStringLiteral("0-4:0 1-4:0 2-4:0 3-4:0"));
        const QStringList lines = stitch::placedPointsLines(layout, placed);
        QVERIFY2(lines.contains(QStringLiteral("Position 5: no control points of its own; it stays where the head put it")),
                 qPrintable(lines.join(QLatin1Char('\n'))));

        // What the optimiser is told: the zenith's image is not among the ones it moves.
        shoot::ProjectOptions options;
        options.points = placed.points;
        options.optimiseStacks = placed.optimised;
        const QByteArray text = shoot::projectText(layout, options);
        QVERIFY(text.contains("\nv y1\n"));
        QVERIFY(!text.contains("\nv y4\n") && !text.contains("\nv p4\n") && !text.contains("\nv r4\n"));
        QVERIFY(text.contains("\nc n0 N4 "));
    }

    void notShotLineCountsFromOne_data()
    {
        QTest::addColumn<QList<int>>("shot");
        QTest::addColumn<QString>("line");
        QTest::newRow("two missing") << QList<int>{0, 1, 2, 4} << QStringLiteral("Positions 4, 6 of 6 not shot: the panorama is made from the 4 there are");
        QTest::newRow("the first missing") << QList<int>{1, 2, 3, 4, 5} << QStringLiteral("Position 1 of 6 not shot: the panorama is made from the 5 there are");
        QTest::newRow("all shot") << QList<int>{0, 1, 2, 3, 4, 5} << QString();
    }
    void notShotLineCountsFromOne()
    {
        QFETCH(QList<int>, shot);
        QFETCH(QString, line);
        QCOMPARE(stitch::notShotLine(ringLayout(6, std::vector<int>(shot.begin(), shot.end()))), line);
    }
};

QTEST_GUILESS_MAIN(TestStitchPlan)
#include "tst_stitchplan.moc"
