// Making a panorama with stand-ins for Hugin's tools: small scripts in a temporary folder. A
// step that fails is said with its name, status and last words, the project kept; Cancel ends
// the child processes at once and leaves nothing half-written; missing tools name the Debian
// packages; fewer than two positions are refused; a whole run puts both files in place.

#include "stitch/ChildSteps.h"
#include "stitch/ExrValues.h"
#include "stitch/HdrTone.h"
#include "stitch/ToneLevels.h"
#include "stitch/HuginProject.h"
#include "stitch/PanoramaMaker.h"
#include "stitch/PanoramaPlan.h"
#include "stitch/SphereCoverage.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <ImathBox.h>
#include <ImfArray.h>
#include <ImfRgbaFile.h>

#include <cmath>
#include <csignal>
#include <limits>
#include <sys/types.h>

using namespace quorbel;
using stitch::PanoramaMaker;
using stitch::PanoramaResult;

Q_DECLARE_METATYPE(PanoramaResult::Outcome)

namespace {

// A half-float RGBA image of `values` (one pixel each, in a row), its data window starting at
// (3, 5) inside a larger display window, as the remapper crops its layers.
void writeExr(const QString& path, const std::vector<float>& values)
{
    const int width = std::max<int>(1, int(values.size()));
    Imf::Header header(Imath::Box2i({0, 0}, {31, 15}), Imath::Box2i({3, 5}, {3 + width - 1, 5}));
    Imf::RgbaOutputFile out(QFile::encodeName(path).constData(), header, Imf::WRITE_RGBA);
    std::vector<Imf::Rgba> row(std::size_t(width), Imf::Rgba(0.5f, 0.5f, 0.5f, 1.0f));
    for (std::size_t i = 0; i < values.size(); ++i)
        row[i] = Imf::Rgba(values[i], 1.0f, values[i], 1.0f);
    out.setFrameBuffer(row.data() - 3 - 5 * width, 1, std::size_t(width));
    out.writePixels(1);
}

// The red channel of each pixel of such an image, and its data window's origin.
std::vector<float> readRed(const QString& path, Imath::V2i& origin)
{
    Imf::RgbaInputFile in(QFile::encodeName(path).constData());
    const Imath::Box2i window = in.dataWindow();
    origin = window.min;
    const int width = window.max.x - window.min.x + 1;
    std::vector<Imf::Rgba> row(static_cast<std::size_t>(width));
    in.setFrameBuffer(row.data() - window.min.x - window.min.y * width, 1, std::size_t(width));
    in.readPixels(window.min.y, window.max.y);
    std::vector<float> red;
    for (const Imf::Rgba& p : row)
        red.push_back(float(p.r));
    return red;
}

// Writes the file named after -o: a copy of the project it was given, a small OpenEXR image
// (layer.exr beside the tool), or a few bytes.
constexpr char kFakeTool[] = R"(#!/bin/sh
out=""; prev=""; last=""
for a in "$@"; do
  [ "$prev" = "-o" ] && out="$a"
  case "$a" in --output=*) out="${a#--output=}";; esac
  prev="$a"; last="$a"
done
case "$out:$last" in
  *.pto:*.pto) cp "$last" "$out" ;;
  *.exr:*) cp "$(dirname "$0")/layer.exr" "$out" ;;
  ?*) printf 'layer' > "$out" ;;
esac
)";

void writeScript(const QString& path, const QByteArray& text)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(text);
    f.close();
    QVERIFY(f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

shoot::Panorama smallRing(const QDir& folder, const std::vector<int>& positions, int imageCount = 6, QSize size = {48, 32})
{
    shoot::Panorama p;
    p.id = 1;
    p.imageCount = imageCount;
    p.focalMm = 12;
    int n = 1;
    for (int position : positions) {
        shoot::PositionSet set;
        set.position = position;
        for (double t : {1.0 / 240, 1.0 / 60, 1.0 / 15}) {
            shoot::Picture pic;
            pic.fileName = QStringLiteral("IMG_%1.JPG").arg(n++, 4, 10, QLatin1Char('0'));
            pic.exposureSeconds = t;
            pic.fNumber = 8;
            pic.iso = 100;
            QImage image(size, QImage::Format_RGB32);
            image.fill(Qt::darkCyan);
            image.save(folder.filePath(pic.fileName), "JPEG");
            set.pictures.push_back(pic);
        }
        p.sets.push_back(set);
    }
    return p;
}

struct Run {
    QStringList log;
    std::optional<PanoramaResult> result;
    QStringList steps;
};

void follow(PanoramaMaker& maker, Run& run)
{
    QObject::connect(&maker, &PanoramaMaker::logLine, &maker, [&run](const QString& l) { run.log << l; });
    QObject::connect(&maker, &PanoramaMaker::progress, &maker, [&run](const QString& s, int) { run.steps << s; });
    QObject::connect(&maker, &PanoramaMaker::finished, &maker, [&run](const PanoramaResult& r) { run.result = r; });
}

// What the run left in the working folder besides the pictures.
QStringList leftBehind(const QDir& folder)
{
    QStringList names = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    names.removeIf([](const QString& n) { return n.endsWith(QLatin1String(".JPG")); });
    return names;
}

}  // namespace

class TestStitch : public QObject {
    Q_OBJECT

    QTemporaryDir tools_;
    QTemporaryDir responses_;

    void fakeTools()
    {
        for (const QString& tool : PanoramaMaker::tools())
            writeScript(QDir(tools_.path()).filePath(tool), kFakeTool);
        writeExr(QDir(tools_.path()).filePath(QStringLiteral("layer.exr")), {0.25f});
    }

private slots:
    // A camera response measured here is kept in a folder of the test's own.
    void initTestCase() { qputenv("QUORBEL_RESPONSE_DIR", QFile::encodeName(responses_.path())); }
    void init() { fakeTools(); }

    // Tools run side by side share the cores: each gets its share as its thread count, unless
    // the user set one (then they wait for work without spinning, unless the user says how they
    // wait); a tool run alone keeps the environment as it is.
    void toolsSideBySideShareTheCores_data()
    {
        QTest::addColumn<QByteArray>("threads");   // the user's OMP_NUM_THREADS; empty: unset
        QTest::addColumn<QByteArray>("policy");    // the user's OMP_WAIT_POLICY; empty: unset
        QTest::addColumn<int>("commands");
        QTest::addColumn<int>("atOnce");
        QTest::addColumn<QString>("seen");         // what each tool sees: threads, then the policy
        const QString share = QString::number(std::max(1, QThread::idealThreadCount() / 2));
        const QString quarter = QString::number(std::max(1, QThread::idealThreadCount() / 4));
        QTest::newRow("two at once") << QByteArray() << QByteArray() << 2 << 4 << share + " ";
        QTest::newRow("four of six at once") << QByteArray() << QByteArray() << 6 << 4 << quarter + " ";
        QTest::newRow("alone") << QByteArray() << QByteArray() << 1 << 4 << QString(" ");
        QTest::newRow("one at a time") << QByteArray() << QByteArray() << 3 << 1 << QString(" ");
        QTest::newRow("the user's policy") << QByteArray() << QByteArray("ACTIVE") << 2 << 2 << share + " ACTIVE";
        QTest::newRow("the user's threads") << QByteArray("8") << QByteArray() << 2 << 2 << QString("8 PASSIVE");
        QTest::newRow("the user's both") << QByteArray("8") << QByteArray("ACTIVE") << 2 << 2 << QString("8 ACTIVE");
    }
    void toolsSideBySideShareTheCores()
    {
        QFETCH(QByteArray, threads);
        QFETCH(QByteArray, policy);
        QFETCH(int, commands);
        QFETCH(int, atOnce);
        QFETCH(QString, seen);
        QTemporaryDir dir;
        const QString tool = QDir(dir.path()).filePath(QStringLiteral("tool"));
        writeScript(tool, "#!/bin/sh\nprintf '%s %s' \"$OMP_NUM_THREADS\" \"$OMP_WAIT_POLICY\" > \"$1\"\n");
        const QByteArray threadsBefore = qgetenv("OMP_NUM_THREADS"), policyBefore = qgetenv("OMP_WAIT_POLICY");
        const auto set = [](const char* name, const QByteArray& value) {
            if (value.isNull())
                qunsetenv(name);
            else
                qputenv(name, value);
        };
        set("OMP_NUM_THREADS", threads.isEmpty() ? QByteArray() : threads);
        set("OMP_WAIT_POLICY", policy.isEmpty() ? QByteArray() : policy);
        std::vector<stitch::Command> run;
        for (int k = 0; k < commands; ++k)
            run.push_back({tool, {QString::number(k)}});
        std::atomic<bool> cancel{false};
        stitch::ChildSteps steps(dir.path(), cancel);
        const bool failed = steps.run(run, atOnce).has_value();
        set("OMP_NUM_THREADS", threadsBefore);
        set("OMP_WAIT_POLICY", policyBefore);
        QVERIFY(!failed);
        for (int k = 0; k < commands; ++k) {
            QFile f(QDir(dir.path()).filePath(QString::number(k)));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(QString::fromUtf8(f.readAll()), seen);
        }
    }

    // A step that fails: its name, the tool's exit status and its last lines; the project is
    // kept for Hugin; nothing else is left.
    void failedStepSaysWhy_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::addColumn<QString>("step");
        QTest::newRow("control points") << QStringLiteral("cpfind") << QStringLiteral("finding control points");
        QTest::newRow("remapping") << QStringLiteral("nona") << QStringLiteral("remapping");
        QTest::newRow("blend") << QStringLiteral("enblend") << QStringLiteral("blending");
    }
    void failedStepSaysWhy()
    {
        QFETCH(QString, tool);
        QFETCH(QString, step);
        writeScript(QDir(tools_.path()).filePath(tool),
                    "#!/bin/sh\necho 'reading the project'\necho 'first of many words'\necho 'one' >&2\necho 'two'\n"
                    "echo 'three'\necho 'out of memory in image 1' >&2\nexit 3\n");
        QTemporaryDir dir;
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {0, 1, 2, 3, 4, 5}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 20000);
        QCOMPARE(run.result->outcome, PanoramaResult::Outcome::Failed);
        const QString said = run.log.join(QLatin1Char('\n'));
        QVERIFY2(said.contains(QStringLiteral("Panorama failed while %1: %2 exit status 3: one / two / three / out of memory in image 1")
                                   .arg(step, tool)),
                 qPrintable(said));
        QVERIFY(!said.contains(QStringLiteral("first of many words")));
        QVERIFY2(said.contains(QStringLiteral("The project IMG_0001-IMG_0018.pto is kept")), qPrintable(said));
        QCOMPARE(leftBehind(QDir(dir.path())), QStringList{QStringLiteral("IMG_0001-IMG_0018.pto")});
    }

    // Cancel ends the tool and what it started at once, wherever the run is; neither result
    // appears, the working folder inside goes, the project stays.
    void cancelEndsEveryChild_data()
    {
        QTest::addColumn<QString>("tool");
        QTest::newRow("finding control points") << QStringLiteral("cpfind");
        QTest::newRow("remapping") << QStringLiteral("nona");
        QTest::newRow("blending, output half written") << QStringLiteral("enblend");
    }
    void cancelEndsEveryChild()
    {
        QFETCH(QString, tool);
        const QString pidFile = QDir(tools_.path()).filePath(QStringLiteral("sleeper.pid"));
        QFile::remove(pidFile);
        writeScript(QDir(tools_.path()).filePath(tool),
                    QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do [ \"$p\" = \"-o\" ] && printf half > \"$a\"; p=\"$a\"; done\n"
                                   "sleep 60 &\necho $! > '%1'\nwait\n")
                        .arg(pidFile)
                        .toUtf8());
        QTemporaryDir dir;
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {0, 1, 2}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(pidFile) && QFile(pidFile).size() > 0, 20000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t sleeper = f.readAll().trimmed().toInt();
        QVERIFY(sleeper > 0);

        maker.cancel();
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 3000);
        QCOMPARE(run.result->outcome, PanoramaResult::Outcome::Cancelled);
        QTRY_VERIFY_WITH_TIMEOUT(::kill(sleeper, 0) != 0, 3000);   // what the tool started is gone too
        QCOMPARE(leftBehind(QDir(dir.path())), QStringList{QStringLiteral("IMG_0001-IMG_0009.pto")});
        QVERIFY(run.log.join(QLatin1Char('\n')).contains(QStringLiteral("Panorama cancelled")));
    }

    // Missing tools: one line naming the Debian packages that hold them.
    void missingToolsNameThePackages_data()
    {
        QTest::addColumn<QStringList>("removed");
        QTest::addColumn<QString>("line");
        QTest::newRow("all") << PanoramaMaker::tools()
                             << QStringLiteral("install the Debian packages hugin-tools, enblend "
                                               "(sudo apt install hugin-tools enblend)");
        QTest::newRow("enblend") << QStringList{QStringLiteral("enblend")}
                                 << QStringLiteral("enblend is missing: install the Debian package enblend "
                                                   "(sudo apt install enblend)");
    }
    void missingToolsNameThePackages()
    {
        QFETCH(QStringList, removed);
        QFETCH(QString, line);
        for (const QString& tool : removed)
            QFile::remove(QDir(tools_.path()).filePath(tool));
        QTemporaryDir dir;
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {0, 1}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 5000);
        QCOMPARE(run.result->outcome, PanoramaResult::Outcome::Failed);
        QCOMPARE(run.log.size(), 2);   // the positions not shot, then the tools
        QVERIFY2(run.log.last().startsWith(QStringLiteral("Make Panorama needs Hugin's tools")) && run.log.last().endsWith(line),
                 qPrintable(run.log.last()));
        QVERIFY(leftBehind(QDir(dir.path())).isEmpty());
    }

    // Fewer than two positions shot: refused with the reason; nothing written.
    void refusesFewerThanTwoPositions()
    {
        QTemporaryDir dir;
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {3}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 5000);
        QCOMPARE(run.result->outcome, PanoramaResult::Outcome::Refused);
        QCOMPARE(run.log, QStringList{QStringLiteral(
                              "Panorama refused: Make Panorama needs at least two positions shot; 1 of 6 is")});
        QVERIFY(leftBehind(QDir(dir.path())).isEmpty());
    }

    // A point pair whose two ends look more than a few degrees apart, with each position where
    // the head put it, is a false match (repeated windows, foliage); so is a point a few pixels
    // off where the rest of its pair puts it. Neither is counted for its pair nor handed to the
    // optimiser, where one such point, squared, outweighs hundreds of good ones. Near matches
    // are kept.
    void pointsTheHeadRulesOutAreDropped()
    {
        // 12 mm on 480 x 320 pictures (0.18 degrees a pixel), positions 60 degrees apart, each to
        // the left of the one before: the column a direction this many degrees left of a
        // picture's centre falls in, on its middle row.
        const double f = 240.0 / std::tan(std::atan(11.1 / 12.0));
        const auto column = [f](double degrees) { return 240.0 - f * std::tan(qDegreesToRadians(degrees)); };
        const auto point = [](int a, int b, double x1, double x2) {
            return QStringLiteral("c n%1 N%2 x%3 y160 X%4 Y160 t0\n").arg(a).arg(b).arg(x1, 0, 'f', 3).arg(x2, 0, 'f', 3);
        };
        QString points;
        for (double yaw : {25.0, 35.0})  // between positions 0 and 1, 60 degrees apart
            points += point(0, 1, column(yaw), column(yaw - 60));
        for (double off : {12.0, 20.0, 40.0, 60.0})  // the same corners matched to the wrong place
            points += point(0, 1, column(30), column(30 - 60 + off));
        // Positions 1 and 2 as a head a little off would give them: all 1.5 degrees apart, which
        // is kept; one point 2 degrees (11 pixels) off the rest, which is not.
        for (double yaw : {22.0, 26.0, 30.0, 34.0})
            points += point(1, 2, column(yaw), column(yaw - 60 + 1.5));
        points += point(1, 2, column(38), column(38 - 60 + 3.5));
        // The cleaner adds these points to what it was given; the optimiser keeps a copy of its input.
        writeScript(QDir(tools_.path()).filePath(QStringLiteral("cpclean")),
                    QStringLiteral("#!/bin/sh\nfor a in \"$@\"; do [ \"$p\" = \"-o\" ] && o=\"$a\"; p=\"$a\"; done\n"
                                   "cp \"$p\" \"$o\"\ncat >> \"$o\" <<'EOF'\n%1EOF\n").arg(points).toUtf8());
        writeScript(QDir(tools_.path()).filePath(QStringLiteral("autooptimiser")),
                    QByteArray("#!/bin/sh\nfor a in \"$@\"; do [ \"$p\" = \"-o\" ] && o=\"$a\"; p=\"$a\"; done\n"
                               "cp \"$p\" \"$o\"\ncp \"$p\" \"$0.input\"\n"));
        QTemporaryDir dir;
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {0, 1, 2}, 6, {480, 320}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 20000);
        const QString said = run.log.join(QLatin1Char('\n'));
        QVERIFY2(said.contains(QStringLiteral("Positions 1 and 2: 2 control points found; their known positions stand for them")),
                 qPrintable(said));
        QVERIFY2(!said.contains(QStringLiteral("Positions 2 and 3:")), qPrintable(said));

        QFile optimised(QDir(tools_.path()).filePath(QStringLiteral("autooptimiser.input")));
        QVERIFY(optimised.open(QIODevice::ReadOnly));
        const QByteArray project = optimised.readAll();
        // Images are numbered by picture there: each position's middle exposure is 1, 4 and 7.
        QStringList kept;
        for (const shoot::ControlPoint& p : shoot::readControlPoints(project))
            kept << QStringLiteral("%1-%2 %3").arg(p.first).arg(p.second).arg(p.x2, 0, 'f', 1);
        const QString all = kept.join(QLatin1Char(','));
        // Positions 0 and 1 have their two points and the known positions' points beside them.
        for (double yaw : {25.0, 35.0})
            QVERIFY2(kept.contains(QStringLiteral("1-4 %1").arg(column(yaw - 60), 0, 'f', 1)), qPrintable(all));
        for (double off : {12.0, 20.0, 40.0, 60.0})
            QVERIFY2(!kept.contains(QStringLiteral("1-4 %1").arg(column(30 - 60 + off), 0, 'f', 1)), qPrintable(all));
        QCOMPARE(kept.filter(QRegularExpression(QStringLiteral("^4-7 "))).size(), 4);
        QVERIFY2(!kept.contains(QStringLiteral("4-7 %1").arg(column(38 - 60 + 3.5), 0, 'f', 1)), qPrintable(all));
    }

    // No light is negative: what the remapper and the blender leave below 0, NaN or infinite is
    // set to 0 (an infinity to half float's largest), the rest and the file's windows kept.
    void falseValuesAreClamped_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<float>("kept");
        QTest::addColumn<qint64>("falseValues");  // among red, green and blue: green is 1 throughout
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("light") << 3.5f << 3.5f << qint64(0);
        QTest::newRow("black") << 0.0f << 0.0f << qint64(0);
        QTest::newRow("the sun's ringing") << -0.5f << 0.0f << qint64(2);
        QTest::newRow("a hair below zero") << -0.0001f << 0.0f << qint64(2);
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f << qint64(2);
        QTest::newRow("infinite") << inf << 65504.0f << qint64(2);
        QTest::newRow("minus infinity") << -inf << 0.0f << qint64(2);
    }
    void falseValuesAreClamped()
    {
        QFETCH(float, value);
        QFETCH(float, kept);
        QFETCH(qint64, falseValues);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("hdr_0000.exr"));
        writeExr(path, {1.0f, value, 2.0f});
        QFile before(path);
        QVERIFY(before.open(QIODevice::ReadOnly));
        const QByteArray bytes = before.readAll();
        before.close();

        stitch::FalseValues found;
        QString error;
        QVERIFY2(stitch::clampFalseValues(path, found, error), qPrintable(error));
        QCOMPARE(found.total(), falseValues);
        Imath::V2i origin;
        const std::vector<float> red = readRed(path, origin);
        QCOMPARE(red, (std::vector<float>{1.0f, kept, 2.0f}));
        QCOMPARE(origin, Imath::V2i(3, 5));
        QVERIFY(stitch::countFalseValues(path, found, error));
        QCOMPARE(found.total(), qint64(0));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        if (falseValues == 0)
            QVERIFY2(after.readAll() == bytes, "a true image is left as it was");
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("hdr_0000.exr")});
    }

    // The cubic kernel's undershoot beside a bright edge, which the remapper writes as 0 or below,
    // takes the smooth remapping's light there: no black ring round the sun, no dark edge lost.
    // Light is kept; a true black is black in both.
    void ringingTakesTheSmoothLayersLight_data()
    {
        QTest::addColumn<float>("cubic");
        QTest::addColumn<float>("smooth");
        QTest::addColumn<float>("kept");
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("light") << 3.5f << 2.0f << 3.5f;
        QTest::newRow("undershoot written as 0") << 0.0f << 0.625f << 0.625f;
        QTest::newRow("undershoot below 0") << -0.5f << 0.625f << 0.625f;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.625f << 0.625f;
        QTest::newRow("true black") << 0.0f << 0.0f << 0.0f;
        QTest::newRow("smooth one false too") << -0.5f << -0.25f << 0.0f;
        QTest::newRow("infinite") << inf << 0.625f << 65504.0f;
    }
    void ringingTakesTheSmoothLayersLight()
    {
        QFETCH(float, cubic);
        QFETCH(float, smooth);
        QFETCH(float, kept);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("hdr_0000.exr"));
        const QString smoothPath = QDir(dir.path()).filePath(QStringLiteral("smooth_0000.exr"));
        writeExr(path, {1.0f, cubic, 2.0f});
        writeExr(smoothPath, {0.875f, smooth, 1.75f});
        stitch::FalseValues found;
        qint64 mended = 0;
        QString error;
        QVERIFY2(stitch::mendFromSmoothLayer(path, smoothPath, found, mended, error), qPrintable(error));
        Imath::V2i origin;
        QCOMPARE(readRed(path, origin), (std::vector<float>{1.0f, kept, 2.0f}));
        QCOMPARE(origin, Imath::V2i(3, 5));
        QVERIFY(stitch::countFalseValues(path, found, error));
        QCOMPARE(found.total(), qint64(0));

        // A smooth layer that cannot be read is said, and the layer is left as it was.
        QFile::remove(smoothPath);
        QVERIFY(!stitch::mendFromSmoothLayer(path, smoothPath, found, mended, error));
        QVERIFY(!error.isEmpty());
        QCOMPARE(readRed(path, origin), (std::vector<float>{1.0f, kept, 2.0f}));
    }

    // A blend of layers lies within what they hold. Where the blender's pyramids undershoot (a
    // colour below zero or NaN), the pixel takes the mean light of the layers that hold it, not
    // no light; where they carry one row's sky into the row below as a haze, or an infinity, each
    // colour is held to the least and greatest the layers give there. A pixel that no layer holds
    // keeps its light (set to 0 when false); the windows are kept.
    void blenderRingsAreMendedFromTheLayers_data()
    {
        QTest::addColumn<float>("value");
        QTest::addColumn<bool>("withLayers");
        QTest::addColumn<float>("kept");
        const float inf = std::numeric_limits<float>::infinity();
        QTest::newRow("light the layers give") << 0.5f << true << 0.5f;
        QTest::newRow("haze brighter than every layer") << 3.5f << true << 0.75f;
        QTest::newRow("darker than every layer") << 0.125f << true << 0.25f;
        QTest::newRow("ringing beside the sun") << -0.5f << true << 0.5f;
        QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << true << 0.5f;
        QTest::newRow("minus infinity") << -inf << true << 0.5f;
        QTest::newRow("infinite") << inf << true << 0.75f;
        QTest::newRow("held by no layer") << -0.5f << false << 0.0f;
        QTest::newRow("light held by no layer") << 3.5f << false << 3.5f;
    }
    void blenderRingsAreMendedFromTheLayers()
    {
        QFETCH(float, value);
        QFETCH(bool, withLayers);
        QFETCH(float, kept);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("pano_hdr.exr"));
        writeExr(path, {1.0f, value, 2.0f});
        QStringList layers;
        if (withLayers) {
            layers << QDir(dir.path()).filePath(QStringLiteral("hdr_0000.exr")) << QDir(dir.path()).filePath(QStringLiteral("hdr_0001.exr"));
            writeExr(layers[0], {0.875f, 0.25f, 1.5f});
            // A layer that rings there too gives nothing.
            writeExr(layers[1], {0.75f, 0.75f, -1.0f});
        }
        stitch::FalseValues found;
        qint64 mended = 0;
        QString error;
        QVERIFY2(stitch::mendFromLayers(path, layers, found, mended, error, nullptr), qPrintable(error));
        Imath::V2i origin;
        // Beside it, 1.0 is held to the layers' 0.75 to 0.875, and 2.0 to the one whole layer's 1.5.
        QCOMPARE(readRed(path, origin), withLayers ? (std::vector<float>{0.875f, kept, 1.5f}) : (std::vector<float>{1.0f, kept, 2.0f}));
        QCOMPARE(mended, qint64(withLayers ? (kept == value ? 2 : 3) : 0));
        QCOMPARE(origin, Imath::V2i(3, 5));
    }

    // A file that is not an image is said, and left as it was.
    void falseValuesOfABrokenFile()
    {
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("hdr_0000.exr"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("layer");
        f.close();
        stitch::FalseValues found;
        QString error;
        QVERIFY(!stitch::clampFalseValues(path, found, error));
        QVERIFY(!error.isEmpty());
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("layer"));
    }

    // A whole run: steps in order with their counts (the finder's of the four pictures and the two
    // pairs of them that overlap), positions missing said, pairs without points said, both files
    // put in place under names not yet taken, the log naming them.
    void wholeRunPutsBothFilesInPlace()
    {
        QTemporaryDir dir;
        QFile taken(QDir(dir.path()).filePath(QStringLiteral("IMG_0001-IMG_0012.jpg")));
        QVERIFY(taken.open(QIODevice::WriteOnly));
        taken.close();
        // The remapper says each layer it saves.
        writeScript(QDir(tools_.path()).filePath(QStringLiteral("nona")),
                    "#!/bin/sh\nfor a in \"$@\"; do [ \"$p\" = \"-o\" ] && o=\"$a\"; p=\"$a\"; done\n"
                    "for i in 0 1 2 3 4 5 6 7 8 9 10 11; do echo \"saving ${o}000$i\"; done\n");
        PanoramaMaker maker;
        maker.toolDir = tools_.path();
        Run run;
        follow(maker, run);
        QVERIFY(maker.start(smallRing(QDir(dir.path()), {0, 1, 2, 4}), dir.path()));
        QTRY_VERIFY_WITH_TIMEOUT(run.result.has_value(), 20000);
        const QString said = run.log.join(QLatin1Char('\n'));
        QVERIFY2(run.result->outcome == PanoramaResult::Outcome::Made, qPrintable(said));
        QVERIFY(said.contains(QStringLiteral("Positions 4, 6 of 6 not shot: the panorama is made from the 4 there are")));
        QVERIFY(said.contains(QStringLiteral("Positions 1 and 2: 0 control points found; their known positions stand for them")));
        QVERIFY2(run.log.last().contains(QStringLiteral(": IMG_0001-IMG_0012-2_hdr.exr and IMG_0001-IMG_0012-2.jpg")),
                 qPrintable(run.log.last()));
        QStringList expected{QStringLiteral("IMG_0001-IMG_0012-2.jpg"), QStringLiteral("IMG_0001-IMG_0012-2.pto"),
                             QStringLiteral("IMG_0001-IMG_0012-2_hdr.exr"), QStringLiteral("IMG_0001-IMG_0012.jpg")};
        QCOMPARE(leftBehind(QDir(dir.path())), expected);
        for (const QString& step : {QStringLiteral("Remapping the overlaps 2/2"), QStringLiteral("Finding control points 0/2"),
                                    QStringLiteral("Remapping 8/8"),
                                    QStringLiteral("Merging stacks 4/4"), QStringLiteral("Blending 0/4"),
                                    QStringLiteral("Making the JPEG 10/10")})
            QVERIFY2(run.steps.contains(step), qPrintable(run.steps.join(QLatin1Char(','))));
    }

    // The JPEG's levels: a dull picture's brightest values are stretched to near white (a
    // dark one's at most four times) and its middle brought near the middle of the range; what
    // no picture covers stays black; a picture whose whites reach white keeps them. Written back
    // whole; a file that is no JPEG is said and left as it is.
    void jpegLevelsAsAPhotograph_data()
    {
        QTest::addColumn<int>("low");        // a ramp of grey from this value
        QTest::addColumn<int>("high");       // to this
        QTest::addColumn<double>("stretch");
        QTest::newRow("dull: whites grey, middle low") << 10 << 150 << 250.0 / 149;
        QTest::newRow("whites already white") << 40 << 255 << 1.0;
        QTest::newRow("dark: stretched at most four times") << 2 << 40 << stitch::kToneMostStretch;
    }
    void jpegLevelsAsAPhotograph()
    {
        QFETCH(int, low);
        QFETCH(int, high);
        QFETCH(double, stretch);
        QImage image(256, 100, QImage::Format_RGB888);
        image.fill(Qt::black);   // the top fifth: no picture covers it
        for (int y = 20; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const int v = low + (high - low) * x / (image.width() - 1);
                image.setPixel(x, y, qRgb(v, v, v));
            }
        const stitch::ToneLevels levels = stitch::measureToneLevels(image);
        QVERIFY2(std::abs(levels.stretch - stretch) < 0.03, qPrintable(QString::number(levels.stretch)));
        stitch::applyToneLevels(image, levels);
        QCOMPARE(qGray(image.pixel(128, 10)), 0);
        const int middle = qGray(image.pixel(128, 60));
        QVERIFY2(middle >= 105 && middle <= 135, qPrintable(QString::number(middle)));
        QVERIFY(qGray(image.pixel(0, 60)) > 0);
    }

    // The JPEG is the HDR panorama tone-mapped: twenty stops of light from left to right over a
    // band of the canvas, and a sun. Every covered pixel shows (none black), brighter light is
    // never darker, the sun is white, the middle sits near the middle, and what no layer covers
    // stays black. An EXR that cannot be read is said, and no JPEG is left.
    void jpegToneMappedFromTheHdr()
    {
        QTemporaryDir dir;
        const QString exr = QDir(dir.path()).filePath(QStringLiteral("pano_hdr.exr"));
        const QString jpeg = QDir(dir.path()).filePath(QStringLiteral("pano.jpg"));
        constexpr int width = 200, top = 20, bottom = 39;
        {
            Imf::Header header(Imath::Box2i({0, 0}, {width - 1, 59}), Imath::Box2i({0, top}, {width - 1, bottom}));
            Imf::RgbaOutputFile out(QFile::encodeName(exr).constData(), header, Imf::WRITE_RGBA);
            std::vector<Imf::Rgba> rows(std::size_t(width) * (bottom - top + 1));
            for (int y = top; y <= bottom; ++y)
                for (int x = 0; x < width; ++x) {
                    const float light = std::exp2(-10.0f + 20.0f * float(x) / (width - 1));
                    rows[std::size_t(y - top) * width + std::size_t(x)] = Imf::Rgba(light, light, 0.8f * light, 1.0f);
                }
            for (int y = 24; y < 32; ++y)   // the sun, on one of the JPEG's blocks
                for (int x = 144; x < 152; ++x)
                    rows[std::size_t(y - top) * width + std::size_t(x)] = Imf::Rgba(60000.0f, 60000.0f, 60000.0f, 1.0f);
            out.setFrameBuffer(rows.data() - std::size_t(top) * width, 1, std::size_t(width));
            out.writePixels(bottom - top + 1);
        }
        QString error;
        QVERIFY2(stitch::toneMapToJpeg(exr, jpeg, error), qPrintable(error));
        const QImage picture = QImage(jpeg).convertToFormat(QImage::Format_RGB888);
        QCOMPARE(picture.size(), QSize(width, 60));
        QCOMPARE(qGray(picture.pixel(100, 10)), 0);
        QCOMPARE(qGray(picture.pixel(100, 50)), 0);
        std::vector<int> ramp;
        for (int x = 0; x < width; ++x)
            ramp.push_back(qGray(picture.pixel(x, 36)));
        QVERIFY2(ramp.front() > 0, qPrintable(QString::number(ramp.front())));
        for (int x = 4; x < width; ++x)
            QVERIFY2(ramp[std::size_t(x)] + 3 >= ramp[std::size_t(x - 4)], qPrintable(QStringLiteral("at %1").arg(x)));
        QVERIFY2(ramp.back() >= 240, qPrintable(QString::number(ramp.back())));
        QVERIFY(qGray(picture.pixel(148, 28)) >= 250);
        const int middle = ramp[width / 2];
        QVERIFY2(middle >= 95 && middle <= 160, qPrintable(QString::number(middle)));

        QFile odd(QDir(dir.path()).filePath(QStringLiteral("odd_hdr.exr")));
        QVERIFY(odd.open(QIODevice::WriteOnly));
        odd.write("layer");
        odd.close();
        const QString oddJpeg = QDir(dir.path()).filePath(QStringLiteral("odd.jpg"));
        QVERIFY(!stitch::toneMapToJpeg(odd.fileName(), oddJpeg, error));
        QVERIFY2(error.contains(QStringLiteral("odd_hdr.exr cannot be read")), qPrintable(error));
        QVERIFY(!QFileInfo::exists(oddJpeg));
    }

    // The share of the sphere a panorama leaves empty, each row by the solid angle it stands for:
    // a cap above a pitch is 1 - sin(pitch) of the half sphere; no coverage or no light is empty.
    // The layers are blended row by row: a ring is one row, from the centre round to the right by
    // its yaws; a sphere's level row comes first, then the rows by their distance from the horizon
    // (the upper first), then the zenith and the nadir, each row by the yaws it was planned at (a
    // measured aim a little off its row stays in it).
    void blendRowsByPlan()
    {
        shoot::ProjectLayout ring;
        ring.imageCount = 4;
        for (int position : {0, 1, 2, 3})
            ring.stacks.push_back(shoot::ProjectStack{position, 0, 1, 0, std::nullopt, std::nullopt});
        QCOMPARE(stitch::blendRows(ring), (std::vector<std::vector<int>>{{0, 3, 2, 1}}));

        shoot::ProjectLayout sphere;
        sphere.imageCount = 3;
        sphere.wholeSphere = true;
        const std::vector<head::Aim> aims{{0, 0}, {240, 0}, {120, 0}, {0, 45}, {180, 45}, {90, -45}, {270, -45}, {0, 90}, {0, -90}};
        for (std::size_t k = 0; k < aims.size(); ++k)
            sphere.stacks.push_back(shoot::ProjectStack{int(k), 0, 1, 0, aims[k], head::Aim{aims[k].yawDegrees - 0.3, aims[k].pitchDegrees - 0.4}});
        QCOMPARE(stitch::blendRows(sphere), (std::vector<std::vector<int>>{{0, 2, 1}, {3, 4}, {5, 6}, {7}, {8}}));
    }

    // As many rows blended at once as fit in half the memory, one at least and four at most; two
    // where the memory is not known.
    void rowBlendsFitTheMemory_data()
    {
        QTest::addColumn<qint64>("canvasPixels");
        QTest::addColumn<qint64>("memoryBytes");
        QTest::addColumn<int>("atOnce");
        constexpr qint64 GiB = qint64(1) << 30;
        QTest::newRow("0.3 of Large, 24 GiB") << qint64(4698) * 2349 << 24 * GiB << 4;
        QTest::newRow("a full-size sphere, 24 GiB") << qint64(20000) * 10000 << 24 * GiB << 2;
        QTest::newRow("a full-size sphere, 64 GiB") << qint64(20000) * 10000 << 64 * GiB << 4;
        QTest::newRow("a 10000-wide sphere, 24 GiB") << qint64(10000) * 5000 << 24 * GiB << 4;
        QTest::newRow("a 12000-wide sphere, 16 GiB") << qint64(12000) * 6000 << 16 * GiB << 3;
        QTest::newRow("more than half the memory each") << qint64(20000) * 10000 << 8 * GiB << 1;
        QTest::newRow("memory not known") << qint64(4698) * 2349 << qint64(0) << 2;
    }
    void rowBlendsFitTheMemory()
    {
        QFETCH(qint64, canvasPixels);
        QFETCH(qint64, memoryBytes);
        QFETCH(int, atOnce);
        QCOMPARE(stitch::rowBlendsAtOnce(canvasPixels, memoryBytes), atOnce);
    }

    void emptyShareIsOfTheSphere_data()
    {
        QTest::addColumn<double>("capPitch");   // rows above it are empty
        QTest::addColumn<bool>("transparent");  // empty by alpha 0, or by no light
        QTest::newRow("whole") << 90.0 << true;
        QTest::newRow("the nadir's cap, by alpha") << 60.0 << true;
        QTest::newRow("a cap down to the horizon, no light") << 0.0 << false;
    }
    void emptyShareIsOfTheSphere()
    {
        QFETCH(double, capPitch);
        QFETCH(bool, transparent);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("sphere.exr"));
        constexpr int width = 720, height = 360;
        {
            Imf::RgbaOutputFile out(QFile::encodeName(path).constData(), width, height, Imf::WRITE_RGBA);
            std::vector<Imf::Rgba> pixels(std::size_t(width) * height, Imf::Rgba(2.0f, 3.0f, 4.0f, 1.0f));
            for (int y = 0; y < height; ++y)
                if (90.0 - (y + 0.5) * 180.0 / height > capPitch)
                    for (int x = 0; x < width; ++x)
                        pixels[std::size_t(y) * width + x] = transparent ? Imf::Rgba(2.0f, 3.0f, 4.0f, 0.0f) : Imf::Rgba(0.0f, 0.0f, 0.0f, 1.0f);
            out.setFrameBuffer(pixels.data(), 1, width);
            out.writePixels(height);
        }
        double share = -1;
        QString error;
        QVERIFY2(stitch::emptyShareOfSphere(path, share, error), qPrintable(error));
        const double expected = (1.0 - std::sin(capPitch * M_PI / 180.0)) / 2.0;
        QVERIFY2(std::abs(share - expected) < 0.002, qPrintable(QStringLiteral("%1, not %2").arg(share).arg(expected)));
        QVERIFY(!stitch::emptyShareOfSphere(QDir(dir.path()).filePath(QStringLiteral("none.exr")), share, error));
        QVERIFY(!error.isEmpty());
    }

    // What a sphere's panorama says of its empty share, by the positions not shot.
    void emptySphereLineNamesTheMissing_data()
    {
        QTest::addColumn<double>("share");
        QTest::addColumn<QString>("missing");
        QTest::addColumn<QString>("line");
        QTest::newRow("whole") << 0.0008 << QString() << QString();
        QTest::newRow("one missing") << 0.067 << QStringLiteral("6")
                                     << QStringLiteral("The panorama leaves 6.7% of the sphere empty, where position 6 was not shot");
        QTest::newRow("two missing") << 0.2 << QStringLiteral("5, 6")
                                     << QStringLiteral("The panorama leaves 20.0% of the sphere empty, where positions 5, 6 were not shot");
        QTest::newRow("a gap, all shot") << 0.004 << QString()
                                         << QStringLiteral("The panorama leaves 0.40% of the sphere empty, where no picture reaches or no frame records light");
    }
    void emptySphereLineNamesTheMissing()
    {
        QFETCH(double, share);
        QFETCH(QString, missing);
        QFETCH(QString, line);
        QCOMPARE(stitch::emptySphereLine(share, missing), line);
    }
};

QTEST_GUILESS_MAIN(TestStitch)
#include "tst_stitch.moc"
