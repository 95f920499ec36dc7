// The simulated camera driven through the real access layer: pictures, Exif, exposure, image
// quality, numbering, fault injection, handle checks and the camera's own event thread.

#include "camera/AccessLayer.h"
#include "camera/CameraEvents.h"
#include "camera/sim/ShotRenderer.h"
#include "camera/sim/PictureNumbering.h"
#include "camera/sim/SimulatedCamera.h"
#include "session/PanelTables.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMap>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <exiv2/exiv2.hpp>

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

using namespace quorbel;

// Qt Test stores table cells as variants, so these types must be declared before a column can use
// them, and the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::vector<SdkError>)
Q_DECLARE_METATYPE(quorbel::sim::Tone)

namespace {

// An upper limit, not a delay: the waits end as soon as their condition holds, so a generous value
// costs time only when something has gone wrong.
constexpr std::chrono::seconds kWait(30);

// A camera that is quick to test: a twentieth of the pixel scale makes a Large picture 154 by 102,
// and neither the latency nor the exposure takes real time. Tests change further options on the
// returned copy before they pass it to start().
SimulatedCamera::Options smallCamera(std::vector<const char*> faults = {}, int cameras = 1)
{
    SimulatedCamera::Options options;
    options.cameras = cameras;
    options.pixelScale = 0.05;
    options.shotLatency = std::chrono::milliseconds(0);
    options.exposureTimeScale = 0;
    // The parsed rule is dereferenced at once, so the texts given here must be rules that
    // parseFaultRule accepts.
    for (const char* text : faults)
        options.faults.push_back(*parseFaultRule(text));
    return options;
}

// Where the camera's pictures go: each test's own folder, never the current directory.
DownloadTarget downloads;

// Hidden files are listed too, so a leftover partial download would show up in a comparison.
// Sorting by name makes the result independent of the order of writing.
QStringList filesHere()
{
    return QDir(downloads.folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

QString here(const QString& name)
{
    return QDir(downloads.folder).filePath(name);
}

// The average grey level, from 0 to 255. A file that can't be read gives an empty image and 0 / 0,
// which is not a number, so a comparison with it is false and the test fails instead of passing by
// accident.
double meanBrightness(const QString& file)
{
    const QImage image = QImage(file).convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        // Rows are fetched one by one because QImage may pad the end of a row; reading the image
        // as one block would count the padding as pixels.
        const uchar* line = image.constScanLine(y);
        for (int x = 0; x < image.width(); ++x)
            sum += line[x];
    }
    return sum / (double(image.width()) * image.height());
}

// The 8-bit levels the tone gives the linear values from `from` to `to`.
double levelsBetween(sim::Tone tone, double from, double to)
{
    // With a factor of two between the ends, this is the number of levels the curve spends on one
    // stop of light.
    return 255.0 * (sim::tonedValue(tone, to) - sim::tonedValue(tone, from));
}

// Every Exif entry but the time stamps, as "key=value" lines.
QStringList exifWithoutTimes(const QString& file)
{
    // Opening the image doesn't load its tags; readMetadata has to run before exifData holds
    // anything.
    auto image = Exiv2::ImageFactory::open(file.toStdString());
    image->readMetadata();
    QStringList entries;
    // Matching part of the key drops the related stamps as well, such as DateTimeOriginal. Two
    // shots taken a second apart would otherwise differ.
    for (const auto& datum : image->exifData())
        if (datum.key().find("DateTime") == std::string::npos)
            entries << QString::fromStdString(datum.key() + "=" + datum.toString());
    return entries;
}

QString exifText(const Exiv2::ExifData& exif, const char* key)
{
    // A missing tag becomes an empty string, so the comparison fails with a readable message and
    // the end iterator isn't dereferenced.
    const auto it = exif.findKey(Exiv2::ExifKey(key));
    return it == exif.end() ? QString() : QString::fromStdString(it->toString());
}

// Spins, never sleeps, until `done` holds or a generous limit passes.
template <typename Condition>
bool spinUntil(Condition done)
{
    // The condition is tested before the limit, so one that already holds succeeds without
    // waiting. The result is false when the limit passes first.
    const QDeadlineTimer limit{std::chrono::milliseconds(kWait)};
    while (!done()) {
        if (limit.hasExpired())
            return false;
        std::this_thread::yield();
    }
    return true;
}

// Written on the camera's event thread and read on the test's, hence atomic. Being global, it
// keeps its value between tests and must be cleared by a test that uses it.
std::atomic<QThread*> handlerThread{nullptr};
// The gate between gatedHandler and its test: 0 before the event, 1 once the handler is inside, 2
// when the test lets it go on.
std::atomic<int> handlerStage{0};

SdkError recordingThreadHandler(std::uint32_t event, CameraRef object, void* context)
{
    handlerThread = QThread::currentThread();
    return handleObjectEvent(event, object, context);
}

// Holds the event until the test lets it go, then downloads as the program does.
SdkError gatedHandler(std::uint32_t event, CameraRef object, void* context)
{
    // The stage is raised first, so the test knows an event is really being handled. If the gate
    // isn't opened, the wait below gives up after kWait and the handler carries on, so the
    // camera's thread isn't held for good.
    handlerStage = 1;
    spinUntil([] { return handlerStage.load() == 2; });
    return handleObjectEvent(event, object, context);
}

}  // namespace

// Every test gets a new folder from init() and builds its own camera, most of them through
// start(). A shot then runs from takePicture to the camera's event thread, where the handler
// downloads the file into downloads.folder; shoot() waits for that, and the test looks at the
// folder, the Exif or the signals. cleanup() takes it down again in reverse. The event thread and
// the test thread share the global downloads, so tests wait for pending events before they look at
// results.
class TestSimulatedCamera : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir_;
    std::unique_ptr<SimulatedCamera> sim_;
    CameraRef camera_ = nullptr;

    // Brings the camera up as the program's start-up does.
    void start(SimulatedCamera::Options options = smallCamera(), ObjectEventHandler handler = &handleObjectEvent)
    {
        // An earlier camera is replaced here, which handlesAreChecked relies on.
        sim_ = std::make_unique<SimulatedCamera>(std::move(options));
        // This comes before findFirstCamera, which is given no camera object and so needs the
        // active one. The QCOMPAREs below leave start() on a failure, not the calling test, which
        // runs on although it is already marked as failed.
        setActiveSdk(sim_.get());
        QCOMPARE(sim_->initialize(), err::Ok);
        QCOMPARE(findFirstCamera(camera_), err::Ok);
        // The handler is in place before the session opens, so an event can't come before there is
        // someone to take it. The camera receives the address of downloads, so a folder changed
        // later still takes effect.
        QCOMPARE(sim_->setObjectEventHandler(camera_, kObjectEventAll, handler, &downloads), err::Ok);
        QCOMPARE(sim_->openSession(camera_), err::Ok);
    }

    // The command's success says only that the picture was taken. Its file arrives through an
    // event on another thread, so reading the folder without the wait would be a race.
    void shoot()
    {
        QCOMPARE(takePicture(camera_), err::Ok);
        QVERIFY(sim_->waitForPendingEvents(kWait));
    }

private slots:
    // Qt Test calls this before every test function and every row of its table, so file numbers
    // and folder listings start from nothing each time.
    void init()
    {
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        downloads = DownloadTarget{dir_->path(), {}};
        camera_ = nullptr;
    }

    // This runs after failed tests too, so sim_ may be empty or already terminated, and the result
    // of terminate() is ignored. The order matters: stop the camera, clear the active pointer
    // while the object still exists, and delete the folder last.
    void cleanup()
    {
        if (sim_)
            sim_->terminate();
        setActiveSdk(nullptr);
        sim_.reset();
        downloads = {};
        dir_.reset();
    }

    void shotIsJpegWithExif()
    {
        start();
        // The values differ from the defaults of 1/40, f/5.6 and ISO 100, so a setting that didn't
        // reach the picture shows in the Exif below.
        setShutterSpeed(camera_, 0x78);  // 1/250
        setAperture(camera_, 0x38);      // f/8
        setIsoSpeed(camera_, 0x58);      // ISO 400
        setWhiteBalance(camera_, 8);     // Shade
        setMeteringMode(camera_, 5);     // Centre-weighted
        shoot();
        QCOMPARE(filesHere(), QStringList{"IMG_0001.JPG"});
        QCOMPARE(QImage(here("IMG_0001.JPG")).size(), QSize(154, 102));
        // The downloaded picture has left the card; compare brokenDownloadLeavesNoFile, where it
        // stays.
        QVERIFY(sim_->itemsOnCard().empty());

        auto image = Exiv2::ImageFactory::open(here("IMG_0001.JPG").toStdString());
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        QCOMPARE(exifText(exif, "Exif.Image.Make"), QString("Quorbel"));
        QCOMPARE(exifText(exif, "Exif.Image.Model"), QString("Simulated Camera"));
        QCOMPARE(exifText(exif, "Exif.Photo.ExposureTime"), QString("1/250"));
        // Exif holds the aperture as a fraction, so f/8 in tenths reads 80/10.
        QCOMPARE(exifText(exif, "Exif.Photo.FNumber"), QString("80/10"));
        QCOMPARE(exifText(exif, "Exif.Photo.ISOSpeedRatings"), QString("400"));
        QCOMPARE(exifText(exif, "Exif.Photo.WhiteBalance"), QString("1"));  // manual
        QCOMPARE(exifText(exif, "Exif.Photo.LightSource"), QString("11"));  // shade
        QCOMPARE(exifText(exif, "Exif.Photo.MeteringMode"), QString("2"));  // centre-weighted average
        const QDateTime taken = QDateTime::fromString(exifText(exif, "Exif.Photo.DateTimeOriginal"),
                                                      "yyyy:MM:dd HH:mm:ss");
        QVERIFY(taken.isValid());
        // The Exif time is local, as is currentDateTime(). A minute's allowance covers the
        // whole-second stamp and a slow machine.
        QVERIFY(qAbs(taken.secsTo(QDateTime::currentDateTime())) < 60);
    }

    // The picture style is in the Exif, as cameras write it (contrast: normal for sRGB, hard for
    // filmic), so a curve measured from one style's pictures is kept apart from another's.
    void pictureStyleIsInTheExif_data()
    {
        QTest::addColumn<sim::Tone>("tone");
        QTest::addColumn<QString>("contrast");
        QTest::newRow("srgb") << sim::Tone::Srgb << QString("0");
        QTest::newRow("filmic") << sim::Tone::Filmic << QString("2");
    }
    void pictureStyleIsInTheExif()
    {
        QFETCH(sim::Tone, tone);
        QFETCH(QString, contrast);
        // The renderer is called directly, without a camera or a folder, so the style is the one
        // thing set apart from the default settings.
        sim::ShotSettings settings;
        settings.tone = tone;
        const std::atomic<bool> cancel{false};
        QString error;
        const std::vector<sim::RecordedFile> files = sim::recordShot(settings, 1, 0.05, cancel, error);
        // This also guards front() below, which needs at least one file.
        QVERIFY2(!files.empty() && error.isEmpty(), qPrintable(error));
        // The picture is read from memory, so files has to stay alive while the image is in use.
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(files.front().content.constData()),
                                               files.front().content.size());
        image->readMetadata();
        QCOMPARE(exifText(image->exifData(), "Exif.Photo.Contrast"), contrast);
    }

    // Nothing is set before the shot, so the values are those of a camera fresh from start-up:
    // 1/40 s, f/5.6, ISO 100 and a Large JPEG.
    void defaultsAreLargeNormalAtOneFortieth()
    {
        start();
        shoot();
        auto image = Exiv2::ImageFactory::open(here("IMG_0001.JPG").toStdString());
        image->readMetadata();
        QCOMPARE(exifText(image->exifData(), "Exif.Photo.ExposureTime"), QString("1/40"));
        QCOMPARE(exifText(image->exifData(), "Exif.Photo.FNumber"), QString("56/10"));
        QCOMPARE(exifText(image->exifData(), "Exif.Photo.ISOSpeedRatings"), QString("100"));
        QCOMPARE(QImage(here("IMG_0001.JPG")).size(), QSize(154, 102));
    }

    // A picture's Exif exposure program is the mode the panel shows for the camera.
    void exposureProgramIsTheModeShown_data()
    {
        // The camera's mode numbers and Exif's program numbers are different scales: mode 0 is
        // program 3 and mode 3 is program 1. Each row ties one mode to both its panel text and its
        // Exif number.
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("program");  // Exif ExposureProgram
        QTest::newRow("aperture priority") << 0u << "Apper. Priority" << "3";
        QTest::newRow("shutter priority") << 1u << "Shutter Prority" << "4";
        QTest::newRow("program") << 2u << "Program" << "2";
        QTest::newRow("manual") << 3u << "(Manual Mode" << "1";
        QTest::newRow("sports") << 11u << "Sports" << "6";
        QTest::newRow("landscape") << 13u << "Landscape" << "8";
        // A mode outside the table still gives a picture, with program 0 in its Exif and "n/a" on
        // the panel.
        QTest::newRow("not known") << 20u << "n/a" << "0";
    }
    void exposureProgramIsTheModeShown()
    {
        QFETCH(quint32, mode);
        QFETCH(QString, shown);
        QFETCH(QString, program);
        SimulatedCamera::Options options = smallCamera();
        // The mode has to be chosen before start(), which hands the options over to the camera.
        options.shootingMode = mode;
        start(options);
        shoot();
        auto image = Exiv2::ImageFactory::open(here("IMG_0001.JPG").toStdString());
        image->readMetadata();
        QCOMPARE(session::shootingModeDisplay(mode).text, shown);
        QCOMPARE(exifText(image->exifData(), "Exif.Photo.ExposureProgram"), program);
    }

    void exposureSetsBrightness_data()
    {
        // The first four rows form a chain from 1/4000 s to 2 s, each beginning where the last one
        // ended, so brightness is shown to grow over the whole span. A larger shutter code is a
        // shorter time, so the darker code is the larger one there, and for the aperture too.
        QTest::addColumn<std::uint32_t>("property");
        QTest::addColumn<std::uint32_t>("darker");
        QTest::addColumn<std::uint32_t>("brighter");
        QTest::newRow("1/4000 s < 1/250 s") << prop::ShutterSpeed << 0x98u << 0x78u;
        QTest::newRow("1/250 s < 1/40 s") << prop::ShutterSpeed << 0x78u << 0x63u;
        QTest::newRow("1/40 s < 1/4 s") << prop::ShutterSpeed << 0x63u << 0x48u;
        QTest::newRow("1/4 s < 2 s") << prop::ShutterSpeed << 0x48u << 0x30u;
        QTest::newRow("f/22 < f/3.5") << prop::Aperture << 0x50u << 0x24u;
        QTest::newRow("ISO 100 < ISO 1600") << prop::IsoSpeed << 0x48u << 0x68u;
    }

    void exposureSetsBrightness()
    {
        QFETCH(std::uint32_t, property);
        QFETCH(std::uint32_t, darker);
        QFETCH(std::uint32_t, brighter);
        start();
        for (const std::uint32_t value : {darker, brighter}) {
            // One table covers three properties, so the value goes straight to the SDK call, as
            // four bytes, instead of through three separate setters.
            QCOMPARE(sim_->setPropertyData(camera_, property, 0, 4, &value), err::Ok);
            shoot();
        }
        // The darker value is shot first, so number 1 is the dark picture and number 2 the bright
        // one.
        const double dark = meanBrightness(here("IMG_0001.JPG"));
        const double bright = meanBrightness(here("IMG_0002.JPG"));
        // Two levels of margin keep a difference that is mere rounding or JPEG noise from counting
        // as brighter.
        QVERIFY2(dark + 2.0 < bright, qPrintable(QString("mean %1 vs %2").arg(dark).arg(bright)));
    }

    void qualitySetsFiles_data()
    {
        // Sizes are those of the scaled-down camera: Small is half of Large on each side, 77 of
        // 154, and Medium about two thirds, 102 of 154. A default QSize is invalid and means that
        // no such file may exist. The simulated raw file is a PNG.
        QTest::addColumn<std::uint32_t>("quality");
        QTest::addColumn<QSize>("jpegSize");  // invalid: no JPEG
        QTest::addColumn<QSize>("rawSize");   // invalid: no raw file
        QTest::newRow("Small normal") << 0x02120000u << QSize(77, 51) << QSize();
        QTest::newRow("Small fine") << 0x02130000u << QSize(77, 51) << QSize();
        QTest::newRow("Medium normal") << 0x01120000u << QSize(102, 68) << QSize();
        QTest::newRow("Medium fine") << 0x01130000u << QSize(102, 68) << QSize();
        QTest::newRow("Large Normal") << 0x00120000u << QSize(154, 102) << QSize();
        QTest::newRow("Large fine") << 0x00130000u << QSize(154, 102) << QSize();
        QTest::newRow("Large RAW") << 0x00640013u << QSize(154, 102) << QSize(154, 102);
        QTest::newRow("RAW") << 0x00640F0Fu << QSize() << QSize(154, 102);
    }

    void qualitySetsFiles()
    {
        QFETCH(std::uint32_t, quality);
        QFETCH(QSize, jpegSize);
        QFETCH(QSize, rawSize);
        start();
        QCOMPARE(setImageQuality(camera_, quality), err::Ok);
        shoot();
        QStringList expected;
        if (jpegSize.isValid())
            expected << "IMG_0001.JPG";
        if (rawSize.isValid())
            expected << "IMG_0001.PNG";
        // The whole listing is compared, so an extra file fails as much as a missing one. The JPEG
        // is added first because the listing is sorted by name.
        QCOMPARE(filesHere(), expected);
        if (jpegSize.isValid())
            QCOMPARE(QImage(here("IMG_0001.JPG")).size(), jpegSize);
        if (rawSize.isValid()) {
            const QImage raw(here("IMG_0001.PNG"));
            QCOMPARE(raw.size(), rawSize);
            // Qt loads a PNG of 16 bits a channel into pixels of four channels, 4 x 16 = 64 bits.
            // An 8-bit file would give 32 or less.
            QVERIFY2(raw.depth() == 64, "the raw file holds 16 bits a channel");
        }
    }

    // Every file of a shot (the raw beside its JPEG) is reported with the shot's ticket; a
    // picture the camera offers of its own names no shot.
    void filesNameTheirShot()
    {
        start();
        // A spy records from its creation on, so it must exist before the first shot.
        QSignalSpy saved(&sim_->events(), &CameraEvents::saved);
        QCOMPARE(setImageQuality(camera_, 0x00640013u), err::Ok);  // Large RAW: a JPEG and a raw file
        const TakenShot first = takeShot(camera_, 1, 3);
        // The second shot doesn't wait for the first one's files, so the ticket must travel with
        // each file; the latest shot at the time of saving could be the wrong one.
        const TakenShot second = takeShot(camera_, 2, 3);
        QCOMPARE(first.result, err::Ok);
        QCOMPARE(second.result, err::Ok);
        sim_->offerItem("BODY.JPG", QByteArray("jpeg"));
        QVERIFY(sim_->waitForPendingEvents(kWait));
        // Keyed by name, because the test asks which shot a file belongs to and not in which order
        // the files arrive. It is filled after the wait, when no more signals are due.
        QMap<QString, int> shotOf;
        for (const QList<QVariant>& signal : saved) {
            const SavedFile file = signal.at(0).value<SavedFile>();
            // The folder starts empty, so no name is taken and each file keeps the name the camera
            // gave it.
            QCOMPARE(file.fileName, file.cameraName);
            shotOf.insert(file.fileName, file.shot.shotId);
        }
        const QMap<QString, int> expected{{"IMG_0001.JPG", first.ticket.shotId}, {"IMG_0001.PNG", first.ticket.shotId},
                                          {"IMG_0002.JPG", second.ticket.shotId}, {"IMG_0002.PNG", second.ticket.shotId},
                                          {"BODY.JPG", 0}};
        QCOMPARE(shotOf, expected);
    }

    // The sRGB curve is the standard one, as it always was.
    void srgbToneIsStandard_data()
    {
        QTest::addColumn<double>("linear");
        QTest::addColumn<int>("level");
        QTest::newRow("black") << 0.0 << 0;
        // The linear part multiplies by 12.92: 0.0031308 x 12.92 is about 0.0404, and 255 times
        // that is 10.3, so level 10.
        QTest::newRow("end of the linear segment") << 0.0031308 << 10;
        QTest::newRow("1%") << 0.01 << 25;
        QTest::newRow("18% grey") << 0.18 << 118;
        QTest::newRow("half") << 0.5 << 188;
        QTest::newRow("white") << 1.0 << 255;
        QTest::newRow("beyond white clips") << 4.0 << 255;
    }
    void srgbToneIsStandard()
    {
        QFETCH(double, linear);
        QFETCH(int, level);
        // Rounding to the nearest level matters: 18% grey comes to 117.6, which is level 118,
        // while cutting off the fraction would give 117.
        QCOMPARE(int(std::lround(255.0 * sim::tonedValue(sim::Tone::Srgb, linear))), level);
    }

    // Both curves run from black to white and rise everywhere, so no two exposures of a scene
    // give the same value for different light.
    void toneRises_data()
    {
        QTest::addColumn<sim::Tone>("tone");
        QTest::newRow("srgb") << sim::Tone::Srgb;
        QTest::newRow("filmic") << sim::Tone::Filmic;
    }
    void toneRises()
    {
        QFETCH(sim::Tone, tone);
        QCOMPARE(sim::tonedValue(tone, 0.0), 0.0);
        QCOMPARE(sim::tonedValue(tone, 1.0), 1.0);
        double previous = 0.0;
        // The steps are those of a 16-bit value. The curve's doubles are compared, not 8-bit
        // levels, since 65536 inputs can't have 256 different outputs. The first step must already
        // lie above black.
        for (int i = 1; i <= 65536; ++i) {
            const double value = sim::tonedValue(tone, i / 65536.0);
            QVERIFY2(value > previous, qPrintable(QString("at %1 of 65536").arg(i)));
            previous = value;
        }
    }

    // The filmic curve's S against sRGB, stop by stop in 8-bit levels: a toe (fewer levels in the
    // shadows), more contrast about mid-grey, and a soft shoulder (fewer levels in the top stop).
    void filmicToneIsAnS_data()
    {
        // Each row spans one doubling of light, so the rows compare how many levels the two curves
        // spend on a stop.
        QTest::addColumn<double>("from");
        QTest::addColumn<double>("to");
        QTest::addColumn<bool>("moreThanSrgb");
        // sRGB is linear this far down and gives the stop 255 x 12.92 / 1024, about 3.2 levels, so
        // the filmic curve must stay below about 2.2.
        QTest::newRow("toe: a deep shadow stop") << 1.0 / 1024 << 1.0 / 512 << false;
        QTest::newRow("toe: a shadow stop") << 1.0 / 128 << 1.0 / 64 << false;
        QTest::newRow("contrast: the stop below mid-grey") << 0.09 << 0.18 << true;
        QTest::newRow("contrast: the stop above mid-grey") << 0.18 << 0.36 << true;
        // sRGB goes from 187.5 to 255 here, about 67 levels, and the filmic curve must use at
        // least one level fewer.
        QTest::newRow("shoulder: the top stop") << 0.5 << 1.0 << false;
    }
    void filmicToneIsAnS()
    {
        QFETCH(double, from);
        QFETCH(double, to);
        QFETCH(bool, moreThanSrgb);
        const double filmic = levelsBetween(sim::Tone::Filmic, from, to);
        const double srgb = levelsBetween(sim::Tone::Srgb, from, to);
        // A whole level of difference is demanded either way, so two nearly equal curves fail in
        // both kinds of row.
        QVERIFY2(moreThanSrgb ? filmic > srgb + 1.0 : filmic + 1.0 < srgb,
                 qPrintable(QString("filmic %1 levels, sRGB %2").arg(filmic).arg(srgb)));
    }

    // The filmic camera writes the same shot with darker shadows and lifted highlights; its Exif
    // and its raw file are those of the sRGB camera.
    void filmicChangesOnlyTheJpegsCurve()
    {
        QMap<QString, QString> jpegs;
        QMap<QString, QImage> raws;
        QMap<QString, QStringList> exifs;
        // Two cameras run one after the other in the same folder, alike but for the tone, so any
        // difference between their files comes from the curve.
        for (const sim::Tone tone : {sim::Tone::Srgb, sim::Tone::Filmic}) {
            SimulatedCamera::Options options = smallCamera();
            options.tone = tone;
            start(options);
            QCOMPARE(setImageQuality(camera_, 0x00640013u), err::Ok);  // Large and RAW
            shoot();
            const QString name = QString::fromLatin1(sim::toneName(tone));
            // Both cameras call their first picture IMG_0001, so the files are renamed before the
            // second one starts. The tone's name becomes the file name and the key of the maps
            // below.
            QVERIFY(QFile::rename(here("IMG_0001.JPG"), here(name + ".JPG")));
            QVERIFY(QFile::rename(here("IMG_0001.PNG"), here(name + ".PNG")));
            jpegs[name] = here(name + ".JPG");
            raws[name] = QImage(here(name + ".PNG"));
            exifs[name] = exifWithoutTimes(here(name + ".JPG"));
            // The camera is taken down inside the loop, in the same order as in cleanup(), which
            // then finds sim_ empty.
            QCOMPARE(sim_->terminate(), err::Ok);
            setActiveSdk(nullptr);
            sim_.reset();
        }
        // Two empty lists would compare as equal, so there must be tags before the comparison
        // means anything. The null check on the raw image below has the same purpose.
        QVERIFY(!exifs["srgb"].isEmpty());
        // The picture style's own tag says which curve (see pictureStyleIsInTheExif); the rest is the same.
        for (QStringList& tags : exifs)
            tags.removeIf([](const QString& tag) { return tag.startsWith(QLatin1String("Exif.Photo.Contrast=")); });
        QCOMPARE(exifs["filmic"], exifs["srgb"]);
        QVERIFY(!raws["srgb"].isNull());
        QVERIFY2(raws["filmic"] == raws["srgb"], "the raw file is the sensor's, before any curve");

        // Pixels grouped by their sRGB level: shadows come out darker, highlights brighter.
        const QImage srgb = QImage(jpegs["srgb"]).convertToFormat(QImage::Format_Grayscale8);
        const QImage filmic = QImage(jpegs["filmic"]).convertToFormat(QImage::Format_Grayscale8);
        QCOMPARE(filmic.size(), srgb.size());
        double sums[2][2] = {{0, 0}, {0, 0}};  // [shadow, highlight][srgb, filmic]
        int counts[2] = {0, 0};
        for (int y = 0; y < srgb.height(); ++y) {
            for (int x = 0; x < srgb.width(); ++x) {
                // pixel() returns a packed colour; in a grey image its channels are equal, so the
                // lowest byte is the level.
                const int level = srgb.pixel(x, y) & 0xFF;
                // The sRGB picture alone decides the group, so both sums cover the same pixels.
                // Level 20 is a shadow, 200 a highlight, and 100 is left out. The bands stop short
                // of 0 and 255, where a pixel has no room left to become darker or brighter.
                const int group = level >= 8 && level <= 30 ? 0 : level >= 160 && level <= 240 ? 1 : -1;
                if (group < 0)
                    continue;
                sums[group][0] += level;
                sums[group][1] += filmic.pixel(x, y) & 0xFF;
                ++counts[group];
            }
        }
        QVERIFY2(counts[0] > 0 && counts[1] > 0, "the scene has shadows and highlights");
        // Comparing sums with 2.0 times the count is a comparison of means with a margin of two
        // levels: for 100 pixels adding up to 2000 in sRGB, filmic must stay below 1800.
        QVERIFY2(sums[0][1] < sums[0][0] - 2.0 * counts[0],
                 qPrintable(QString("shadows: filmic %1, sRGB %2").arg(sums[0][1] / counts[0]).arg(sums[0][0] / counts[0])));
        QVERIFY2(sums[1][1] > sums[1][0] + 2.0 * counts[1],
                 qPrintable(QString("highlights: filmic %1, sRGB %2").arg(sums[1][1] / counts[1]).arg(sums[1][0] / counts[1])));
    }

    void filesAreNumberedFromOne()
    {
        start();
        shoot();
        shoot();
        QCOMPARE(filesHere(), (QStringList{"IMG_0001.JPG", "IMG_0002.JPG"}));
    }

    // A camera's numbering goes on across sessions: started on a folder that holds pictures, the
    // camera's first picture takes the number after the highest there, never a name taken.
    void numberingGoesOnFromTheFolder_data()
    {
        QTest::addColumn<QStringList>("inFolder");
        QTest::addColumn<QString>("first");
        QTest::newRow("an empty folder") << QStringList{} << "IMG_0001.JPG";
        // The highest number that counts is 53, from a name in lower case with a copy suffix, so
        // the next is 54. IMG_12345.JPG doesn't count, since it has five digits, and neither does
        // notes.txt.
        QTest::newRow("after the highest, raw files and copies counted")
            << QStringList{"IMG_0007.PNG", "IMG_0052.JPG", "img_0053-2.jpg", "notes.txt", "IMG_12345.JPG"}
            << "IMG_0054.JPG";
        // Names have four digits, so the numbering wraps to 1 instead of growing to 10000.
        QTest::newRow("after 9999 comes 1") << QStringList{"IMG_9999.JPG"} << "IMG_0001.JPG";
        // Another prefix, an unfinished .part file and a name without a number all leave the count
        // at its start, although 500 appears twice.
        QTest::newRow("other names do not count") << QStringList{"DSC_0500.JPG", "IMG_0500.JPG.part", "panorama.jpg"}
                                                  << "IMG_0001.JPG";
    }
    void numberingGoesOnFromTheFolder()
    {
        QFETCH(QStringList, inFolder);
        QFETCH(QString, first);
        for (const QString& name : inFolder) {
            QFile file(here(name));
            // Empty files are enough, because the numbering looks at names and not at contents.
            QVERIFY(file.open(QIODevice::WriteOnly));
        }
        SimulatedCamera::Options options = smallCamera();
        // The folder is read after the files are in place and before the camera starts, since the
        // first number is one of its start-up options.
        options.firstNumber = sim::continuedPictureNumber(dir_->path());
        start(options);
        shoot();
        const QStringList now = filesHere();
        QVERIFY2(now.contains(first), qPrintable(now.join(' ')));
        // One more file than before: together with the check above, the new picture was added and
        // didn't replace one that was there.
        QCOMPARE(now.size(), inFolder.size() + 1);
    }

    void brokenDownloadLeavesNoFile()
    {
        start(smallCamera({"download"}));
        QSignalSpy failed(&sim_->events(), &CameraEvents::downloadFailed);
        shoot();
        // The listing includes hidden files, so this also rules out a partial file left behind by
        // the broken transfer.
        QVERIFY(filesHere().isEmpty());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).value<DownloadFailure>().fileName, QString("IMG_0001.JPG"));
        QCOMPARE(failed.at(0).at(0).value<DownloadFailure>().reason, QString(sdkErrorText(err::TransferInterrupted)));
        // The picture stays on the card when its download fails, so it isn't lost.
        QCOMPARE(sim_->itemsOnCard(), std::vector<std::string>{"IMG_0001.JPG"});
    }

    void unusableDirectoryIsReported()
    {
        start();
        QVERIFY(QDir(dir_->path()).mkdir("gone"));
        // The camera holds the address of downloads, so the change reaches it although the session
        // is already open. The folder is made and removed again to leave a path that is well
        // formed but doesn't exist.
        downloads.folder = here("gone");  // the pictures' folder, removed after start-up
        QVERIFY(QDir(dir_->path()).rmdir("gone"));
        QSignalSpy failed(&sim_->events(), &CameraEvents::downloadFailed);
        shoot();
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed.at(0).at(0).value<DownloadFailure>().reason, QString(sdkErrorText(err::fromErrno(ENOENT))));
    }

    void faultAtCall_data()
    {
        QTest::addColumn<QString>("rule");
        QTest::addColumn<std::vector<SdkError>>("results");
        QTest::addColumn<QStringList>("files");
        // The third command works again and its picture is number 2, so a failed command uses up
        // no number.
        QTest::newRow("2nd only") << "sendCommand:2" << std::vector<SdkError>{0, err::SimulatedFault, 0}
                                  << QStringList{"IMG_0001.JPG", "IMG_0002.JPG"};
        // The plus keeps the fault going from the second call on, so one picture is all that
        // arrives.
        QTest::newRow("2nd on") << "sendCommand:2+"
                                << std::vector<SdkError>{0, err::SimulatedFault, err::SimulatedFault}
                                << QStringList{"IMG_0001.JPG"};
    }

    void faultAtCall()
    {
        QFETCH(QString, rule);
        QFETCH(std::vector<SdkError>, results);
        QFETCH(QStringList, files);
        // smallCamera takes plain pointers, so the bytes need a variable that lives until the rule
        // has been parsed.
        const QByteArray text = rule.toLatin1();
        start(smallCamera({text.constData()}));
        std::vector<SdkError> got;
        // The results are gathered first and compared afterwards, so a failing call doesn't cut
        // the series short and the message shows the whole sequence.
        for (std::size_t i = 0; i < results.size(); ++i)
            got.push_back(takePicture(camera_));
        QVERIFY(sim_->waitForPendingEvents(kWait));
        QCOMPARE(got, results);
        QCOMPARE(filesHere(), files);
    }

    void noCamera()
    {
        // start() can't be used, because it insists on finding a camera.
        sim_ = std::make_unique<SimulatedCamera>(smallCamera({}, 0));
        setActiveSdk(sim_.get());
        QCOMPARE(sim_->initialize(), err::Ok);
        // A made-up handle that is not used as a camera: it shows that a failed search leaves the
        // caller's variable as it was, rather than setting it to null.
        CameraRef camera = reinterpret_cast<CameraRef>(std::uintptr_t(0x1234));
        QCOMPARE(findFirstCamera(camera), err::DeviceNotFound);
        QCOMPARE(camera, reinterpret_cast<CameraRef>(std::uintptr_t(0x1234)));
    }

    void receivedKeepsWritesInOrder()
    {
        start();
        setAperture(camera_, 0x38);
        setShutterSpeed(camera_, 0x78);
        takePicture(camera_);
        std::uint32_t mode = 0;
        QCOMPARE(getShootingMode(camera_, mode), err::Ok);
        QCOMPARE(mode, 3u);
        const auto got = sim_->received();
        // Two writes and one command. Opening the session, setting the handler and reading the
        // shooting mode leave no entry, so a test can compare this list without filtering it. The
        // size is checked before the entries are indexed.
        QCOMPARE(got.size(), std::size_t(3));
        QCOMPARE(got[0].operation, std::string("setPropertyData"));
        QCOMPARE(got[0].code, prop::Aperture);
        QCOMPARE(got[0].value, 0x38u);
        QCOMPARE(got[1].code, prop::ShutterSpeed);
        QCOMPARE(got[1].value, 0x78u);
        QCOMPARE(got[2].operation, std::string("sendCommand"));
        QCOMPARE(got[2].code, kCommandTakePicture);
    }

    void eventArrivesOnCameraThread()
    {
        // Cleared first, so a thread recorded by an earlier test can't make this one pass.
        handlerThread = nullptr;
        start(smallCamera(), &recordingThreadHandler);
        // No shot is taken: the camera offers a file of known content, so the bytes can be
        // compared exactly after the download.
        sim_->offerItem("OFFERED.JPG", QByteArray("picture bytes"));
        QVERIFY(sim_->waitForPendingEvents(kWait));
        QVERIFY(handlerThread.load() != nullptr);
        QVERIFY(handlerThread.load() != QThread::currentThread());
        QFile file(here("OFFERED.JPG"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("picture bytes"));
    }

    void handlesAreChecked()
    {
        // This camera is built but not initialised, to see its refusal; start() below replaces it
        // with a working one.
        sim_ = std::make_unique<SimulatedCamera>(smallCamera());
        CameraRef list = nullptr;
        QCOMPARE(sim_->getCameraList(&list), err::NotInitialised);
        start();
        const auto bogus = reinterpret_cast<CameraRef>(std::uintptr_t(0x99));
        QCOMPARE(sim_->sendCommand(bogus, kCommandTakePicture, 0), err::InvalidHandle);
        QCOMPARE(sim_->getCameraList(&list), err::Ok);
        // The handle is real but of the wrong kind, so the check must look at what a handle stands
        // for and not merely whether it is known.
        QCOMPARE(sim_->sendCommand(list, kCommandTakePicture, 0), err::InvalidHandle);  // a list, not a camera
        QCOMPARE(sim_->release(list), err::Ok);
        // A released handle is no longer known, so releasing it twice is an error and not a silent
        // success.
        QCOMPARE(sim_->release(list), err::InvalidHandle);
        QCOMPARE(sim_->closeSession(camera_), err::Ok);
        // After closing, the camera's handle is still valid and it is the session that is missing,
        // so the error differs from the one for a bad handle.
        QCOMPARE(setAperture(camera_, 0x30), err::SessionNotOpen);
        QCOMPARE(takePicture(camera_), err::SessionNotOpen);
        QCOMPARE(sim_->terminate(), err::Ok);
        // Once terminated, the camera reports that first, even for a handle that was good before.
        QCOMPARE(sim_->openSession(camera_), err::NotInitialised);
        QCOMPARE(sim_->terminate(), err::NotInitialised);
    }

    void terminateWhileHandlerRuns()
    {
        // The stage is reset before the camera starts, or a 2 left over from an earlier run would
        // let the handler straight through.
        handlerStage = 0;
        start(smallCamera(), &gatedHandler);
        QSignalSpy failed(&sim_->events(), &CameraEvents::downloadFailed);
        sim_->offerItem("LATE.JPG", QByteArray(1 << 20, 'x'));
        // terminate() must meet a handler that is already running, so the test goes on only when
        // the handler says it is inside.
        QVERIFY(spinUntil([] { return handlerStage.load() == 1; }));

        std::atomic<SdkError> result{err::Unspecified};
        // terminate() runs on a thread of its own, since the test's thread has to stay free to
        // open the gate while the call is in progress.
        std::thread stopper([&] { result = sim_->terminate(); });
        CameraRef list = nullptr;
        // Polling until the camera answers NotInitialised shows that the shutdown has begun while
        // the handler is still held. The outcome is kept and checked later, because a QVERIFY that
        // returned here would destroy a thread not yet joined and end the program.
        const bool stopped = spinUntil([&] { return sim_->getCameraList(&list) == err::NotInitialised; });
        // From here the handler tries its download on a camera that is shutting down, so one
        // failure is reported and no file is left.
        handlerStage = 2;
        stopper.join();
        QVERIFY(stopped);
        QCOMPARE(result.load(), err::Ok);
        QVERIFY(filesHere().isEmpty());
        QCOMPARE(failed.count(), 1);
        QCOMPARE(sim_->initialize(), err::Ok);  // and it starts again
    }

    // The take-picture command lasts as long as the shot; terminating the camera ends it at once
    // and nothing is offered.
    void terminateEndsAShotInProgress()
    {
        SimulatedCamera::Options options = smallCamera();
        // An hour, so that the shot can't end by itself during the test; a quick return must come
        // from terminate().
        options.shotLatency = std::chrono::hours(1);
        start(options);
        // A placeholder that means the command hasn't returned yet; it is checked once the shot is
        // known to be under way.
        std::atomic<SdkError> result{0xFFFF};
        std::thread shooter([&] { result = takePicture(camera_); });
        // Waits until the camera has recorded the command, so that terminate() interrupts a shot
        // and doesn't come before it.
        QTRY_VERIFY(!sim_->received().empty());
        QCOMPARE(result.load(), SdkError(0xFFFF));
        QCOMPARE(sim_->terminate(), err::Ok);
        // The join comes before the result is read, so the value is the one the command really
        // returned and not the placeholder.
        shooter.join();
        QCOMPARE(result.load(), err::NotInitialised);
        QVERIFY(filesHere().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestSimulatedCamera)
#include "tst_simulatedcamera.moc"
