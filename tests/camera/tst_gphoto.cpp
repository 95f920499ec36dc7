// The real-camera back-end against libgphoto2's own virtual PTP camera (built by
// scripts/build-vcamera.sh), through the same access layer the program uses. Without the
// virtual camera these tests say so and are skipped, never passed.

#include "camera/AccessLayer.h"
#include "camera/CameraEvents.h"
#include "camera/TracingSdk.h"
#include "camera/gphoto/GphotoCamera.h"
#include "session/UnsavedRetry.h"

#include <gphoto2/gphoto2-port-result.h>
#include <gphoto2/gphoto2-result.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <atomic>
#include <mutex>

#include <unistd.h>

using namespace quorbel;

namespace {

std::atomic<int> transferEvents{0};
std::atomic<bool> handledOnMainThread{false};

SdkError recordingHandler(std::uint32_t event, CameraRef object, void* context)
{
    if (event == kObjectEventTransferRequest)
        ++transferEvents;
    if (QThread::currentThread() == QCoreApplication::instance()->thread())
        handledOnMainThread = true;
    return handleObjectEvent(event, object, context);
}

// Where the tests' downloads go: the suite's temporary folder, never the current directory.
DownloadTarget downloadTarget;
QString inFolder(const QString& name)
{
    return QDir(downloadTarget.folder).filePath(name);
}

// A camera opened the way start-up opens it; closed and shut down however the test ends.
struct Session {
    std::unique_ptr<CameraSdk> sdk;
    CameraRef camera = nullptr;
    bool open = false;

    SdkError start(GphotoCamera::Options options, bool traced = false, const QString& traceFile = {})
    {
        sdk = std::make_unique<GphotoCamera>(std::move(options));
        if (traced)
            sdk = std::make_unique<TracingSdk>(std::move(sdk), traceFile.toStdString());
        setActiveSdk(sdk.get());
        SdkError result = sdk->initialize();
        if (result == err::Ok)
            result = findFirstCamera(camera);
        if (result == err::Ok)
            result = sdk->setObjectEventHandler(camera, kObjectEventAll, &recordingHandler, &downloadTarget);
        if (result == err::Ok)
            result = sdk->openSession(camera);
        open = result == err::Ok;
        return result;
    }
    GphotoCamera& gphoto()
    {
        if (auto* traced = dynamic_cast<TracingSdk*>(sdk.get()))
            return static_cast<GphotoCamera&>(traced->inner());
        return static_cast<GphotoCamera&>(*sdk);
    }
    ~Session()
    {
        if (sdk) {
            sdk->waitForPendingEvents(std::chrono::seconds(30));
            sdk->events().waitIdle(std::chrono::seconds(30));
            if (open)
                sdk->closeSession(camera);
            sdk->terminate();
        }
        setActiveSdk(nullptr);
    }
};

// Every file on the open camera, as folder/name, in every folder it has: the virtual camera moves
// on to a new folder now and then (100GPHOT, 101GPHOT, ...).
QStringList filesOnCamera(GphotoCamera& camera, const std::string& folder = "/")
{
    QStringList files;
    for (const std::string& name : camera.listFiles(folder))
        files << QString::fromStdString(folder + (folder == "/" ? "" : "/") + name);
    for (const std::string& sub : camera.listFolders(folder))
        files << filesOnCamera(camera, folder + (folder == "/" ? "" : "/") + sub);
    return files;
}

// A clock whose waits end at once, unless stopped.
class InstantClock final : public base::SequenceClock {
public:
    base::SteadyTime now() override { return now_; }
    bool waitUntil(base::SteadyTime deadline, base::StopSignal& stop) override
    {
        now_ = std::max(now_, deadline);
        return !stop.requested();
    }

private:
    base::SteadyTime now_{};
};

QStringList namesOf(const QStringList& paths)
{
    QStringList names;
    for (const QString& path : paths)
        names << path.section(QLatin1Char('/'), -1);
    return names;
}

// What a back-end's events report from the camera's thread, received queued and read on the
// test's thread only. Listens once the session's back-end exists.
struct DownloadReports : QObject {
    QStringList saved;
    QList<SavedFile> files;
    QStringList failedNames;
    QList<DownloadFailure> failures;
    QStringList notices;

    void listen(CameraEvents& events)
    {
        connect(&events, &CameraEvents::saved, this, [this](const SavedFile& file) {
            saved << file.fileName;
            files << file;
        }, Qt::QueuedConnection);
        connect(&events, &CameraEvents::downloadFailed, this, [this](const DownloadFailure& f) {
            failedNames << f.fileName;
            failures << f;
        }, Qt::QueuedConnection);
        connect(&events, &CameraEvents::notice, this, [this](const QString& line) { notices << line; }, Qt::QueuedConnection);
    }
};

}  // namespace

#define NEED_VCAMERA()                                  \
    do {                                                \
        if (!skipReason.isEmpty())                      \
            QSKIP(qPrintable(skipReason));              \
    } while (false)

class TestGphoto : public QObject {
    Q_OBJECT

    QString skipReason;
    QString iolibs;
    QString picture;   // the picture the virtual camera copies at each capture
    QTemporaryDir* dir = nullptr;
    QTemporaryDir* noCameraIolibs = nullptr;
    std::unique_ptr<Session> shared;  // one open camera for the tests of settings

    // The shared session, opened on first use; null when the camera cannot be opened.
    Session* sharedSession()
    {
        if (!shared) {
            shared = std::make_unique<Session>();
            if (shared->start({}) != err::Ok)
                shared.reset();
        }
        return shared.get();
    }

    void useIolibs(const QString& path) { qputenv("IOLIBS", QFile::encodeName(path)); }

private slots:
    void initTestCase()
    {
        iolibs = qEnvironmentVariable("QUORBEL_VCAMERA_IOLIBS");
        if (iolibs.isEmpty()) {
            const QString cache = qEnvironmentVariableIsSet("XDG_CACHE_HOME")
                                      ? qEnvironmentVariable("XDG_CACHE_HOME")
                                      : QDir::homePath() + QStringLiteral("/.cache");
            iolibs = cache + QStringLiteral("/quorbel/vcamera/" QUORBEL_GPHOTO2_VERSION "/iolibs");
        }
        picture = QDir::cleanPath(iolibs + QStringLiteral("/../images/DCIM/100TEST/IMG_0001.JPG"));
        if (!QFile::exists(iolibs + QStringLiteral("/vusb.so")) || !QFile::exists(picture))
            skipReason = QStringLiteral("SKIPPED: libgphoto2's virtual camera is not built in %1; "
                                        "bash scripts/build-vcamera.sh builds it (bash scripts/test.sh runs it)")
                             .arg(iolibs);
        useIolibs(iolibs);

        dir = new QTemporaryDir;
        QVERIFY(dir->isValid());
        downloadTarget = DownloadTarget{dir->path(), {}};

        // Only the system's USB port driver: no camera on a machine without one plugged in.
        noCameraIolibs = new QTemporaryDir;
        QVERIFY(QFile::link(QStringLiteral(QUORBEL_GPHOTO2_IOLIBS "/usb1.so"), noCameraIolibs->filePath("usb1.so")));
    }

    void cleanupTestCase()
    {
        shared.reset();
        downloadTarget = {};
        delete dir;
        delete noCameraIolibs;
    }

    // Tests that open a camera of their own close the shared one first: one session at a time.
    void init()
    {
        useIolibs(iolibs);
        const QByteArray name = QTest::currentTestFunction();
        if (name != "writesReachTheCamera" && name != "lacksAreRefused" && name != "shootingModeWithoutSettingIsNonZero")
            shared.reset();
    }

    void noCameraGivesNotFound()
    {
        useIolibs(noCameraIolibs->path());
        Session session;
        QCOMPARE(session.start({}), err::DeviceNotFound);
        QCOMPARE(session.camera, CameraRef{nullptr});
    }

    void cameraFoundAndSessionOpened()
    {
        NEED_VCAMERA();
        std::vector<DetectedCamera> cameras;
        std::string error;
        QVERIFY2(detectCameras(cameras, error), error.c_str());
        QCOMPARE(cameras.size(), std::size_t(1));
        QCOMPARE(cameras[0].port, std::string("usb:001,001"));

        Session session;
        QCOMPARE(session.start({}), err::Ok);
        QVERIFY(session.camera != nullptr);
    }

    void cameraChosenByPortOrModel_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<uint>("result");
        QTest::newRow("port") << "usb:001,001" << uint(err::Ok);
        QTest::newRow("model, any case") << "nikon dsc d750" << uint(err::Ok);
        QTest::newRow("another port") << "usb:002,007" << uint(err::DeviceNotFound);
    }
    void cameraChosenByPortOrModel()
    {
        NEED_VCAMERA();
        QFETCH(QString, choice);
        QFETCH(uint, result);
        GphotoCamera::Options options;
        options.choice = choice.toStdString();
        Session session;
        QCOMPARE(session.start(options), SdkError(result));
    }

    // Writes land on the camera: read back through libgphoto2 from the open camera.
    void writesReachTheCamera_data()
    {
        QTest::addColumn<uint>("property");
        QTest::addColumn<uint>("code");
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QString>("value");
        QTest::newRow("1/10") << uint(prop::ShutterSpeed) << 0x53u << "shutterspeed" << "0.1000s";
        QTest::newRow("1/50") << uint(prop::ShutterSpeed) << 0x64u << "shutterspeed" << "0.0200s";
        QTest::newRow("1\"") << uint(prop::ShutterSpeed) << 0x38u << "shutterspeed" << "1.0000s";
        QTest::newRow("1/100") << uint(prop::ShutterSpeed) << 0x6Du << "shutterspeed" << "0.0100s";
        QTest::newRow("F5.6") << uint(prop::Aperture) << 0x30u << "f-number" << "f/5.6";
        QTest::newRow("F8.0") << uint(prop::Aperture) << 0x38u << "f-number" << "f/8";
        QTest::newRow("F22") << uint(prop::Aperture) << 0x50u << "f-number" << "f/22";
    }
    void writesReachTheCamera()
    {
        NEED_VCAMERA();
        QFETCH(uint, property);
        QFETCH(uint, code);
        QFETCH(QString, setting);
        QFETCH(QString, value);
        Session* session = sharedSession();
        QVERIFY(session);
        const SdkError result = property == prop::ShutterSpeed ? setShutterSpeed(session->camera, code)
                                                               : setAperture(session->camera, code);
        QCOMPARE(result, err::Ok);
        QCOMPARE(QString::fromStdString(session->gphoto().readSetting(setting.toStdString())), value);
    }

    // What the camera lacks is refused with a reason, and the camera keeps its value.
    void lacksAreRefused_data()
    {
        QTest::addColumn<uint>("property");
        QTest::addColumn<uint>("code");
        QTest::addColumn<uint>("result");
        QTest::addColumn<QString>("reason");
        QTest::newRow("1/40") << uint(prop::ShutterSpeed) << 0x63u << uint(err::ValueUnavailable) << "shutter speed 1/40";
        QTest::newRow("30\"") << uint(prop::ShutterSpeed) << 0x10u << uint(err::ValueUnavailable) << "shutter speed 30\"";
        QTest::newRow("F11") << uint(prop::Aperture) << 0x40u << uint(err::Ok) << "";
        QTest::newRow("ISO") << uint(prop::IsoSpeed) << 0x48u << uint(err::PropertyUnavailable) << "no ISO speed setting";
        QTest::newRow("white balance") << uint(prop::WhiteBalance) << 0u << uint(err::PropertyUnavailable)
                                       << "no white balance setting";
        QTest::newRow("metering") << uint(prop::MeteringMode) << 3u << uint(err::PropertyUnavailable)
                                  << "no metering mode setting";
        QTest::newRow("image quality") << uint(prop::ImageQuality) << 0x00120000u << uint(err::PropertyUnavailable)
                                       << "no image quality setting";
    }
    void lacksAreRefused()
    {
        NEED_VCAMERA();
        QFETCH(uint, property);
        QFETCH(uint, code);
        QFETCH(uint, result);
        QFETCH(QString, reason);
        Session* session = sharedSession();
        QVERIFY(session);
        QCOMPARE(setShutterSpeed(session->camera, 0x6D), err::Ok);  // 1/100
        takeCallWords();
        const std::uint32_t value = code;
        QCOMPARE(session->sdk->setPropertyData(session->camera, property, 0, sizeof value, &value), SdkError(result));
        // The back-end's words come back with the call, on the thread that made it.
        const QString said = takeCallWords();
        if (result != err::Ok) {
            QVERIFY(!said.isEmpty());
            QVERIFY2(said.contains(reason), qPrintable(said));
        }
        QCOMPARE(session->gphoto().readSetting("shutterspeed"), std::string("0.0100s"));
    }

    void shootingModeWithoutSettingIsNonZero()
    {
        NEED_VCAMERA();
        Session* session = sharedSession();
        QVERIFY(session);
        std::uint32_t mode = 77;
        QCOMPARE(getShootingMode(session->camera, mode), err::PropertyUnavailable);
        QCOMPARE(mode, 77u);
    }

    // A capture offers its file with 0x208 on the camera's thread; the file lands whole in the
    // working directory and leaves the camera's memory.
    void captureLandsTheFile()
    {
        NEED_VCAMERA();
        QTemporaryDir traceDir;
        const QString trace = traceDir.filePath("trace.txt");
        transferEvents = 0;
        handledOnMainThread = false;
        // The camera's thread reports; the names arrive here queued, read on this thread only.
        DownloadReports reports;
        QStringList& saved = reports.saved;
        QStringList& failed = reports.failedNames;
        {
            Session session;
            QCOMPARE(session.start({}, true, trace), err::Ok);
            reports.listen(session.sdk->events());
            const QStringList before = filesOnCamera(session.gphoto());
            QCOMPARE(takePicture(session.camera), err::Ok);
            QVERIFY(session.sdk->waitForPendingEvents(std::chrono::seconds(60)));
            QCoreApplication::processEvents();
            QCOMPARE(failed, QStringList{});
            QCOMPARE(saved.size(), 1);
            QCOMPARE(transferEvents.load(), 1);
            QVERIFY(!handledOnMainThread);

            const QString name = saved[0];
            QVERIFY2(name.startsWith("GPH_") && name.endsWith(".JPG"), qPrintable(name));
            QFile got(inFolder(name));
            QFile source(picture);
            QVERIFY(got.open(QIODevice::ReadOnly));
            QVERIFY(source.open(QIODevice::ReadOnly));
            QCOMPARE(got.size(), source.size());
            QVERIFY(got.readAll() == source.readAll());
            QCOMPARE(QDir(downloadTarget.folder).entryList(QDir::Files | QDir::Hidden), QStringList{name});

            // The virtual camera's memory is fixed, not a card: the picture leaves it, from whichever
            // folder the camera put it in. The listing sees the camera's own files, so it looks.
            const QStringList after = filesOnCamera(session.gphoto());
            QVERIFY2(!after.isEmpty(), "the camera's folders list no file at all");
            QVERIFY2(!namesOf(after).contains(name), qPrintable(after.join(' ')));
            QCOMPARE(after, before);
            QVERIFY(QFile::remove(inFolder(name)));
        }
        // Both back-ends trace the same operations, one line per call.
        QFile lines(trace);
        QVERIFY(lines.open(QIODevice::ReadOnly));
        QStringList ops;
        for (const QByteArray& line : lines.readAll().split('\n'))
            if (!line.isEmpty())
                ops << QString::fromUtf8(line.split(' ').value(1));
        // The shot's line is written when the command returns, which may be after the download
        // on the camera's thread has begun.
        QStringList afterOpen = ops.mid(ops.indexOf("openSession") + 1);
        QCOMPARE(afterOpen.removeAll("sendCommand"), qsizetype(1));
        const QStringList expected{"getDirectoryItemInfo", "createFileStream", "download", "release",
                                   "downloadComplete", "release", "closeSession", "terminate"};
        QVERIFY2(afterOpen == expected, qPrintable(ops.join(' ')));
    }

    // The file of a shot Quorbel asked for names the shot's ticket; one shot on the body names none.
    void filesNameTheirShot()
    {
        NEED_VCAMERA();
        DownloadReports reports;
        Session session;
        QCOMPARE(session.start({}), err::Ok);
        reports.listen(session.sdk->events());
        const TakenShot shot = takeShot(session.camera, 4, 7);
        QCOMPARE(shot.result, err::Ok);
        QVERIFY(session.sdk->waitForPendingEvents(std::chrono::seconds(60)));
        QTRY_COMPARE(reports.files.size(), 1);
        QCOMPARE(reports.files[0].shot.shotId, shot.ticket.shotId);
        QCOMPARE(reports.files[0].shot.slot, 4);
        QCOMPARE(reports.files[0].shot.position, 7);
        QVERIFY2(reports.files[0].cameraName.startsWith("GPH_"), qPrintable(reports.files[0].cameraName));
        QCOMPARE(session.gphoto().fireShutterOnBody(), err::Ok);
        QTRY_COMPARE_WITH_TIMEOUT(reports.files.size(), 2, 30000);
        QCOMPARE(reports.files[1].shot.shotId, 0);
        for (const SavedFile& file : std::as_const(reports.files))
            QVERIFY(QFile::remove(inFolder(file.fileName)));
    }

    // A folder that cannot be listed says so, whether the camera refused the listing or the list
    // itself could not be made; nothing is listed.
    void failedListingSaysSo_data()
    {
        QTest::addColumn<bool>("noList");
        QTest::newRow("no such folder") << false;
        QTest::newRow("no list") << true;
    }
    void failedListingSaysSo()
    {
        NEED_VCAMERA();
        QFETCH(bool, noList);
        auto failing = std::make_shared<std::atomic<bool>>(false);
        GphotoCamera::Options options;
        options.resultHook = [failing](std::string_view call, int result) {
            return call == "gp_list_new" && failing->load() ? GP_ERROR_NO_MEMORY : result;
        };
        Session session;
        QCOMPARE(session.start(options), err::Ok);
        SdkError error = err::Unspecified;
        session.gphoto().listFolders("/", &error);
        QCOMPARE(error, err::Ok);
        *failing = noList;
        const std::vector<std::string> names = session.gphoto().listFiles(noList ? "/" : "/no/such/folder", &error);
        QVERIFY(names.empty());
        QVERIFY2(error != err::Ok, sdkErrorText(error));
    }

    // A picture shot on the camera body arrives as a camera event and is downloaded as well.
    void shotOnTheBodyIsDownloaded()
    {
        NEED_VCAMERA();
        transferEvents = 0;
        // The camera's thread reports; the names arrive here queued, read on this thread only.
        DownloadReports reports;
        QStringList& saved = reports.saved;
        Session session;
        QCOMPARE(session.start({}), err::Ok);
        reports.listen(session.sdk->events());
        QCOMPARE(session.gphoto().fireShutterOnBody(), err::Ok);
        QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 30000);
        QCOMPARE(transferEvents.load(), 1);
        const QString name = saved[0];
        QCOMPARE(QFileInfo(inFolder(name)).size(), QFileInfo(picture).size());
        QVERIFY(QFile::remove(inFolder(name)));
    }

    // The working folder on a small file system: a picture that does not fit is refused with the
    // disk's own reason before a byte is fetched, stays in the camera's memory, and is saved
    // after room is made: with the next Capture, which works, or by the retry without one.
    void fullDiskThenRoomAgain()
    {
        NEED_VCAMERA();
        if (::geteuid() != 0)
            QSKIP("SKIPPED: mounting an 8 MB file system for the working folder needs root");
        QTemporaryDir mountPoint;
        QProcess mount;
        mount.start("mount", {"-t", "tmpfs", "-o", "size=8m", "tmpfs", mountPoint.path()});
        if (!mount.waitForFinished(30000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
            QSKIP(qPrintable("SKIPPED: an 8 MB tmpfs could not be mounted: " + mount.readAllStandardError()));
        struct Unmount {
            QString path;
            QString back;
            ~Unmount()
            {
                downloadTarget.folder = back;
                QProcess::execute("umount", {path});
            }
        } unmount{mountPoint.path(), downloadTarget.folder};
        downloadTarget.folder = mountPoint.path();  // the pictures' folder is the small one

        DownloadReports reports;
        QStringList& saved = reports.saved;
        QList<DownloadFailure>& failed = reports.failures;
        Session session;
        QCOMPARE(session.start({}), err::Ok);
        reports.listen(session.sdk->events());
        auto settle = [&] {
            QVERIFY(session.sdk->waitForPendingEvents(std::chrono::seconds(60)));
            QCoreApplication::processEvents();
        };

        QCOMPARE(takeShot(session.camera, 2, 0).result, err::Ok);
        settle();
        QCOMPARE(saved.size(), 1);
        QCOMPARE(takeShot(session.camera, 3, 0).result, err::Ok);  // 6 MB more do not fit in 8 MB
        settle();
        QCOMPARE(failed.size(), 1);
        QVERIFY2(failed[0].fileName.startsWith("GPH_"), qPrintable(failed[0].fileName));
        QCOMPARE(failed[0].reason, QString("No space left on device"));
        QCOMPARE(failed[0].shot.slot, 3);
        QVERIFY(failed[0].repeats);
        QCOMPARE(int(failed[0].copy), int(DownloadFailure::Copy::InCameraMemory));
        QCOMPARE(QDir(downloadTarget.folder).entryList(QDir::Files | QDir::Hidden), QStringList{saved[0]});  // nothing half-written
        const QStringList onCamera = namesOf(filesOnCamera(session.gphoto()));
        QVERIFY2(onCamera.contains(failed[0].fileName), qPrintable(onCamera.join(' ')));
        QCOMPARE(session.sdk->unsavedPictures().size(), std::size_t(1));

        // Room for one picture again: the next Capture works; the picture kept in memory is saved
        // first, and the new one, which no longer fits, waits in the camera's memory in its turn.
        QVERIFY(QFile::remove(inFolder(saved[0])));
        QCOMPARE(takeShot(session.camera, 4, 0).result, err::Ok);
        settle();
        QCOMPARE(saved.size(), 2);
        QCOMPARE(saved[1], failed[0].fileName);
        QCOMPARE(QFileInfo(inFolder(saved[1])).size(), QFileInfo(picture).size());
        QCOMPARE(failed.size(), 2);
        QCOMPARE(failed[1].reason, QString("No space left on device"));
        QCOMPARE(failed[1].shot.slot, 4);
        const auto unsaved = session.sdk->unsavedPictures();
        QCOMPARE(unsaved.size(), std::size_t(1));
        QCOMPARE(QString::fromStdString(unsaved[0].fileName), failed[1].fileName);
        QCOMPARE(int(unsaved[0].kept), int(PictureKept::InCameraMemory));
        QVERIFY(unsaved[0].failedBefore);

        // Room again, and no Capture: the retry offers the picture kept in memory at its next look
        // and says it is saved, once; the back-end's thread downloads it.
        QVERIFY(QFile::remove(inFolder(saved[1])));
        QStringList said;
        std::mutex saidMutex;
        {
            session::UnsavedRetry retry(
                *session.sdk, std::make_shared<InstantClock>(),
                [&](const QString& line) {
                    std::lock_guard lock(saidMutex);
                    said << line;
                },
                downloadTarget);
            retry.downloadFailed(failed[1].bytes);
            QVERIFY(retry.waitUntilResting(std::chrono::seconds(60)));
        }
        QCoreApplication::processEvents();
        QCOMPARE(said, QStringList{failed[1].fileName + ", kept in the camera's memory since its download failed, is "
                                                        "saved now."});
        QCOMPARE(saved.size(), 3);
        QCOMPARE(saved[2], failed[1].fileName);
        QCOMPARE(QFileInfo(inFolder(saved[2])).size(), QFileInfo(picture).size());
        QCOMPARE(failed.size(), 2);
        QCOMPARE(session.sdk->unsavedPictures().size(), std::size_t(0));
    }

    // A transfer that broke off and left libgphoto2's connection unable to answer: the connection
    // is opened again and said, the camera keeps the picture, and the next Capture brings both.
    void brokenConnectionIsReopened()
    {
        NEED_VCAMERA();
        auto breakNext = std::make_shared<std::atomic<bool>>(true);
        GphotoCamera::Options options;
        options.resultHook = [breakNext](std::string_view call, int result) {
            if (call == "gp_camera_file_get" && breakNext->load())
                return GP_ERROR_IO;
            if (call == "connection check" && breakNext->exchange(false))
                return GP_ERROR_IO;
            return result;
        };
        DownloadReports reports;
        QStringList& saved = reports.saved;
        QStringList& notices = reports.notices;
        QList<DownloadFailure>& failed = reports.failures;
        Session session;
        QCOMPARE(session.start(options), err::Ok);
        reports.listen(session.sdk->events());
        QCOMPARE(takeShot(session.camera, 0, 0).result, err::Ok);
        QVERIFY(session.sdk->waitForPendingEvents(std::chrono::seconds(60)));
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0].shot.slot, 0);
        QCOMPARE(failed[0].reason, QString(gp_result_as_string(GP_ERROR_IO)));
        QCOMPARE(int(failed[0].copy), int(DownloadFailure::Copy::InCameraMemory));
        QTRY_COMPARE(notices.size(), 1);
        QVERIFY2(notices[0].contains("opened it again"), qPrintable(notices[0]));
        QCOMPARE(QDir(downloadTarget.folder).entryList(QDir::Files | QDir::Hidden), QStringList{});

        // The connection works again. (The virtual camera starts afresh when it is opened again,
        // numbering included, so its new picture takes the old one's name.)
        QCOMPARE(takeShot(session.camera, 1, 0).result, err::Ok);
        QVERIFY(session.sdk->waitForPendingEvents(std::chrono::seconds(60)));
        QTRY_COMPARE(saved.size(), 1);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(QFileInfo(inFolder(saved[0])).size(), QFileInfo(picture).size());
        QVERIFY(QFile::remove(inFolder(saved[0])));
    }

    // A busy camera is asked again for a short while before its refusal is reported, with
    // libgphoto2's own words.
    void busyCameraIsRetried()
    {
        NEED_VCAMERA();
        auto busyLeft = std::make_shared<std::atomic<int>>(2);
        GphotoCamera::Options options;
        options.busyRetry = std::chrono::milliseconds(150);
        options.resultHook = [busyLeft](std::string_view call, int result) {
            if (call == "gp_camera_set_single_config" && busyLeft->load() != 0) {
                if (*busyLeft > 0)
                    --*busyLeft;
                return GP_ERROR_CAMERA_BUSY;
            }
            return result;
        };
        Session session;
        QCOMPARE(session.start(options), err::Ok);
        QCOMPARE(setAperture(session.camera, 0x38), err::Ok);  // F8.0 after two busy answers
        QCOMPARE(busyLeft->load(), 0);
        QCOMPARE(session.gphoto().readSetting("f-number"), std::string("f/8"));

        *busyLeft = -1;  // busy for good
        const SdkError result = setAperture(session.camera, 0x50);
        QCOMPARE(result, err::fromLibrary(GP_ERROR_CAMERA_BUSY));
        QCOMPARE(QString(sdkErrorText(result)), QString(gp_result_as_string(GP_ERROR_CAMERA_BUSY)));
    }

    // Unplugged mid-session: said once, and every later call fails at once without touching
    // the camera.
    void unpluggedCameraFailsAtOnce()
    {
        NEED_VCAMERA();
        auto unplugged = std::make_shared<std::atomic<bool>>(false);
        auto callsAfter = std::make_shared<std::atomic<int>>(0);
        GphotoCamera::Options options;
        options.resultHook = [unplugged, callsAfter](std::string_view call, int result) {
            if (!*unplugged)
                return result;
            ++*callsAfter;
            return call == "camera present" ? GP_ERROR_IO_USB_FIND : GP_ERROR_IO;
        };
        Session session;
        QCOMPARE(session.start(options), err::Ok);
        QSignalSpy lost(&session.sdk->events(), &CameraEvents::cameraLost);

        *unplugged = true;
        QCOMPARE(setAperture(session.camera, 0x30), err::CameraDisconnected);
        QTRY_COMPARE(lost.count(), 1);
        const QString reason = lost[0][0].toString();
        QVERIFY2(reason.contains(QString(gp_result_as_string(GP_ERROR_IO))) && reason.contains("usb:001,001"),
                 qPrintable(reason));

        const int calls = callsAfter->load();
        std::uint32_t mode = 0;
        QCOMPARE(takePicture(session.camera), err::CameraDisconnected);
        QCOMPARE(setShutterSpeed(session.camera, 0x6D), err::CameraDisconnected);
        QCOMPARE(getShootingMode(session.camera, mode), err::CameraDisconnected);
        QCOMPARE(callsAfter->load(), calls);
        QCOMPARE(lost.count(), 1);
        QCOMPARE(QString(sdkErrorText(err::CameraDisconnected)).isEmpty(), false);
    }

    void listCamerasPrintsIt()
    {
        NEED_VCAMERA();
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("IOLIBS", iolibs);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORBEL_BINARY), {"--list-cameras"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(process.exitCode(), 0);
        const QStringList lines = QString::fromUtf8(process.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines[0].endsWith("\tusb:001,001") && lines[0].size() > 12, qPrintable(lines[0]));

        env.insert("IOLIBS", noCameraIolibs->path());
        process.setProcessEnvironment(env);
        process.start(QStringLiteral(QUORBEL_BINARY), {"--list-cameras"});
        QVERIFY(process.waitForFinished(60000));
        QCOMPARE(process.exitCode(), 0);
        QCOMPARE(process.readAllStandardOutput(), QByteArray());
    }
};

QTEST_GUILESS_MAIN(TestGphoto)
#include "tst_gphoto.moc"
