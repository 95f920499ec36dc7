// The access layer against a recording fake: what it calls, in which order, what it releases,
// and what reaches the folder pictures are saved in (never the process's current directory).

#include "camera/AccessLayer.h"
#include "camera/Backend.h"
#include "camera/CameraEvents.h"
#include "camera/FileNames.h"
#include "camera/sim/SimulatedCamera.h"
#include "fakes/RecordingSdk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <mutex>

#include <sys/stat.h>

using namespace quorbel;
using quorbel::test::RecordingSdk;

// Drives the access layer's free functions against a scripted fake and compares four things: the
// returned code, the recorded calls, the files in a temporary folder and the signals sent. Qt Test
// runs init and cleanup around every data row, so each row starts with a new fake, an empty folder
// and a new target. A test first scripts the fake through its results, items and hooks, then makes
// the call, then inspects what was recorded. Slots ending in _data fill the table for the slot of
// the same name, and QFETCH reads one row of it.
class TestAccessLayer : public QObject {
    Q_OBJECT

    RecordingSdk* sdk = nullptr;
    // Owned here and made anew by init. Deleting it removes the folder with its contents, so
    // nothing a row saves is seen by the next.
    QTemporaryDir* dir = nullptr;
    // Its address is handed to handleObjectEvent as the handler's context, so it has to outlive
    // any event still under way.
    DownloadTarget target;  // the test's folder, where downloads go

    // The handle under which tests register their picture with the fake. Its value is arbitrary;
    // it just has to differ from the camera and list handles, so that a release can be traced to
    // the right object.
    static const CameraRef kItem;

    // Hidden files are listed too, because the temporary download name starts with a dot: without
    // that flag a leftover .part file would go unnoticed. Sorting by name makes the result
    // comparable with a fixed list.
    QStringList filesHere() const
    {
        return QDir(dir->path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
    }
    // A file of the folder downloads go to.
    QString here(const QString& name) const { return QDir(dir->path()).filePath(name); }

private slots:
    void init()
    {
        // The fake must be active before a test calls the access layer, since those functions take
        // no SDK argument and reach it through the active one.
        sdk = new RecordingSdk;
        setActiveSdk(sdk);
        dir = new QTemporaryDir;
        // A whole new value is assigned, so a probe that an earlier row put into the target does
        // not carry over.
        target = DownloadTarget{dir->path(), {}};
    }
    void cleanup()
    {
        // Deregistered before it is deleted, so the active SDK is not left pointing at a destroyed
        // fake.
        setActiveSdk(nullptr);
        delete sdk;
        delete dir;
    }

    // The row's failingOp is scripted to return DeviceBusy, and expected is what the caller must
    // get. cameraWritten says whether the output argument may change; ops is the complete call
    // sequence, so an extra call fails the row as well.
    void findFirstCamera_data()
    {
        QTest::addColumn<quint32>("count");
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<bool>("cameraWritten");
        QTest::addColumn<QStringList>("ops");
        const QStringList all{"getCameraList", "getChildCount", "getChildAtIndex", "release"};
        QTest::newRow("one camera") << 1u << "" << 0u << true << all;
        QTest::newRow("two cameras: the first") << 2u << "" << 0u << true << all;
        // With a count of 0 no child is asked for, yet the list was obtained and must still be
        // released.
        QTest::newRow("no camera") << 0u << "" << 0x80u << false
                                   << QStringList{"getCameraList", "getChildCount", "release"};
        // The count query's own DeviceBusy is not what comes back: a count of 0 is reported as
        // 0x80 whether the query succeeded or not.
        QTest::newRow("count fails, count 0: 0x80 wins") << 1u << "getChildCount" << 0x80u << false
                                                         << QStringList{"getCameraList", "getChildCount", "release"};
        QTest::newRow("list fails: nothing to release") << 1u << "getCameraList" << quint32(err::DeviceBusy) << false
                                                        << QStringList{"getCameraList"};
        // Same sequence as success: the release comes last even though the child call before it
        // failed, and the child's error is returned.
        QTest::newRow("child fails: list released") << 1u << "getChildAtIndex" << quint32(err::DeviceBusy) << false
                                                    << all;
    }
    void findFirstCamera()
    {
        QFETCH(quint32, count);
        QFETCH(QString, failingOp);
        QFETCH(quint32, expected);
        QFETCH(bool, cameraWritten);
        QFETCH(QStringList, ops);
        sdk->cameraCount = count;
        if (failingOp == "getChildCount")
            sdk->cameraCount = 0;  // a failing count query leaves the count at 0
        if (!failingOp.isEmpty())
            sdk->results[failingOp.toStdString()] = err::DeviceBusy;

        // A marker value that the fake does not hand out. If it is still there afterwards, the
        // function left its output argument alone on failure.
        CameraRef camera = RecordingSdk::handle(0x77);
        QCOMPARE(quorbel::findFirstCamera(camera), expected);
        QCOMPARE(sdk->ops(), ops);
        QCOMPARE(camera, cameraWritten ? RecordingSdk::kCamera0 : RecordingSdk::handle(0x77));
        // In the full sequence the third call, index 2, is getChildAtIndex; its argument 0 proves
        // that the first camera is taken even when there are two.
        if (ops.contains("getChildAtIndex"))
            QCOMPARE(sdk->calls()[2].args[0], 0u);
        // Checks which object was released, not just that a release happened: it must be the list,
        // as the camera is handed to the caller.
        if (ops.last() == "release")
            QCOMPARE(sdk->calls().back().args[0], reinterpret_cast<std::uintptr_t>(RecordingSdk::kList));
    }

    void objectEvents_data()
    {
        QTest::addColumn<quint32>("event");
        QTest::addColumn<bool>("nullObject");
        QTest::addColumn<QStringList>("ops");
        // The two releases free different objects. The first closes the stream before completion
        // is reported; the second, made by the event handler after the download has ended, frees
        // the item the event delivered.
        QTest::newRow("0x208 downloads, then releases")
            << 0x208u << false
            << QStringList{"getDirectoryItemInfo", "createFileStream", "download", "release", "downloadComplete",
                           "release"};
        QTest::newRow("other event: only released") << 0x204u << false << QStringList{"release"};
        // With no object there is nothing to free, so not even the release call may be made.
        QTest::newRow("null object: nothing released") << 0x204u << true << QStringList{};
    }
    void objectEvents()
    {
        QFETCH(quint32, event);
        QFETCH(bool, nullObject);
        QFETCH(QStringList, ops);
        // The last two values steer the transfer: -1 delivers all bytes and 0xFFFFFFFF announces
        // the content's real size. failedDownloads uses other values to break a transfer off or to
        // announce too much.
        sdk->addItem(kItem, {"IMG_0001.JPG", QByteArray("jpeg"), -1, 0xFFFFFFFF});
        const CameraRef object = nullObject ? nullptr : kItem;
        QCOMPARE(handleObjectEvent(event, object, &target), 0u);
        QCOMPARE(sdk->ops(), ops);
        // The last release must be of the event's object. The stream's release, where there is
        // one, comes earlier in the list.
        if (!ops.isEmpty())
            QCOMPARE(sdk->calls().back().args[0], reinterpret_cast<std::uintptr_t>(object));
    }

    void eventResultIsAlwaysZero()
    {
        sdk->results["getDirectoryItemInfo"] = err::DeviceBusy;
        // The download inside fails with DeviceBusy, but the handler does not pass that on to the
        // SDK. Callers learn of a failure from the downloadFailed signal instead.
        QCOMPARE(handleObjectEvent(0x208, kItem, &target), 0u);
    }

    void downloadSavesWholeFileUnderCameraName()
    {
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        const QByteArray content(100000, 'x');
        sdk->addItem(kItem, {"IMG_0007.JPG", content, -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), 0u);
        QCOMPARE(filesHere(), QStringList{"IMG_0007.JPG"});
        QFile f(here("IMG_0007.JPG"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), content);
        QCOMPARE(saved.count(), 1);
        QCOMPARE(saved[0][0].value<SavedFile>().fileName, QString("IMG_0007.JPG"));
        // The stream is created new and written, with the size of the record, and released.
        const auto calls = sdk->calls();
        QCOMPARE(calls[1].args, (std::vector<std::uint64_t>{1, 2}));
        QCOMPARE(calls[2].args[0], 100000u);
        // The stream is released before completion is reported. Here downloadComplete is the last
        // call: releasing the item is left to handleObjectEvent and does not happen when
        // downloadImage is called directly.
        QCOMPARE(calls[3].op, std::string("release"));
        QCOMPARE(calls.back().op, std::string("downloadComplete"));
    }

    // Before the camera is told a picture has arrived (and may drop its own copy), the file's
    // bytes are on the disk, the file has its name, and the name is on the disk.
    void pictureIsOnDiskBeforeTheCameraIsTold()
    {
        // Disk steps are noted in the same record as the SDK calls, so one list shows how the two
        // interleave. Two separate lists could not prove that the flush comes before
        // downloadComplete.
        setDiskStepObserver([this](const char* step) { sdk->note(step); });
        sdk->addItem(kItem, {"IMG_0008.JPG", QByteArray(5000, 'p'), -1, 0xFFFFFFFF});
        const QStringList expected{"getDirectoryItemInfo", "createFileStream", "download", "release", "flush",
                                   "rename", "flush directory", "downloadComplete"};
        const SdkError result = downloadImage(kItem, target);
        // The observer is taken away before the first comparison. A failing QCOMPARE returns from
        // the slot at once, and the observer would then stay installed for later tests with a
        // pointer to this one.
        setDiskStepObserver({});
        QCOMPARE(result, 0u);
        QCOMPARE(sdk->ops(), expected);
        QCOMPARE(filesHere(), QStringList{"IMG_0008.JPG"});
    }

    // Told after the picture is safe, a camera that refuses the completion costs nothing: the file
    // stays, is reported saved, and the log hears that the camera keeps its copy.
    void refusedCompletionKeepsThePicture()
    {
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        QSignalSpy failed(&sdk->events(), &CameraEvents::downloadFailed);
        QSignalSpy notice(&sdk->events(), &CameraEvents::notice);
        sdk->results["downloadComplete"] = err::DeviceBusy;
        sdk->addItem(kItem, {"IMG_0009.JPG", QByteArray("whole"), -1, 0xFFFFFFFF});
        // The error is returned although the picture was saved, so a nonzero result does not mean
        // that there is no file. The signals tell the two cases apart: one saved, none failed.
        QCOMPARE(downloadImage(kItem, target), quint32(err::DeviceBusy));
        QCOMPARE(filesHere(), QStringList{"IMG_0009.JPG"});
        QFile f(here("IMG_0009.JPG"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("whole"));
        QCOMPARE(saved.count(), 1);
        QCOMPARE(failed.count(), 0);
        QCOMPARE(notice.count(), 1);
        QCOMPARE(notice[0][0].toString(), QString("Saved IMG_0009.JPG, but the camera was not told it arrived (the "
                                                  "camera is busy): its own copy stays on the camera"));
        // The count of downloads under way must come back to 0 on this path too, although the last
        // SDK call failed.
        QCOMPARE(sdk->events().inFlight(), 0);
    }

    // A file already standing under the temporary name (left by a crash, or another program's)
    // is left alone and another name is tried; names cannot be guessed in advance.
    void temporaryNameClash_data()
    {
        // clashes is how many chosen names are found taken, and attempts how many streams must be
        // requested. A success needs one attempt more than there are clashes: 3 clashes, 4
        // attempts.
        QTest::addColumn<int>("clashes");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<int>("attempts");
        QTest::newRow("no clash") << 0 << 0u << 1;
        QTest::newRow("one stale file") << 1 << 0u << 2;
        QTest::newRow("three in a row") << 3 << 0u << 4;
        // 1000 is far more than the code will try, so all of its attempts clash. After 16 it stops
        // and returns the EEXIST error, which rules out an endless loop.
        QTest::newRow("every name taken: gives up with the reason") << 1000 << quint32(err::fromErrno(EEXIST)) << 16;
    }
    void temporaryNameClash()
    {
        QFETCH(int, clashes);
        QFETCH(quint32, expected);
        QFETCH(int, attempts);
        QStringList stale;
        // Runs just before the fake creates a stream and puts a file under the very name just
        // chosen, since a random name cannot be occupied beforehand. With clashes at 3 the first
        // three calls each plant a file; the fourth finds three in stale, returns early, and the
        // creation succeeds.
        sdk->beforeCreate = [&](const char* fileName) {
            if (stale.size() >= clashes)
                return;
            QFile f(QString::fromUtf8(fileName));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("stale");
            stale << QString::fromUtf8(fileName);
        };
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        sdk->addItem(kItem, {"IMG_0010.JPG", QByteArray("fresh"), -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), expected);

        QStringList names;
        for (const auto& c : sdk->calls())
            if (c.op == "createFileStream")
                names << QString::fromStdString(c.text);
        QCOMPARE(names.size(), attempts);
        // The form is a leading dot, 16 lowercase hexadecimal digits and .part. The dot hides the
        // file in ordinary listings, and the random digits keep the name from being predicted.
        static const QRegularExpression form(R"(^\.quorbel-[0-9a-f]{16}\.part$)");
        for (const QString& name : names) {
            QVERIFY2(form.match(QFileInfo(name).fileName()).hasMatch(), qPrintable(name));
            QCOMPARE(QFileInfo(name).absolutePath(), dir->path());  // in the folder, by its whole path
        }
        // A set drops duplicates, so equal sizes prove that a name found taken was not tried
        // again.
        QCOMPARE(QSet<QString>(names.begin(), names.end()).size(), names.size());

        for (const QString& name : stale) {  // untouched
            // The names in stale are absolute paths; QDir::filePath returns such a path unchanged,
            // so here() still gives the right file.
            QFile f(here(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("stale"));
        }
        // The folder must hold exactly the planted files plus, on success, the picture. When all
        // 16 attempts clash that makes 16 stale files and nothing else.
        QStringList files;
        for (const QString& name : stale)
            files << QFileInfo(name).fileName();
        if (expected == 0)
            files << "IMG_0010.JPG";
        files.sort();
        QCOMPARE(filesHere(), files);
        QCOMPARE(saved.count(), expected == 0 ? 1 : 0);
    }

    void existingFileIsNeverOverwritten()
    {
        QFile old(here("IMG_0001.JPG"));
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("precious");
        old.close();
        // The first numbered name is taken as well, by an empty file, so the search has to go on
        // to -2. A file of zero bytes counts as taken just like a full one.
        QFile old1(here("IMG_0001-1.JPG"));
        QVERIFY(old1.open(QIODevice::WriteOnly));
        old1.close();

        sdk->addItem(kItem, {"IMG_0001.JPG", QByteArray("new picture"), -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), 0u);
        // In this order the hyphen sorts before the dot, which is why the numbered names come
        // ahead of the plain one.
        QCOMPARE(filesHere(), (QStringList{"IMG_0001-1.JPG", "IMG_0001-2.JPG", "IMG_0001.JPG"}));
        QVERIFY(old.open(QIODevice::ReadOnly));
        QCOMPARE(old.readAll(), QByteArray("precious"));
        QFile fresh(here("IMG_0001-2.JPG"));
        QVERIFY(fresh.open(QIODevice::ReadOnly));
        QCOMPARE(fresh.readAll(), QByteArray("new picture"));
    }

    // deliver is how many bytes arrive before the transfer breaks, with -1 for all of them;
    // announced is the size the item's record claims, with 0xFFFFFFFF for the true one. The
    // content is 1000 bytes in every row.
    void failedDownloads_data()
    {
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<qsizetype>("deliver");
        QTest::addColumn<quint32>("announced");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<QStringList>("ops");
        // Once a stream exists it is released on failure too, but downloadComplete is missing:
        // calling it would tell the camera that the picture had arrived.
        const QStringList afterStream{"getDirectoryItemInfo", "createFileStream", "download", "release"};
        QTest::newRow("stream cannot be created: no download, no completion, nothing released")
            << "createFileStream" << qsizetype(-1) << 0xFFFFFFFFu << quint32(err::DeviceBusy)
            << QStringList{"getDirectoryItemInfo", "createFileStream"};
        QTest::newRow("item info fails") << "getDirectoryItemInfo" << qsizetype(-1) << 0xFFFFFFFFu
                                         << quint32(err::DeviceBusy) << QStringList{"getDirectoryItemInfo"};
        QTest::newRow("transfer breaks off halfway") << "" << qsizetype(500) << 0xFFFFFFFFu
                                                     << quint32(err::TransferInterrupted) << afterStream;
        // All 1000 bytes arrive and no call is scripted to fail, but the record announced 2000.
        // The shortfall alone must count as an interrupted transfer.
        QTest::newRow("fewer bytes than announced: the camera keeps the picture")
            << "" << qsizetype(-1) << 2000u << quint32(err::TransferInterrupted) << afterStream;
    }
    void failedDownloads()
    {
        QFETCH(QString, failingOp);
        QFETCH(qsizetype, deliver);
        QFETCH(quint32, announced);
        QFETCH(quint32, expected);
        QFETCH(QStringList, ops);
        QSignalSpy failed(&sdk->events(), &CameraEvents::downloadFailed);
        if (!failingOp.isEmpty())
            sdk->results[failingOp.toStdString()] = err::DeviceBusy;
        sdk->addItem(kItem, {"IMG_0002.JPG", QByteArray(1000, 'y'), deliver, announced});

        QCOMPARE(downloadImage(kItem, target), expected);
        QCOMPARE(sdk->ops(), ops);
        QCOMPARE(filesHere(), QStringList{});  // no partial file, no temporary file
        QCOMPARE(failed.count(), 1);
        // The name comes from the item info, so when that very call fails there is no camera name
        // to expect in the report.
        if (failingOp != "getDirectoryItemInfo")
            QCOMPARE(failed[0][0].value<DownloadFailure>().fileName, QString("IMG_0002.JPG"));
        QCOMPARE(failed[0][0].value<DownloadFailure>().reason, QString::fromUtf8(sdkErrorText(expected)));
        QCOMPARE(sdk->events().inFlight(), 0);
    }

    void unwritableDirectoryFailsWithReason()
    {
        // Root writes into read-only directories, so as root the working directory goes away instead.
        const bool root = ::geteuid() == 0;
        const QByteArray folder = QFile::encodeName(dir->path());
        // Both ways make creating a file fail, but with different codes: a removed folder gives
        // ENOENT, a folder without write permission EACCES.
        QVERIFY(root ? QDir().rmdir(dir->path()) : ::chmod(folder.constData(), 0555) == 0);
        QSignalSpy failed(&sdk->events(), &CameraEvents::downloadFailed);
        sdk->addItem(kItem, {"IMG_0003.JPG", QByteArray("z"), -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), err::fromErrno(root ? ENOENT : EACCES));
        if (!root)
            ::chmod(folder.constData(), 0755);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].value<DownloadFailure>().fileName, QString("IMG_0003.JPG"));
        QCOMPARE(failed[0][0].value<DownloadFailure>().reason, QString(root ? "No such file or directory" : "Permission denied"));
    }

    void fullDiskFailsWithReason()
    {
        if (!QFile::exists("/dev/full"))
            QSKIP("no /dev/full");
        // The stream writes to this device instead of the chosen file. Linux answers writes to it
        // with ENOSPC, which gives a full disk without filling one.
        sdk->streamTarget = "/dev/full";
        QSignalSpy failed(&sdk->events(), &CameraEvents::downloadFailed);
        sdk->addItem(kItem, {"IMG_0004.JPG", QByteArray(4096, 'f'), -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), err::fromErrno(ENOSPC));
        QCOMPARE(filesHere(), QStringList{});
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].value<DownloadFailure>().fileName, QString("IMG_0004.JPG"));
        QCOMPARE(failed[0][0].value<DownloadFailure>().reason, QString("No space left on device"));
    }

    // A picture that cannot be saved says the disk's own reason, whether the next one will fail
    // the same way, which slot it was shot for and where it still is; nothing half-written stays
    // and the camera keeps its copy.
    void saveFailures_data()
    {
        QTest::addColumn<bool>("simulated");  // the simulated camera; else a real camera holding pictures in memory
        QTest::addColumn<QString>("cause");
        QTest::addColumn<QString>("reason");
        // Both cameras go through the same three causes and must give the same reason text. They
        // differ in where the picture survives: on the card or in the camera's memory.
        for (const bool simulated : {true, false}) {
            const char* camera = simulated ? "simulated camera" : "real camera, memory only";
            QTest::addRow("%s, disk full", camera) << simulated << "full" << "No space left on device";
            QTest::addRow("%s, read-only folder", camera) << simulated << "read-only" << "Read-only file system";
            QTest::addRow("%s, folder gone", camera) << simulated << "gone" << "No such file or directory";
        }
    }
    void saveFailures()
    {
        QFETCH(bool, simulated);
        QFETCH(QString, cause);
        QFETCH(QString, reason);
        // A real camera that keeps its pictures in memory until they are fetched.
        struct MemoryCamera : RecordingSdk {
            // Tells the access layer where a picture still is when it cannot be saved. The ticket
            // is read at the time of the call, so the test can set shot after the camera has been
            // built.
            UnsavedPicture describeItem(CameraRef) override
            {
                return {"IMG_0005.JPG", PictureKept::InCameraMemory, false, shot};
            }
            ShotTicket shot;
        } memoryCamera;
        SimulatedCamera::Options options;
        options.pixelScale = 0.05;
        // No latency and no exposure time, so the simulated shot does not hold the test up.
        options.shotLatency = std::chrono::milliseconds(0);
        options.exposureTimeScale = 0;
        SimulatedCamera simulatedCamera(options);
        if (simulated)
            setActiveSdk(&simulatedCamera);
        else
            setActiveSdk(&memoryCamera);

        std::mutex mutex;
        QList<DownloadFailure> failures;
        // A direct connection runs the lambda in whichever thread emits the signal, hence the
        // mutex. With a queued one the report would wait for this thread's event loop, which is
        // not running here.
        const auto connection = connect(&activeSdk().events(), &CameraEvents::downloadFailed, this,
                                        [&](const DownloadFailure& f) {
                                            std::lock_guard lock(mutex);
                                            failures << f;
                                        }, Qt::DirectConnection);
        // The first two causes are faked through the target's probe and leave the real disk alone:
        // one function answers with 1000, less than the memory camera's 4000-byte picture, the
        // other with the error EROFS. For the third the folder is really removed.
        if (cause == "full")
            target.probe = {{}, [] { return 1000LL; }};
        else if (cause == "read-only")
            target.probe = {[] { return EROFS; }, {}};
        else
            QVERIFY(QDir().rmdir(dir->path()));

        const int slot = 3;
        if (simulated) {
            CameraRef camera = nullptr;
            QCOMPARE(simulatedCamera.initialize(), err::Ok);
            QCOMPARE(quorbel::findFirstCamera(camera), err::Ok);
            // The handler is registered before the session is opened and the shot taken, so the
            // picture's event has somewhere to go. The target travels as its context pointer.
            QCOMPARE(simulatedCamera.setObjectEventHandler(camera, kObjectEventAll, &handleObjectEvent, &target), err::Ok);
            QCOMPARE(simulatedCamera.openSession(camera), err::Ok);
            QCOMPARE(takeShot(camera, slot, 0).result, err::Ok);
            // takeShot returns once the command is accepted; the picture and its failed download
            // follow later, so the checks must wait for them.
            QVERIFY(simulatedCamera.waitForPendingEvents(std::chrono::seconds(30)));
        } else {
            memoryCamera.addItem(kItem, {"IMG_0005.JPG", QByteArray(4000, 'm'), -1, 0xFFFFFFFF});
            // Shot 1, slot 3, position 0. There is no event on this path: downloadImage is called
            // directly and its result is judged by the report it sends.
            memoryCamera.shot = ShotTicket{1, slot, 0};
            downloadImage(kItem, target);
        }
        // Disconnected before the list is read below without the lock, so no later report can
        // append to it.
        disconnect(connection);

        QCOMPARE(failures.size(), 1);
        const DownloadFailure& f = failures[0];
        QCOMPARE(f.fileName, simulated ? QString("IMG_0001.JPG") : QString("IMG_0005.JPG"));
        QCOMPARE(f.reason, reason);
        QCOMPARE(f.shot.slot, slot);
        QVERIFY(f.repeats);
        // The place of the surviving copy depends on the camera: the simulated one has written its
        // card, the other still holds the picture in memory. The casts to int let QCOMPARE print
        // the values.
        QCOMPARE(int(f.copy), int(simulated ? DownloadFailure::Copy::OnCard : DownloadFailure::Copy::InCameraMemory));
        if (cause != "gone")
            QCOMPARE(filesHere(), QStringList{});  // nothing half-written
        if (simulated) {
            QCOMPARE(simulatedCamera.itemsOnCard(), std::vector<std::string>{"IMG_0001.JPG"});
            simulatedCamera.terminate();
        } else {
            QVERIFY(!memoryCamera.ops().contains("downloadComplete"));  // the camera keeps its copy
        }
        // Both local cameras are destroyed when this slot returns, so the shared fake is made
        // active again first.
        setActiveSdk(sdk);
    }

    void workingFolderProblemIsSaid()
    {
        // An empty string means that pictures can be saved. Otherwise the text is a complete
        // sentence with the folder's path and the reason, whose first letter is lower case here
        // because it follows a colon.
        QCOMPARE(workingFolderProblem(target), std::string());
        target.probe = {[] { return EROFS; }, {}};
        const std::string said = workingFolderProblem(target);
        QCOMPARE(QString::fromStdString(said),
                 "Pictures cannot be saved in " + dir->path() + ": read-only file system");
    }

    // Each row gives the bytes a camera reports and the file name they must become: only the last
    // path part counts, leading dots and control characters are dropped, and a name with nothing
    // left becomes "unnamed".
    void cameraNamesAreOutsideInput_data()
    {
        QTest::addColumn<QByteArray>("cameraName");
        QTest::addColumn<QString>("savedAs");
        QTest::newRow("plain") << QByteArray("IMG_0001.JPG") << "IMG_0001.JPG";
        QTest::newRow("directory parts") << QByteArray("../../etc/passwd") << "passwd";
        QTest::newRow("absolute path") << QByteArray("/tmp/x/IMG_0002.JPG") << "IMG_0002.JPG";
        QTest::newRow("backslashes") << QByteArray("DCIM\\100\\IMG_0003.JPG") << "IMG_0003.JPG";
        QTest::newRow("dot dot") << QByteArray("..") << "unnamed";
        QTest::newRow("empty") << QByteArray("") << "unnamed";
        // The literal is split after \x1b because a hexadecimal escape takes in all the hex digits
        // that follow; unsplit, the 04 would become part of it.
        QTest::newRow("control characters") << QByteArray("IMG\n_00\x1b" "04.JPG") << "IMG_0004.JPG";
        QTest::newRow("hidden") << QByteArray(".bashrc") << "bashrc";
        QTest::newRow("trailing slash") << QByteArray("DCIM/") << "unnamed";
        QTest::newRow("UTF-8 kept") << QByteArray("Caf\xc3\xa9 \xe6\x97\xa5 \xf0\x9f\x93\xb7.JPG")
                                    << QString::fromUtf8("Café 日 📷.JPG");
        QTest::newRow("Latin-1 byte") << QByteArray("Caf\xe9.JPG") << "Caf_.JPG";
        // Bytes that are not valid UTF-8 are replaced one for one: three stray bytes become three
        // underscores after the one already in the name.
        QTest::newRow("stray bytes") << QByteArray("IMG_\xff\xfe\x80.JPG") << "IMG____.JPG";
        // C0 AF is an overlong encoding of a slash. It must not be decoded to one, or the name
        // would be cut to b.JPG; as two invalid bytes it becomes two underscores.
        QTest::newRow("overlong slash") << QByteArray("a\xc0\xaf" "b.JPG") << "a__b.JPG";
        QTest::newRow("surrogate") << QByteArray("\xed\xa0\x80.JPG") << "___.JPG";
        QTest::newRow("beyond U+10FFFF") << QByteArray("\xf4\x90\x80\x80.JPG") << "____.JPG";
        QTest::newRow("cut short at the end") << QByteArray("IMG.JP\xe2\x82") << "IMG.JP__";
        // Each character takes 3 bytes, so the input has 67 * 3 + 4 = 205 bytes and the result 65
        // * 3 + 4 = 199; one character more would make 202. The cut falls between characters and
        // spares the extension.
        QTest::newRow("long name cut at a character")
            << QByteArray(QByteArray("\xe6\x97\xa5").repeated(67) + ".JPG")
            << QString(QString::fromUtf8("日").repeated(65) + ".JPG");
    }
    void cameraNamesAreOutsideInput()
    {
        QFETCH(QByteArray, cameraName);
        QFETCH(QString, savedAs);
        // The cleaning is checked on its own first and then through a whole download, so a path
        // that bypassed it would show up as a wrong file in the folder.
        QCOMPARE(QString::fromStdString(safeFileName(cameraName.toStdString())), savedAs);
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        sdk->addItem(kItem, {cameraName.toStdString(), QByteArray("data"), -1, 0xFFFFFFFF});
        QCOMPARE(downloadImage(kItem, target), 0u);
        QCOMPARE(filesHere(), QStringList{savedAs});
        // The name reported is the file's name on disk, byte for byte.
        QCOMPARE(saved.count(), 1);
        QVERIFY(QFile::exists(here(saved[0][0].value<SavedFile>().fileName)));
        QCOMPARE(QFile::encodeName(saved[0][0].value<SavedFile>().fileName), savedAs.toUtf8());
    }

    void numberedNames()
    {
        // Number 0 leaves the name as it is. Higher numbers go before the extension, or at the end
        // when there is none.
        QCOMPARE(numberedFileName("IMG_0001.JPG", 0), std::string("IMG_0001.JPG"));
        QCOMPARE(numberedFileName("IMG_0001.JPG", 1), std::string("IMG_0001-1.JPG"));
        QCOMPARE(numberedFileName("IMG_0001.JPG", 12), std::string("IMG_0001-12.JPG"));
        QCOMPARE(numberedFileName("unnamed", 2), std::string("unnamed-2"));
    }

    // setter is an index into the function table in the test below, so the rows and that table
    // must keep the same order.
    void settersHandOverFourBytesWithParameterZero_data()
    {
        QTest::addColumn<int>("setter");
        QTest::addColumn<quint32>("property");
        QTest::addColumn<quint32>("value");
        QTest::newRow("shutter") << 0 << 0x406u << 99u;
        QTest::newRow("aperture") << 1 << 0x405u << 0x30u;
        QTest::newRow("iso") << 2 << 0x402u << 0x48u;
        QTest::newRow("quality") << 3 << 0x100u << 0x00640F0Fu;
        QTest::newRow("white balance") << 4 << 0x106u << 0u;
        // The largest 32-bit value must go through untouched: the setters pass values on without
        // checking their range.
        QTest::newRow("metering, any 32-bit value") << 5 << 0x403u << 0xFFFFFFFFu;
    }
    void settersHandOverFourBytesWithParameterZero()
    {
        QFETCH(int, setter);
        QFETCH(quint32, property);
        QFETCH(quint32, value);
        using Setter = SdkError (*)(CameraRef, std::uint32_t);
        const Setter setters[] = {setShutterSpeed, setAperture, setIsoSpeed, setImageQuality, setWhiteBalance,
                                  setMeteringMode};
        sdk->results["setPropertyData"] = err::DeviceBusy;
        QCOMPARE(setters[setter](RecordingSdk::kCamera0, value), err::DeviceBusy);  // passed on unchanged
        QCOMPARE(sdk->calls().size(), 1u);
        // The arguments are the property, parameter 0, a size of 4 bytes and the value. A setter
        // wired to the wrong property would fail here.
        QCOMPARE(sdk->calls()[0].args, (std::vector<std::uint64_t>{property, 0, 4, value}));
    }

    void takePictureSendsCommandZero()
    {
        QCOMPARE(takePicture(RecordingSdk::kCamera0), 0u);
        QCOMPARE(sdk->calls()[0].op, std::string("sendCommand"));
        QCOMPARE(sdk->calls()[0].args, (std::vector<std::uint64_t>{0, 0}));
    }

    // Each shot gets a ticket of its own; the take-picture command is what the camera receives.
    void shotGetsItsOwnTicket()
    {
        const TakenShot first = takeShot(RecordingSdk::kCamera0, 1, 4);
        const TakenShot second = takeShot(RecordingSdk::kCamera0, 3, 5);
        QCOMPARE(first.result, err::Ok);
        QVERIFY(first.ticket.shotId != 0);
        QVERIFY(second.ticket.shotId != first.ticket.shotId);
        QCOMPARE(first.ticket.slot, 1);
        QCOMPARE(first.ticket.position, 4);
        // The tickets the fake received are compared with the ones returned, so the camera and the
        // caller know a shot by the same id.
        QCOMPARE(sdk->tickets().size(), std::size_t(2));
        QCOMPARE(sdk->tickets()[1].shotId, second.ticket.shotId);
        QCOMPARE(sdk->ops(), (QStringList{"sendCommand", "sendCommand"}));
        QCOMPARE(sdk->calls()[1].args, (std::vector<std::uint64_t>{0, 0}));
    }

    // A file saved or failed is reported with the shot it came from and the camera's name for it.
    void downloadNamesItsShot()
    {
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        QSignalSpy failed(&sdk->events(), &CameraEvents::downloadFailed);
        const ShotTicket shot{41, 0, 6};
        // An empty file takes the plain name, so the picture is saved as IMG_0020-1.JPG. That
        // makes the camera's name and the name on disk differ, and a mix-up of the two would show.
        QVERIFY(QFile(here("IMG_0020.JPG")).open(QIODevice::WriteOnly));
        sdk->addItem(kItem, {"IMG_0020.JPG", QByteArray("jpeg"), -1, 0xFFFFFFFF, shot});
        QCOMPARE(downloadImage(kItem, target), 0u);
        QCOMPARE(saved.count(), 1);
        const SavedFile file = saved[0][0].value<SavedFile>();
        QCOMPARE(file.shot.shotId, 41);
        QCOMPARE(file.shot.slot, 0);
        QCOMPARE(file.shot.position, 6);
        QCOMPARE(file.cameraName, QString("IMG_0020.JPG"));
        QCOMPARE(file.fileName, QString("IMG_0020-1.JPG"));
        // The same item is fetched again, this time with a failing transfer, to show that the
        // failure report carries the ticket as well.
        sdk->results["download"] = err::TransferInterrupted;
        QCOMPARE(downloadImage(kItem, target), err::TransferInterrupted);
        QCOMPARE(failed.count(), 1);
        QCOMPARE(failed[0][0].value<DownloadFailure>().shot.shotId, 41);
        QCOMPARE(failed[0][0].value<DownloadFailure>().reason, QString("the transfer from the camera broke off"));
    }

    // The RAW and the JPEG of one shot keep one number when either name is taken on disk: the
    // pair is never split between two numbers.
    void pairKeepsOneNumber_data()
    {
        QTest::addColumn<QStringList>("onDisk");
        QTest::addColumn<QStringList>("savedAs");
        QTest::newRow("nothing taken") << QStringList{} << QStringList{"IMG_0001.JPG", "IMG_0001.CR2"};
        // The JPEG is fetched first and its own plain name is free, yet it must take -1: the name
        // choice looks at files with the same base and another extension.
        QTest::newRow("the raw name taken")
            << QStringList{"IMG_0001.CR2"} << QStringList{"IMG_0001-1.JPG", "IMG_0001-1.CR2"};
        QTest::newRow("the JPEG name taken")
            << QStringList{"IMG_0001.JPG"} << QStringList{"IMG_0001-1.JPG", "IMG_0001-1.CR2"};
        // Number 0 is taken by both files and number 1 by the raw alone. IMG_0001-1.JPG is free,
        // but using it would split the pair, so both move on to 2.
        QTest::newRow("a renumbered raw taken too")
            << QStringList{"IMG_0001.JPG", "IMG_0001.CR2", "IMG_0001-1.CR2"}
            << QStringList{"IMG_0001-2.JPG", "IMG_0001-2.CR2"};
        // A longer base name or a suffix that is not a number does not block the plain name; the
        // match has to be exact, not just a common beginning.
        QTest::newRow("another base name is no clash")
            << QStringList{"IMG_00011.CR2", "IMG_0001-x.JPG"} << QStringList{"IMG_0001.JPG", "IMG_0001.CR2"};
    }
    void pairKeepsOneNumber()
    {
        QFETCH(QStringList, onDisk);
        QFETCH(QStringList, savedAs);
        for (const QString& name : onDisk) {
            QFile f(here(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("older");
        }
        // Static, so the count runs on across the rows: the first shot is 101, the next 102. With
        // an id of its own, no row can pick up a number chosen for an earlier row's pair.
        static int nextShot = 100;
        const ShotTicket shot{++nextShot, 2, 0};
        const CameraRef raw = RecordingSdk::handle(0x3001);
        sdk->addItem(kItem, {"IMG_0001.JPG", QByteArray("jpeg"), -1, 0xFFFFFFFF, shot});
        sdk->addItem(raw, {"IMG_0001.CR2", QByteArray("raw"), -1, 0xFFFFFFFF, shot});
        QSignalSpy saved(&sdk->events(), &CameraEvents::saved);
        // Both files carry the same ticket, which is what marks them as a pair. The second
        // download must use the number the first one settled on.
        QCOMPARE(downloadImage(kItem, target), 0u);
        QCOMPARE(downloadImage(raw, target), 0u);
        QCOMPARE(saved.count(), 2);
        QCOMPARE((QStringList{saved[0][0].value<SavedFile>().fileName, saved[1][0].value<SavedFile>().fileName}),
                 savedAs);
        for (const QString& name : onDisk) {
            QFile f(here(name));
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), QByteArray("older"));  // nothing older is replaced
        }
    }

    // Without any camera a set's calls say there is none, not that a camera object went stale.
    void noCameraAtAllIsSaidAsSuch()
    {
        std::uint32_t mode = 0;
        QCOMPARE(takePicture(nullptr), err::DeviceNotFound);
        QCOMPARE(takeShot(nullptr, 2, 0).result, err::DeviceNotFound);
        QCOMPARE(setShutterSpeed(nullptr, 0x63), err::DeviceNotFound);
        QCOMPARE(getShootingMode(nullptr, mode), err::DeviceNotFound);
        // No call is recorded, so the access layer itself turns a null camera away before the SDK
        // sees it.
        QCOMPARE(sdk->ops(), QStringList{});
        QCOMPARE(QString(sdkErrorText(err::DeviceNotFound)), QString("no camera is connected"));
    }

    // "No camera" is a back-end of its own: every call refuses, in words a photographer reads.
    void noCameraBackendRefusesEveryCall()
    {
        CameraSdk& none = noCameraBackend();
        CameraRef list = nullptr;
        std::uint32_t value = 0x63;
        QCOMPARE(none.initialize(), err::DeviceNotFound);
        QCOMPARE(none.getCameraList(&list), err::DeviceNotFound);
        // The refused call leaves the list null, so a caller has nothing to release.
        QCOMPARE(list, CameraRef(nullptr));
        QCOMPARE(none.openSession(nullptr), err::DeviceNotFound);
        QCOMPARE(none.setPropertyData(nullptr, prop::ShutterSpeed, 0, sizeof value, &value), err::DeviceNotFound);
        QCOMPARE(none.capture(nullptr, ShotTicket{1, 2, 3}), err::DeviceNotFound);
        QCOMPARE(none.terminate(), err::DeviceNotFound);
        QCOMPARE(QString(sdkErrorText(err::DeviceNotFound)), QString("no camera is connected"));
    }

    void shootingMode_data()
    {
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<quint32>("reportedSize");
        QTest::addColumn<quint32>("expected");
        QTest::addColumn<quint32>("mode");
        QTest::newRow("read") << "" << 4u << 0u << 3u;
        QTest::newRow("size query fails: buffer kept") << "getPropertySize" << 4u << quint32(err::DeviceBusy)
                                                       << 0xAAAAAAAAu;
        QTest::newRow("read fails") << "getPropertyData" << 4u << quint32(err::DeviceBusy) << 0xAAAAAAAAu;
        // The property claims 8 bytes and the buffer holds 4. Reading it would write past the
        // buffer, so the call is refused after the size query.
        QTest::newRow("more than the buffer holds: refused, nothing written")
            << "" << 8u << quint32(err::BufferTooSmall) << 0xAAAAAAAAu;
    }
    void shootingMode()
    {
        QFETCH(QString, failingOp);
        QFETCH(quint32, reportedSize);
        QFETCH(quint32, expected);
        QFETCH(quint32, mode);
        if (!failingOp.isEmpty())
            sdk->results[failingOp.toStdString()] = err::DeviceBusy;
        sdk->shootingModeSize = reportedSize;
        // A recognisable pattern that the failure rows expect to find again, which proves that the
        // caller's value survives an error.
        std::uint32_t buffer = 0xAAAAAAAA;
        QCOMPARE(getShootingMode(RecordingSdk::kCamera0, buffer), expected);
        QCOMPARE(buffer, mode);
        const auto calls = sdk->calls();
        QCOMPARE(calls[0].args, (std::vector<std::uint64_t>{0x400, 0}));
        if (calls.size() > 1)
            QCOMPARE(calls[1].args, (std::vector<std::uint64_t>{0x400, 0, reportedSize}));
        // One call when the size query fails or reports too much, because the read is then
        // skipped; otherwise two, even when the read itself fails.
        QCOMPARE(calls.size(), expected == err::BufferTooSmall || failingOp == "getPropertySize" ? 1u : 2u);
    }
};

// Defined outside the class because a static constant of pointer type cannot be initialised inside
// it without inline or constexpr.
const CameraRef TestAccessLayer::kItem = RecordingSdk::handle(0x5000);

// Provides a main with a core application but no GUI, so the tests run without a display. The moc
// output is included after it because the Q_OBJECT class is declared in this source file and not
// in a header.
QTEST_GUILESS_MAIN(TestAccessLayer)
#include "tst_accesslayer.moc"
