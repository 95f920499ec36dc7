// The Hugin project Quorbel writes for a ring: Hugin's own checker accepts it, stacks share one
// position, yaw, field of view and exposure values come from what the shoot knows, names that a
// project line cannot hold are left out, and no file is ever written over.

#include "ring/LensMaths.h"
#include "stitch/HuginProject.h"
#include "stitch/PointFilters.h"

#include <QDir>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace quorbel;
using namespace quorbel::shoot;

namespace {

// A ring of `positions` sets of three frames (1/240, 1/60, 1/15 at f/8, ISO 100), small JPEGs.
Panorama shotRing(const QDir& folder, int imageCount, double focalMm, const std::vector<int>& positions,
              const QStringList& names = {})
{
    Panorama p;
    p.id = 1;
    p.imageCount = imageCount;
    p.focalMm = focalMm;
    int n = 0;
    for (int position : positions) {
        PositionSet set;
        set.position = position;
        set.setId = position + 1;
        for (double t : {1.0 / 240, 1.0 / 60, 1.0 / 15}) {
            Picture pic;
            pic.fileName = n < names.size() ? names[n] : QStringLiteral("IMG_%1.JPG").arg(n + 1, 4, 10, QLatin1Char('0'));
            ++n;
            pic.position = position;
            pic.exposureSeconds = t;
            pic.fNumber = 8;
            pic.iso = 100;
            pic.focalMm = focalMm;
            QImage image(60, 40, QImage::Format_RGB32);
            image.fill(qRgb(40 * position, 90, 200));
            if (!pic.fileName.contains(QLatin1Char('/')))
                image.save(folder.filePath(pic.fileName), "JPEG");
            set.pictures.push_back(pic);
        }
        p.sets.push_back(set);
    }
    return p;
}

// An 8 mm fisheye sphere: four positions round the level ring, the zenith, the nadir; of them,
// `positions` shot, one frame each (1/60 s at f/8), 300 × 200 JPEGs.
std::vector<head::Aim> fisheyeAims()
{
    std::vector<head::Aim> aims;
    for (int k = 0; k < 4; ++k)
        aims.push_back({ring::yawOfPosition(k, 4), 0});
    aims.push_back({0, 90});
    aims.push_back({0, -90});
    return aims;
}

Panorama shotSphere(const QDir& folder, const std::vector<int>& positions)
{
    const std::vector<head::Aim> aims = fisheyeAims();
    Panorama p;
    p.id = 1;
    p.imageCount = static_cast<int>(aims.size());
    p.focalMm = 8;
    p.lensType = ring::LensType::Fisheye;
    p.wholeSphere = true;
    for (int position : positions) {
        PositionSet set;
        set.position = position;
        set.setId = position + 1;
        set.aim = aims[static_cast<std::size_t>(position)];
        Picture pic;
        pic.fileName = QStringLiteral("IMG_%1.JPG").arg(position + 1, 4, 10, QLatin1Char('0'));
        pic.position = position;
        pic.exposureSeconds = 1.0 / 60;
        pic.fNumber = 8;
        pic.iso = 100;
        pic.focalMm = 8;
        QImage image(300, 200, QImage::Format_RGB32);
        image.fill(qRgb(40 * position, 90, 200));
        image.save(folder.filePath(pic.fileName), "JPEG");
        set.pictures.push_back(pic);
        p.sets.push_back(set);
    }
    return p;
}

QStringList imageLines(const QByteArray& text)
{
    QStringList lines;
    for (const QByteArray& l : text.split('\n'))
        if (l.startsWith("i "))
            lines << QString::fromUtf8(l);
    return lines;
}

QString field(const QString& line, const QString& name)
{
    const auto m = QRegularExpression(QStringLiteral("\\s%1(=?[-0-9.]+)").arg(name)).match(line);
    return m.captured(1);
}

// Hugin's own checker: 0 when it reads the project and finds every image connected.
int checkpto(const QString& project, QString* output = nullptr)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral("checkpto"), {project});
    p.waitForFinished(20000);
    if (output)
        *output = QString::fromLocal8Bit(p.readAll());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

}  // namespace

class TestHuginProject : public QObject {
    Q_OBJECT

private slots:
    // Three positions of a six-position ring at 12 mm: every picture, stacks sharing their
    // position, the lens's field of view and the camera's exposure values; Hugin's checker
    // reads it and finds every image connected.
    void writesARingHuginAccepts()
    {
        QTemporaryDir dir;
        const LayoutResult planned = layoutPanorama(shotRing(QDir(dir.path()), 6, 12, {0, 1, 2}), QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        QCOMPARE(planned.layout->name, QStringLiteral("IMG_0001-IMG_0009"));
        QCOMPARE(planned.layout->missingPositions, (std::vector<int>{3, 4, 5}));
        const QByteArray text = keptProjectText(*planned.layout);
        const QStringList images = imageLines(text);
        QCOMPARE(images.size(), 9);

        const double hfov = quorbel::ring::fieldOfViewDegrees(12);
        QCOMPARE(field(images[0], QStringLiteral("v")).toDouble(), std::round(hfov * 1e6) / 1e6);
        for (int i = 0; i < 9; ++i) {
            const int stackFirst = i / 3 * 3;
            const QString yaw = field(images[i], QStringLiteral("y"));
            if (i == stackFirst) {
                QCOMPARE(yaw.toDouble(), -60.0 * (i / 3));   // each position to the left of the one before
                QCOMPARE(field(images[i], QStringLiteral("j")), QStringLiteral("0"));
            } else {
                // The other frames of a stack take their position and their stack from its first.
                QCOMPARE(yaw, QStringLiteral("=%1").arg(stackFirst));
                QCOMPARE(field(images[i], QStringLiteral("p")), QStringLiteral("=%1").arg(stackFirst));
                QCOMPARE(field(images[i], QStringLiteral("r")), QStringLiteral("=%1").arg(stackFirst));
                QCOMPARE(field(images[i], QStringLiteral("j")), QStringLiteral("=%1").arg(stackFirst));
            }
            if (i > 0)
                QCOMPARE(field(images[i], QStringLiteral("v")), QStringLiteral("=0"));
            const double t = std::array{1.0 / 240, 1.0 / 60, 1.0 / 15}[static_cast<std::size_t>(i % 3)];
            QVERIFY(std::abs(field(images[i], QStringLiteral("Eev")).toDouble() - std::log2(64 / t)) < 1e-5);
        }
        QVERIFY(text.contains("p f2 "));
        QVERIFY(text.contains(" v360 "));
        QVERIFY(text.contains("\nc n1 N4 "));   // neighbours' middle exposures share points

        if (QStandardPaths::findExecutable(QStringLiteral("checkpto")).isEmpty())
            QSKIP("Hugin's checkpto is not installed (Debian package hugin-tools)");
        const QString path = QDir(dir.path()).filePath(planned.layout->name + QStringLiteral(".pto"));
        QCOMPARE(writeWholeFile(path, text), QString());
        QString said;
        QCOMPARE(checkpto(path, &said), 0);
        QVERIFY2(said.contains(QStringLiteral("9 images")) && said.contains(QStringLiteral("3 stacks")), qPrintable(said));
    }

    // Stacks are merged before they are resampled: one project per stack in the pictures' own
    // view, unturned, at the panorama's output exposure; then one of the merged stacks, each where
    // the optimiser placed its stack (links followed), linear, at that same exposure.
    void stacksMergedInTheirOwnViewThenPlaced()
    {
        QTemporaryDir dir;
        const LayoutResult planned = layoutPanorama(shotRing(QDir(dir.path()), 6, 12, {0, 1, 2}), QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        const ProjectLayout& layout = *planned.layout;

        ProjectOptions own;
        own.ownGeometryStack = 1;
        own.outputExposure = 9.25;
        const QByteArray stack = projectText(layout, own);
        QVERIFY2(stack.contains(QStringLiteral("\np f0 w60 h40 v%1 k0 E9.25 ").arg(field(imageLines(stack)[0], QStringLiteral("v"))).toUtf8()),
                 stack.constData());
        const QStringList frames = imageLines(stack);
        QCOMPARE(frames.size(), 3);
        QVERIFY(frames[0].contains(QStringLiteral("n\"IMG_0004.JPG\"")) && frames[2].contains(QStringLiteral("n\"IMG_0006.JPG\"")));
        QCOMPARE(field(frames[0], QStringLiteral("y")).toDouble(), 0.0);

        // As the optimiser writes it: the first image owns the lens, each stack's first its place.
        QByteArray placed = keptProjectText(layout);
        placed.replace(" y-60 ", " y-61.5 ").replace(" y-120 ", " y-118.25 ");
        const QByteArray merged = mergedStacksProjectText(layout, placed, {QStringLiteral("m0.exr"), QStringLiteral("m1.exr"), QStringLiteral("m2.exr")});
        const QStringList stacks = imageLines(merged);
        QCOMPARE(stacks.size(), 3);
        const double exposure = readOutputExposure(placed).value_or(-1);
        QVERIFY(exposure > 0);
        for (int s = 0; s < 3; ++s) {
            const double yaw = std::array{0.0, -61.5, -118.25}[static_cast<std::size_t>(s)];
            QCOMPARE(field(stacks[s], QStringLiteral("y")).toDouble(), yaw);
            QCOMPARE(field(stacks[s], QStringLiteral("Eev")).toDouble(), exposure);
            QCOMPARE(field(stacks[s], QStringLiteral("Rt")), QStringLiteral("1"));  // linear: already radiance
            QVERIFY(stacks[s].endsWith(QStringLiteral("n\"m%1.exr\"").arg(s)));
        }
        QVERIFY(merged.contains("\np f2 "));
        QVERIFY(mergedStacksProjectText(layout, placed, {QStringLiteral("m0.exr")}).isEmpty());
        QVERIFY(mergedStacksProjectText(layout, "p f2 w100 h50 v360 E1\n", {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")}).isEmpty());

        if (QStandardPaths::findExecutable(QStringLiteral("checkpto")).isEmpty())
            QSKIP("Hugin's checkpto is not installed (Debian package hugin-tools)");
        const QString path = QDir(dir.path()).filePath(QStringLiteral("stack.pto"));
        QCOMPARE(writeWholeFile(path, stack), QString());
        QString said;
        QCOMPARE(checkpto(path, &said), 0);
        QVERIFY2(said.contains(QStringLiteral("3 images")), qPrintable(said));
    }

    // Each position looks left of the one before; a yaw past 180° is written as its equal within
    // −180..180.
    void yawOfEachPosition_data()
    {
        QTest::addColumn<int>("position");
        QTest::addColumn<int>("count");
        QTest::addColumn<double>("yaw");
        QTest::newRow("first") << 0 << 12 << 0.0;
        QTest::newRow("second of twelve") << 1 << 12 << -30.0;
        QTest::newRow("fourth of twelve") << 3 << 12 << -90.0;
        QTest::newRow("half way") << 6 << 12 << -180.0;
        QTest::newRow("last of twelve") << 11 << 12 << 30.0;
        QTest::newRow("seventh of seven") << 6 << 7 << 360.0 / 7;
    }
    void yawOfEachPosition()
    {
        QFETCH(int, position);
        QFETCH(int, count);
        QFETCH(double, yaw);
        QVERIFY(std::abs(quorbel::ring::signedYaw(quorbel::ring::yawOfPosition(position, count)) - yaw) < 1e-9);
    }

    // Where the head measured itself starts a position in the project instead of where it was sent.
    void measuredAimStartsThePosition()
    {
        QTemporaryDir dir;
        Panorama p = shotRing(QDir(dir.path()), 4, 18, {0, 1});
        p.sets[1].measured = head::Aim{-88.5, 0.75};
        const LayoutResult layout = layoutPanorama(p, QDir(dir.path()));
        QVERIFY2(layout.layout, qPrintable(layout.error));
        const QStringList images = imageLines(keptProjectText(*layout.layout));
        QCOMPARE(images.size(), 6);
        QCOMPARE(field(images[0], QStringLiteral("y")).toDouble(), 0.0);  // as planned: nothing measured
        QCOMPARE(field(images[0], QStringLiteral("p")).toDouble(), 0.0);
        QCOMPARE(field(images[3], QStringLiteral("y")).toDouble(), -88.5);
        QCOMPARE(field(images[3], QStringLiteral("p")).toDouble(), 0.75);
    }

    // A panorama is named after its first and last picture in shooting order, not in ring order:
    // a position shot again later ends the name; pictures of one second go by their names.
    void namedInShootingOrder_data()
    {
        QTest::addColumn<QList<int>>("minutes");   // when each position's set was shot; -1: no time known
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("name");
        QTest::newRow("in ring order") << QList<int>{1, 2, 3} << QStringList{} << "IMG_0001-IMG_0009";
        QTest::newRow("the first position shot again last") << QList<int>{9, 2, 3} << QStringList{}
                                                            << "IMG_0004-IMG_0003";
        QTest::newRow("copies named by the download")
            << QList<int>{5, 1, 3}
            << QStringList{"IMG_0053-2.JPG", "IMG_0054-2.JPG", "IMG_0055-2.JPG", "IMG_0050-2.JPG", "IMG_0051-2.JPG",
                           "IMG_0052-2.JPG", "IMG_0056.JPG", "IMG_0057.JPG", "IMG_0058.JPG"}
            << "IMG_0050-2-IMG_0055-2";
        QTest::newRow("no times: by name") << QList<int>{-1, -1, -1} << QStringList{"IMG_0007.JPG", "IMG_0008.JPG", "IMG_0009.JPG",
                                                                                   "IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG",
                                                                                   "IMG_0004.JPG", "IMG_0005.JPG", "IMG_0006.JPG"}
                                           << "IMG_0001-IMG_0009";
    }
    void namedInShootingOrder()
    {
        QFETCH(QList<int>, minutes);
        QFETCH(QStringList, names);
        QFETCH(QString, name);
        QTemporaryDir dir;
        Panorama shot = shotRing(QDir(dir.path()), 6, 12, {0, 1, 2}, names);
        for (std::size_t s = 0; s < shot.sets.size(); ++s)
            for (Picture& picture : shot.sets[s].pictures)
                if (minutes[qsizetype(s)] >= 0)
                    picture.taken = QDateTime(QDate(2026, 12, 14), QTime(12, minutes[qsizetype(s)]));
        const LayoutResult planned = layoutPanorama(shot, QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        QCOMPARE(planned.layout->name, name);
    }

    // A name a quoted project line cannot hold is left out and said; others, spaces and
    // non-ASCII letters included, are written as they stand and Hugin finds the file.
    void namesAProjectCanHold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("kept");
        QTest::newRow("plain") << QStringLiteral("IMG_0002.JPG") << true;
        QTest::newRow("spaces, hash and letters") << QStringLiteral("été #2 (b).jpg") << true;
        QTest::newRow("double quote") << QStringLiteral("a\"b.jpg") << false;
        QTest::newRow("new line") << QStringLiteral("a\nv0 b.jpg") << false;
        QTest::newRow("folder") << QStringLiteral("../x.jpg") << false;
    }
    void namesAProjectCanHold()
    {
        QFETCH(QString, name);
        QFETCH(bool, kept);
        QTemporaryDir dir;
        const QStringList names{QStringLiteral("IMG_0001.JPG"), name, QStringLiteral("IMG_0003.JPG")};
        const LayoutResult planned = layoutPanorama(shotRing(QDir(dir.path()), 6, 12, {0, 1}, names), QDir(dir.path()));
        QVERIFY(planned.layout);
        const QStringList images = imageLines(keptProjectText(*planned.layout));
        QCOMPARE(images.size(), kept ? 6 : 5);
        QCOMPARE(images.join(QLatin1Char('\n')).contains(QStringLiteral("n\"%1\"").arg(name)), kept);
        QCOMPARE(planned.layout->notes.join(QLatin1Char('\n')).contains(QStringLiteral("left out")), !kept);
        if (kept && !QStandardPaths::findExecutable(QStringLiteral("checkpto")).isEmpty()) {
            const QString path = QDir(dir.path()).filePath(QStringLiteral("names.pto"));
            QCOMPARE(writeWholeFile(path, keptProjectText(*planned.layout)), QString());
            QCOMPARE(checkpto(path), 0);
        }
    }

    // An existing file, or a link in its place, is never written over.
    void neverWritesOverAFile_data()
    {
        QTest::addColumn<bool>("link");
        QTest::newRow("file") << false;
        QTest::newRow("dangling link") << true;
    }
    void neverWritesOverAFile()
    {
        QFETCH(bool, link);
        QTemporaryDir dir;
        const QString path = QDir(dir.path()).filePath(QStringLiteral("IMG_0001-IMG_0006.pto"));
        if (link) {
            QVERIFY(QFile::link(QDir(dir.path()).filePath(QStringLiteral("gone")), path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("mine");
        }
        QVERIFY(writeWholeFile(path, "# hugin project file\n").contains(QStringLiteral("already exists")));
        if (!link) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("mine"));
        }
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System).size(), 1);
    }

    // Fewer than two positions shot: refused, with the reason.
    void refusesFewerThanTwoPositions_data()
    {
        QTest::addColumn<std::vector<int>>("positions");
        QTest::newRow("none") << std::vector<int>{};
        QTest::newRow("one") << std::vector<int>{4};
    }
    void refusesFewerThanTwoPositions()
    {
        QFETCH(std::vector<int>, positions);
        QTemporaryDir dir;
        const LayoutResult planned = layoutPanorama(shotRing(QDir(dir.path()), 12, 18, positions), QDir(dir.path()));
        QVERIFY(!planned.layout);
        QVERIFY2(planned.error.contains(QStringLiteral("at least two positions shot; %1 of 12").arg(positions.size())),
                 qPrintable(planned.error));
    }

    // A fisheye sphere is described to Hugin as fisheye pictures with their field of view, each
    // stack where the head aimed it; a stack's own view keeps the fisheye's geometry; Hugin's
    // checker finds every picture connected, the zenith and nadir through the level ring.
    void fisheyeSphereIsDescribedAsFisheye()
    {
        QTemporaryDir dir;
        const LayoutResult planned = layoutPanorama(shotSphere(QDir(dir.path()), {0, 1, 2, 3, 4, 5}), QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        const ProjectLayout& layout = *planned.layout;
        QVERIFY(layout.placedByAims());
        QVERIFY(layout.missingPositions.empty());
        const QByteArray text = keptProjectText(layout);
        const QStringList images = imageLines(text);
        QCOMPARE(images.size(), 6);
        const double hfov = ring::fieldOfViewDegrees(8, ring::LensType::Fisheye);
        QVERIFY(std::abs(hfov - 2 * 11.1 / 8 * 180 / M_PI) < 1e-9);
        QCOMPARE(field(images[0], QStringLiteral("v")).toDouble(), std::round(hfov * 1e6) / 1e6);
        const std::vector<head::Aim> aims = fisheyeAims();
        for (int i = 0; i < 6; ++i) {
            QCOMPARE(field(images[i], QStringLiteral("f")), QStringLiteral("2"));
            QCOMPARE(field(images[i], QStringLiteral("y")).toDouble(), ring::signedYaw(aims[static_cast<std::size_t>(i)].yawDegrees));
            QCOMPARE(field(images[i], QStringLiteral("p")).toDouble(), aims[static_cast<std::size_t>(i)].pitchDegrees);
        }
        QVERIFY(text.contains("p f2 "));
        QVERIFY(text.contains(" v360 "));

        ProjectOptions own;
        own.ownGeometryStack = 4;
        const QByteArray zenith = projectText(layout, own);
        QVERIFY2(zenith.contains(QStringLiteral("p f3 w300 h200 v%1 ").arg(hfov, 0, 'f', 6).toUtf8()), zenith.constData());
        const QStringList zenithImages = imageLines(zenith);
        QCOMPARE(zenithImages.size(), 1);
        QCOMPARE(field(zenithImages[0], QStringLiteral("p")), QStringLiteral("0"));
        QCOMPARE(field(zenithImages[0], QStringLiteral("f")), QStringLiteral("2"));

        if (QStandardPaths::findExecutable(QStringLiteral("checkpto")).isEmpty())
            QSKIP("Hugin's checkpto is not installed (Debian package hugin-tools)");
        const QString path = QDir(dir.path()).filePath(layout.name + QStringLiteral(".pto"));
        QCOMPARE(writeWholeFile(path, text), QString());
        QString said;
        QCOMPARE(checkpto(path, &said), 0);
        QVERIFY2(said.contains(QStringLiteral("6 images")), qPrintable(said));
    }

    // Neighbours on the sphere: along the level ring, and from the zenith and the nadir to every
    // position of the ring, not from one pole to the other; a missing position has none.
    void sphereNeighboursMeetInAndAcrossRows_data()
    {
        QTest::addColumn<QList<int>>("shot");
        QTest::addColumn<QString>("pairs");   // as positions from 1
        QTest::newRow("all six") << QList<int>{0, 1, 2, 3, 4, 5}
                                 << "1-2 1-4 1-5 1-6 2-3 2-5 2-6 3-4 3-5 3-6 4-5 4-6";
        QTest::newRow("the zenith not shot") << QList<int>{0, 1, 2, 3, 5} << "1-2 1-4 1-6 2-3 2-6 3-4 3-6 4-6";
    }
    void sphereNeighboursMeetInAndAcrossRows()
    {
        QFETCH(QList<int>, shot);
        QFETCH(QString, pairs);
        QTemporaryDir dir;
        const LayoutResult planned =
            layoutPanorama(shotSphere(QDir(dir.path()), std::vector<int>(shot.begin(), shot.end())), QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        const ProjectLayout& layout = *planned.layout;
        QStringList found;
        for (const auto& [a, b] : layout.neighbourStacks()) {
            const int pa = layout.stacks[static_cast<std::size_t>(a)].position + 1;
            const int pb = layout.stacks[static_cast<std::size_t>(b)].position + 1;
            found << QStringLiteral("%1-%2").arg(std::min(pa, pb)).arg(std::max(pa, pb));
        }
        found.sort();
        QCOMPARE(found.join(QLatin1Char(' ')), pairs);
    }

    // The points the aims predict between neighbours on the sphere, the zenith's and nadir's
    // included: both ends inside their pictures and looking the same way.
    void spherePointsLookTheSameWay()
    {
        QTemporaryDir dir;
        const LayoutResult planned = layoutPanorama(shotSphere(QDir(dir.path()), {0, 1, 2, 3, 4, 5}), QDir(dir.path()));
        QVERIFY2(planned.layout, qPrintable(planned.error));
        const ProjectLayout& layout = *planned.layout;
        for (const auto& [a, b] : layout.neighbourStacks()) {
            const std::vector<ControlPoint> points = geometricPoints(layout, a, b);
            QVERIFY2(points.size() >= 6, qPrintable(QStringLiteral("%1-%2: %3").arg(a).arg(b).arg(points.size())));
            for (const ControlPoint& p : points) {
                for (const auto& [x, y] : {std::pair{p.x1, p.y1}, std::pair{p.x2, p.y2}})
                    QVERIFY(x >= 2 && x <= 297 && y >= 2 && y <= 197);
                ControlPoint byStack = p;
                byStack.first = a;
                byStack.second = b;
                // Half a degree a pixel here: a ten-thousandth of a degree is rounding.
                const double apart = stitch::degreesApartAtKnownPositions(layout, byStack);
                QVERIFY2(apart < 1e-4, qPrintable(QStringLiteral("%1-%2: %3 degrees apart").arg(a).arg(b).arg(apart)));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestHuginProject)
#include "tst_huginproject.moc"
