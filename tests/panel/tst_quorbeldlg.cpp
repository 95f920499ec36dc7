// The control panel against a recording fake camera, under the offscreen platform: what it shows
// and sends at start, what each choice sends and says when refused, what it disables without a
// camera, the About command, size forwarding, shooting mode, the log, bracketing, capture and
// time lapse from the window (with a clock whose waits return at once), the highlight as the
// head moves, the simulated camera's lens, names and tab order.

#include "app/CQuorbelApp.h"
#include "camera/CameraEvents.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingHead.h"
#include "fakes/RecordingSdk.h"
#include "head/ManualHead.h"
#include "head/SimulatedHead.h"
#include "panel/CAboutDlg.h"
#include "panel/CQuorbelDlg.h"
#include "session/PanelTables.h"
#include "session/ShootKeeper.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "panel/DialogBuilder.h"
#include "stitch/PanoramaMaker.h"

#include <QTimer>
#include <QtTest>

#include <QAbstractItemView>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QOpenGLContext>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QTextBlock>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <memory>
#include <set>
#include <thread>

using namespace quorbel;
using quorbel::test::FakeClock;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

namespace {

struct Sent {
    quint32 property;
    quint32 value;
    bool operator==(const Sent&) const = default;
};

QList<Sent> propertiesSent(const RecordingSdk& sdk)
{
    QList<Sent> out;
    for (const auto& c : sdk.calls())
        if (c.op == "setPropertyData")
            out.push_back(Sent{quint32(c.args[0]), quint32(c.args[3])});
    return out;
}

// The recording camera, counting the shots taken on the window's own thread.
class ThreadCheckingSdk final : public RecordingSdk {
public:
    std::atomic<int> shotsOnWindowThread{0};
    // Runs inside each shot's call with the shot's number from 1, as a camera's download does.
    std::function<void(int shot)> duringShot;
    std::set<int> failingShots;
    SdkError sendCommand(CameraRef camera, std::uint32_t command, std::int32_t param) override
    {
        if (QThread::currentThread() == QCoreApplication::instance()->thread())
            ++shotsOnWindowThread;
        const SdkError result = RecordingSdk::sendCommand(camera, command, param);
        const int shot = ++shots_;
        if (failingShots.count(shot))
            return err::DeviceBusy;
        if (duringShot)
            duringShot(shot);
        return result;
    }
    // Runs inside each setting's call, as a real camera's back-end speaks during it.
    std::function<void()> duringSet;
    SdkError setPropertyData(CameraRef camera, std::uint32_t property, std::int32_t param, std::uint32_t size,
                             const void* data) override
    {
        const SdkError result = RecordingSdk::setPropertyData(camera, property, param, size, data);
        if (duringSet)
            duringSet();
        return result;
    }

    // Holds `picture` only in memory after its download failed; offered again, it is saved.
    void holdUnsaved(const UnsavedPicture& picture)
    {
        std::lock_guard lock(unsavedMutex_);
        unsaved_.push_back(picture);
    }
    std::vector<UnsavedPicture> unsavedPictures() override
    {
        std::lock_guard lock(unsavedMutex_);
        return unsaved_;
    }
    void offerUnsavedAgain() override
    {
        std::lock_guard lock(unsavedMutex_);
        unsaved_.clear();
    }

private:
    std::atomic<int> shots_{0};
    std::mutex unsavedMutex_;
    std::vector<UnsavedPicture> unsaved_;
};

// Says something as a camera back-end does: from a thread of its own.
void fromCameraThread(const std::function<void()>& say)
{
    std::thread camera(say);
    camera.join();
}

// Controls a run disables, and gives back as they were.
constexpr std::array lockedDuringRun{ctl::kAperture,      ctl::kWhiteBalance,  ctl::kImageQuality,    ctl::kMetering,
                                     ctl::kIso,           ctl::kShutterMinus2, ctl::kShutterMinus1,   ctl::kShutterBase,
                                     ctl::kShutterPlus1,  ctl::kShutterPlus2,  ctl::kUseMinus2,       ctl::kUseMinus1,
                                     ctl::kUseBase,       ctl::kUsePlus1,      ctl::kUsePlus2,        ctl::kStepSize,
                                     ctl::kTimeLapse,     ctl::kShotCount,     ctl::kIntervalMinutes, ctl::kIntervalSeconds,
                                     ctl::kMakePanorama};

// What the toolkit does when the user picks an item from a list, and the camera's answer
// delivered: the panel's camera calls run on a thread of their own.
void choose(QComboBox* combo, int position)
{
    combo->setCurrentIndex(position);
    emit combo->activated(position);
    if (auto* panel = qobject_cast<CQuorbelDlg*>(combo->window()))
        panel->drainCameraCalls();
}

// A camera call that does not return until the test lets it.
class Gate {
public:
    void enter()
    {
        std::unique_lock lock(mutex_);
        ++inside_;
        changed_.notify_all();
        // A window that waited for the camera would never let the test open the gate: give up.
        changed_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }
    bool waitUntilInside(int n)
    {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return inside_ >= n; });
    }
    void open()
    {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int inside_ = 0;
    bool open_ = false;
};

}  // namespace

char* toString(const Sent& s)
{
    return QTest::toString(QString("0x%1=0x%2").arg(s.property, 0, 16).arg(s.value, 0, 16));
}

class TestQuorbelDlg : public QObject {
    Q_OBJECT

    std::unique_ptr<ThreadCheckingSdk> fake;
    std::shared_ptr<FakeClock> clock;
    std::unique_ptr<CQuorbelDlg> panel;
    int boxes = 0;
    QStringList boxTexts;
    int abouts = 0;
    std::function<void()> atBox;   // runs while the shooting-mode box is open
    // What the next panel is handed besides its camera: a head and the simulated camera's lens.
    std::shared_ptr<head::PanoramicHead> sessionHead;
    std::unique_ptr<RecordingOptics> optics;
    QStringList questions;
    bool answer = false;           // the answer to a question before closing
    QString shootFolder;           // the next panel's folder, where it saves and records its pictures
    bool folderGone = false;       // the next panel is told the folder it was started in is gone
    // Otherwise each panel's folder: the same path, emptied for each panel, never the folder the
    // tests run in.
    QTemporaryDir picturesHome;
    QTemporaryDir configHome;

    // The line the panel ends its start-up with, for the folder it is handed.
    QString savedLine() const { return "Pictures are saved in " + picturesHome.path() + "\r\n"; }
    // The folder handed to the next panel: a test's own, or the emptied default.
    DownloadTarget nextFolder()
    {
        if (folderGone)
            return {};
        if (!shootFolder.isEmpty())
            return {shootFolder, {}};
        QDir(picturesHome.path()).removeRecursively();
        QDir().mkpath(picturesHome.path());
        return {picturesHome.path(), {}};
    }

    CQuorbelDlg& makePanel(SdkError startUpResult = 0, std::uint32_t mode = 3, bool modeReadFails = false,
                           QStringList startupLines = {})
    {
        panel.reset();
        fake = std::make_unique<ThreadCheckingSdk>();
        fake->shootingMode = mode;
        if (modeReadFails)
            fake->results["getPropertySize"] = err::DeviceNotFound;
        setActiveSdk(fake.get());
        boxes = 0;
        boxTexts.clear();
        abouts = 0;
        panel = std::make_unique<CQuorbelDlg>(
            PanelSession{RecordingSdk::kCamera0, startUpResult, startupLines, sessionHead, optics.get(), nextFolder()});
        clock = std::make_shared<FakeClock>(fake.get());
        panel->clock = clock;
        panel->showMessage = [this](const QString& text) {
            ++boxes;
            boxTexts << text;
            if (atBox)
                atBox();
        };
        panel->runAbout = [this] { ++abouts; };
        questions.clear();
        answer = false;
        panel->askQuestion = [this](const QString& text) {
            questions << text;
            return answer;
        };
        panel->initialiseDialog();
        return *panel;
    }

    template <class T>
    T* widget(int number)
    {
        return qobject_cast<T*>(panel->control(number));
    }

    QMap<int, bool> enabledStates()
    {
        QMap<int, bool> states;
        for (const auto& c : res::panelTemplate.controls)
            if (c.number != res::kNoNumber)
                states[c.number] = panel->control(c.number)->isEnabled();
        return states;
    }

    QStringList lastLines(int n)
    {
        QStringList out;
        for (const QString& l : panel->logLines.lines())
            out << l.chopped(2);
        return out.mid(out.size() - n);
    }

    QAbstractButton* captureButton() { return widget<QAbstractButton>(ctl::kCapture); }

    // Delivers what is on its way to the window: the camera's answers and its notices.
    void settle() { panel->drainCameraCalls(); }

private slots:
    void cleanup()
    {
        panel.reset();
        sessionHead.reset();
        optics.reset();
        atBox = nullptr;
        setActiveSdk(nullptr);
    }

    void defaultsShown()
    {
        CQuorbelDlg& p = makePanel();
        QStringList shown;
        QList<bool> enabled;
        for (auto* c : p.shutterCombo) {
            shown << c->currentText();
            enabled << c->isEnabled();
        }
        QCOMPARE(shown, (QStringList{"1/25", "1/30", "1/40", "1/50", "1/60"}));
        QCOMPARE(enabled, (QList<bool>{false, false, true, false, false}));
        QCOMPARE(p.tvCode, (std::array<int, 5>{0x5D, 0x60, 0x63, 0x64, 0x68}));
        QCOMPARE(p.useFlag, (std::array<int, 5>{0, 0, 0, 0, 0}));
        for (auto* box : p.useCheck)
            QVERIFY(!box->isChecked());
        QVERIFY(!p.timeLapseCheck->isChecked());
        QCOMPARE(p.apertureCombo->currentText(), QString("F5.6"));
        QCOMPARE(p.whiteBalanceCombo->currentText(), QString("Auto"));
        QCOMPARE(p.qualityCombo->currentText(), QString("Large Normal"));
        QCOMPARE(p.meteringCombo->currentText(), QString("Evaluative"));
        QCOMPARE(p.isoCombo->currentText(), QString("100"));
        QCOMPARE(p.lensEdit->text(), QString("18"));
        QCOMPARE(p.imageNoEdit->text(), QString("12"));
        QCOMPARE(p.stepSizeEdit->text(), QString("2"));
        QCOMPARE(p.preview->stepSize, 2);
        QCOMPARE(p.preview->lensMm, 18);
        QCOMPARE(p.preview->imageCount, 12);
        QCOMPARE(p.shotDelay, 1);
        for (int number : {1020, 1022, 1023})
            QVERIFY(widget<QLineEdit>(number)->text().isEmpty());
        QCOMPARE(p.cameraModeEdit->text(), QString("(Manual Mode"));
        QCOMPARE(p.logText, "Initalized Application...\r\n" + savedLine());
        QCOMPARE(p.logEdit->toPlainText(), "Initalized Application...\n" + savedLine().chopped(2));
        QCOMPARE(p.windowTitle(), QString("Panoramic HDRI Tool"));
        QCOMPARE(boxes, 0);
    }

    void exposureDefaultsSentInOrderAndNoShutterCode()
    {
        makePanel();
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x405, 0x30}, {0x106, 0}, {0x100, 0x00120000}, {0x403, 3}, {0x402, 0x48}}));
    }

    // The shooting mode is shown after the exposure defaults are sent, the shutter lists set and
    // the first line logged, and before the lens, image count and step fields are filled.
    void initialisationOrder()
    {
        QList<Sent> sentBeforeBox;
        QStringList shutterBeforeBox;
        QString logBeforeBox, modeBeforeBox;
        QStringList fieldsBeforeBox;
        atBox = [&] {
            sentBeforeBox = propertiesSent(*fake);
            for (auto* c : panel->shutterCombo)
                shutterBeforeBox << c->currentText();
            logBeforeBox = panel->logText;
            modeBeforeBox = panel->cameraModeEdit->text();
            fieldsBeforeBox << panel->lensEdit->text() << panel->imageNoEdit->text() << panel->stepSizeEdit->text();
        };
        makePanel(0, 9);
        QCOMPARE(boxes, 1);
        QCOMPARE(sentBeforeBox.size(), 5);
        QCOMPARE(shutterBeforeBox, (QStringList{"1/25", "1/30", "1/40", "1/50", "1/60"}));
        QCOMPARE(logBeforeBox, QString("Initalized Application...\r\n"));
        QCOMPARE(modeBeforeBox, QString("Auto"));
        QCOMPARE(fieldsBeforeBox, (QStringList{"", "", ""}));
        // After the box, the line every mode but Manual gets.
        QCOMPARE(panel->logText, logBeforeBox
                                     + "Camera mode \"Auto\": the camera may ignore the shutter speeds a set sends; "
                                       "Manual keeps them\r\n"
                                     + savedLine());
    }

    void disabledWithoutCamera_data()
    {
        QTest::addColumn<quint32>("sdkError");
        QTest::addColumn<QList<int>>("disabled");
        QTest::newRow("camera ready") << 0u << QList<int>{1000, 1001, 1003, 1004, 1043};
        QTest::newRow("no camera")
            << 0x80u << QList<int>{1000, 1001, 1003, 1004, 1005, 1006, 1008, 1009, 1010, 1012, 1013, 1014, 1037, 1039, 1043};
    }
    void disabledWithoutCamera()
    {
        QFETCH(quint32, sdkError);
        QFETCH(QList<int>, disabled);
        makePanel(sdkError);
        QList<int> actual;
        for (const auto& c : res::panelTemplate.controls)
            if (c.number != res::kNoNumber && !panel->control(c.number)->isEnabled())
                actual << c.number;
        std::sort(actual.begin(), actual.end());
        QCOMPARE(actual, disabled);
        // The defaults were still sent, whatever the camera said.
        QCOMPARE(propertiesSent(*fake).size(), 5);
    }

    void aboutCommand_data()
    {
        QTest::addColumn<uint>("command");
        QTest::addColumn<int>("opened");
        QTest::newRow("16") << 0x10u << 1;
        QTest::newRow("low bits are not part of the command") << 0x13u << 1;
        QTest::newRow("0x1F") << 0x1Fu << 1;
        QTest::newRow("0x20") << 0x20u << 0;
        QTest::newRow("0") << 0x0u << 0;
    }
    void aboutCommand()
    {
        QFETCH(uint, command);
        QFETCH(int, opened);
        makePanel();
        panel->onSysCommand(command, 0);
        QCOMPARE(abouts, opened);
    }

    void aboutItemOnTheMenuAndF1()
    {
        makePanel();
        QList<QAction*> actions = panel->systemMenu()->actions();
        QCOMPARE(actions.size(), 5);
        // The panel's three commands come first, each with its shortcut shown.
        const QList<std::pair<QString, QKeySequence>> commands{{"Capture", QKeySequence(Qt::CTRL | Qt::Key_Return)},
                                                               {"New Panorama", QKeySequence(Qt::CTRL | Qt::Key_N)},
                                                               {"Make Panorama", QKeySequence(Qt::CTRL | Qt::Key_M)}};
        for (const auto& [text, keys] : commands) {
            QAction* command = actions.takeFirst();
            QCOMPARE(command->text(), text);
            QCOMPARE(command->shortcut(), keys);
            QVERIFY(command->isShortcutVisibleInContextMenu());
            QVERIFY(panel->actions().contains(command));   // the shortcut works with the menu closed
        }
        QVERIFY(actions[0]->isSeparator());
        QCOMPARE(actions[1]->text(), QString("&About Quorbel..."));
        QCOMPARE(actions[1]->data().toUInt(), 16u);
        actions[1]->trigger();
        QCOMPARE(abouts, 1);
        panel->show();
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        QTest::keyClick(panel.get(), Qt::Key_F1);
        QCOMPARE(abouts, 2);
    }

    void aboutBoxFromItsTemplate()
    {
        CAboutDlg about;
        QCOMPARE(about.windowTitle(), QString("About Quorbel"));
        const auto units = res::DialogUnits::forFont(about.font());
        QCOMPARE(about.size(), units.toPixels(0, 0, 235, 55).size());
        auto* ok = about.findChild<QPushButton*>();
        QVERIFY(ok && ok->isDefault());
        QCOMPARE(ok->text(), QString("OK"));
        QStringList texts;
        bool iconShown = false;
        for (auto* l : about.findChildren<QLabel*>()) {
            texts << l->text();
            iconShown |= !l->pixmap().isNull();
        }
        QVERIFY(texts.contains("Quorbel Version 0.1"));
        QVERIFY(texts.contains("License: GPL-3.0-or-later"));
        QVERIFY(iconShown);
        QSignalSpy accepted(&about, &QDialog::accepted);
        ok->click();
        QCOMPARE(accepted.size(), 1);
    }

    void resizeForwarding_data()
    {
        QTest::addColumn<QList<int>>("types");
        QTest::addColumn<QList<int>>("forwarded");
        QTest::addColumn<bool>("maximisedAfter");
        QTest::newRow("maximise forwards once and sets the flag") << QList<int>{2} << QList<int>{2} << true;
        QTest::newRow("then restore forwards once and clears it") << QList<int>{2, 0} << QList<int>{2, 0} << false;
        QTest::newRow("restore without maximise forwards nothing") << QList<int>{0} << QList<int>{} << false;
        QTest::newRow("minimise forwards nothing") << QList<int>{1} << QList<int>{} << false;
        QTest::newRow("second restore forwards nothing") << QList<int>{2, 0, 0} << QList<int>{2, 0} << false;
        QTest::newRow("minimise while maximised keeps the flag") << QList<int>{2, 1} << QList<int>{2} << true;
    }
    void resizeForwarding()
    {
        QFETCH(QList<int>, types);
        QFETCH(QList<int>, forwarded);
        QFETCH(bool, maximisedAfter);
        makePanel();
        QList<int> seen;
        bool flagBefore = false;
        panel->sizePreview = [&](int type, int cx, int cy) {
            QCOMPARE(QSize(cx, cy), QSize(1000, 700));
            QCOMPARE(panel->preview->isMaximised, flagBefore);  // the flag changes after the call
            seen << type;
        };
        for (int type : types) {
            flagBefore = panel->preview->isMaximised;
            panel->onResize(type, 1000, 700);
        }
        QCOMPARE(seen, forwarded);
        QCOMPARE(panel->preview->isMaximised, maximisedAfter);
    }

    void userChoiceSendsCode_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("position");
        QTest::addColumn<quint32>("property");
        QTest::addColumn<quint32>("code");
        QTest::newRow("Shade") << 1013 << 2 << 0x106u << 8u;
        QTest::newRow("Cloudy") << 1013 << 3 << 0x106u << 2u;
        QTest::newRow("last aperture, a space") << 1010 << 17 << 0x405u << 0x53u;
        QTest::newRow("F5.0") << 1010 << 3 << 0x405u << 0x2Du;
        QTest::newRow("F22") << 1010 << 16 << 0x405u << 0x50u;
        QTest::newRow("Center-weighted") << 1014 << 2 << 0x403u << 5u;
        QTest::newRow("1600") << 1037 << 4 << 0x402u << 0x68u;
        QTest::newRow("RAW") << 1012 << 7 << 0x100u << 0x00640F0Fu;
        QTest::newRow("base shutter 1/40") << 1002 << 31 << 0x406u << 99u;
    }
    void userChoiceSendsCode()
    {
        QFETCH(int, control);
        QFETCH(int, position);
        QFETCH(quint32, property);
        QFETCH(quint32, code);
        makePanel();
        fake->clear();
        choose(widget<QComboBox>(control), position);
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{property, code}}));
    }

    // A setting the camera refuses stays shown and is said, with the camera's reason.
    void refusedSettingIsSaid_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("line");
        QTest::newRow("ISO") << ctl::kIso << 4 << "Camera refused ISO Speed 1600: the camera is busy";
        QTest::newRow("white balance") << ctl::kWhiteBalance << 2 << "Camera refused White Balance Shade: the camera is busy";
        QTest::newRow("metering, label trimmed")
            << ctl::kMetering << 1 << "Camera refused Metering Mode Partial: the camera is busy";
        QTest::newRow("aperture without a label")
            << ctl::kAperture << 17 << "Camera refused Aperture (code 0x53): the camera is busy";
        QTest::newRow("image quality") << ctl::kImageQuality << 7 << "Camera refused Image Quality RAW: the camera is busy";
        QTest::newRow("base shutter") << ctl::kShutterBase << 31 << "Camera refused Shutter Speed 1/40: the camera is busy";
    }
    void refusedSettingIsSaid()
    {
        QFETCH(int, control);
        QFETCH(int, position);
        QFETCH(QString, line);
        makePanel();
        fake->clear();
        fake->results["setPropertyData"] = err::DeviceBusy;
        const auto linesBefore = panel->logLines.lines().size();
        const QString shown = widget<QComboBox>(control)->itemText(position);
        choose(widget<QComboBox>(control), position);
        QCOMPARE(widget<QComboBox>(control)->currentText(), shown);
        QCOMPARE(propertiesSent(*fake).size(), 1);
        QCOMPARE(panel->logLines.lines().size(), linesBefore + 1);
        QCOMPARE(panel->logLines.lines().back(), line + "\r\n");
    }

    // Defaults the camera refuses at start are said after the first line; without a camera the
    // start-up's own lines say why, and the refusals are not repeated.
    void refusedDefaultsAtStart_data()
    {
        QTest::addColumn<quint32>("sdkError");
        QTest::addColumn<QStringList>("log");
        QTest::newRow("camera ready")
            << 0u
            << QStringList{"Initalized Application...", "Camera refused Aperture F5.6: the camera is busy",
                           "Camera refused White Balance Auto: the camera is busy",
                           "Camera refused Image Quality Large Normal: the camera is busy",
                           "Camera refused Metering Mode Evaluative: the camera is busy",
                           "Camera refused ISO Speed 100: the camera is busy", savedLine().chopped(2)};
        QTest::newRow("no camera") << 0x80u << QStringList{"Initalized Application...", savedLine().chopped(2)};
    }
    void refusedDefaultsAtStart()
    {
        QFETCH(quint32, sdkError);
        QFETCH(QStringList, log);
        panel.reset();
        fake = std::make_unique<ThreadCheckingSdk>();
        fake->results["setPropertyData"] = err::DeviceBusy;
        setActiveSdk(fake.get());
        panel = std::make_unique<CQuorbelDlg>(PanelSession{RecordingSdk::kCamera0, sdkError, {}, {}, nullptr, nextFolder()});
        panel->initialiseDialog();
        QStringList lines;
        for (const QString& l : panel->logLines.lines())
            lines << l.chopped(2);
        QCOMPARE(lines, log);
    }

    void typedTextSelectsAndSendsNothing_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("an item's label") << "F22";
        QTest::newRow("not an item") << "F1.4";
        QTest::newRow("the start of an item") << "F1";
    }
    void typedTextSelectsAndSendsNothing()
    {
        QFETCH(QString, typed);
        makePanel();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        fake->clear();
        QComboBox* aperture = panel->apertureCombo;
        aperture->setFocus();
        aperture->lineEdit()->selectAll();
        QTest::keyClicks(aperture->lineEdit(), typed);
        QTest::keyClick(aperture->lineEdit(), Qt::Key_Return);
        panel->isoCombo->setFocus();
        QCOMPARE(aperture->currentIndex(), 4);
        QCOMPARE(aperture->count(), 18);
        QCOMPARE(aperture->currentText(), QString("F5.6"));
        QCOMPARE(propertiesSent(*fake), QList<Sent>{});
    }

    void shootingMode_data()
    {
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<bool>("readFails");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QStringList>("log");
        QTest::addColumn<int>("box");
        const QStringList first{"Initalized Application...\r\n", savedLine()};
        const QStringList unknown{"Initalized Application...\r\n", "Error: Could not detect camera mode\r\n", savedLine()};
        const auto mayIgnore = [this](const char* mode) {
            return QStringList{"Initalized Application...\r\n",
                               QString("Camera mode \"%1\": the camera may ignore the shutter speeds a set sends; "
                                       "Manual keeps them\r\n").arg(mode),
                               savedLine()};
        };
        const auto notKnown = [this](int code) {
            return QStringList{"Initalized Application...\r\n",
                               QString("The camera is in a mode Quorbel does not know (code %1): it may ignore the "
                                       "shutter speeds a set sends; Manual keeps them\r\n").arg(code),
                               savedLine()};
        };
        QTest::newRow("aperture priority") << 0u << false << "Apper. Priority" << mayIgnore("Apper. Priority") << 0;
        QTest::newRow("shutter priority") << 1u << false << "Shutter Prority" << mayIgnore("Shutter Prority") << 0;
        QTest::newRow("program") << 2u << false << "Program" << mayIgnore("Program") << 0;
        QTest::newRow("manual: no line") << 3u << false << "(Manual Mode" << first << 0;
        QTest::newRow("full auto: box and line") << 9u << false << "Auto" << mayIgnore("Auto") << 1;
        QTest::newRow("8: read, not known") << 8u << false << "n/a" << notKnown(8) << 0;
        QTest::newRow("15: read, not known") << 15u << false << "n/a" << notKnown(15) << 0;
        QTest::newRow("read fails") << 3u << true << "n/a" << unknown << 0;
    }
    void shootingMode()
    {
        QFETCH(quint32, mode);
        QFETCH(bool, readFails);
        QFETCH(QString, shown);
        QFETCH(QStringList, log);
        QFETCH(int, box);
        makePanel(0, mode, readFails);
        QCOMPARE(panel->cameraModeEdit->text(), shown);
        QCOMPARE(QStringList(panel->logLines.lines().begin(), panel->logLines.lines().end()), log);
        QCOMPARE(boxes, box);
        if (box)
            QCOMPARE(boxTexts.first(), QString("This program is used to set camera values,\n therefore it should be in a "
                                               "manual mode. \n Please restart the camera in an appropriate mode"));
    }

    void noCameraShowsNotAvailable()
    {
        makePanel(0x80, 3, true);
        QCOMPARE(panel->cameraModeEdit->text(), QString("n/a"));
        QCOMPARE(panel->logText, "Initalized Application...\r\nError: Could not detect camera mode\r\n" + savedLine());
    }

    // What the start-up has to say follows the first line, before the shooting mode's own line;
    // a second initialisation (the application runs it before showing the window) adds nothing.
    void startupLinesFollowTheFirstLine()
    {
        makePanel(0x80, 3, true, {"Cannot open the camera: no camera connected", "Second line"});
        QCOMPARE(QStringList(panel->logLines.lines().begin(), panel->logLines.lines().end()),
                 (QStringList{"Initalized Application...\r\n", "Cannot open the camera: no camera connected\r\n",
                              "Second line\r\n", "Error: Could not detect camera mode\r\n", savedLine()}));
        const auto callsBefore = fake->calls().size();
        QVERIFY(panel->initialiseDialog());
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QCOMPARE(panel->logLines.lines().size(), std::size_t(5));
        QCOMPARE(fake->calls().size(), callsBefore);
        QCOMPARE(panel->session().camera, RecordingSdk::kCamera0);
        QCOMPARE(panel->session().sdkError, 0x80u);
    }

    // The last line after start-up says where pictures go, with the full path: started from a
    // menu, that is the home folder. A working directory removed under the program is named as such.
    void picturesFolderLoggedLast_data()
    {
        QTest::addColumn<bool>("removed");
        QTest::addColumn<QString>("unwritable");  // a folder no one may write into, not even root
        QTest::newRow("working directory") << false << QString();
        QTest::newRow("working directory removed") << true << QString();
        QTest::newRow("a folder that cannot be written: said at once") << false << "/proc/1";
    }
    void picturesFolderLoggedLast()
    {
        QFETCH(bool, removed);
        QFETCH(QString, unwritable);
        if (!unwritable.isEmpty()) {
            shootFolder = unwritable;
            const auto restore = qScopeGuard([&] { shootFolder.clear(); });
            makePanel(0x80, 3, true);
            // The system's own words follow the folder.
            QVERIFY2(panel->logLines.lines().back().startsWith("Pictures cannot be saved in " + unwritable + ": "),
                     qPrintable(panel->logLines.lines().back()));
            return;
        }
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString folder = QDir(top.path()).canonicalPath() + "/pano shots";
        QVERIFY(QDir().mkdir(folder));
        // Removed before start-up, the folder Quorbel was started in is decided as none.
        shootFolder = folder;
        folderGone = removed;
        const auto restore = qScopeGuard([&] {
            shootFolder.clear();
            folderGone = false;
        });
        if (removed)
            QVERIFY(QDir().rmdir(folder));
        makePanel(0x80, 3, true);
        QCOMPARE(panel->logLines.lines().back(),
                 removed ? QString("Pictures cannot be saved: the folder Quorbel was started in no longer exists\r\n")
                         : "Pictures are saved in " + folder + "\r\n");
        QVERIFY(panel->logEdit->toPlainText().endsWith(panel->logLines.lines().back().chopped(2)));
    }

    void logPastCapacityDropsOldestAndShowsNewest()
    {
        makePanel();
        panel->resize(panel->size());
        for (int i = 1; i <= 1000; ++i)
            panel->addLogLine(QString("Picture %1 Taken...").arg(i));
        QCOMPARE(panel->logLines.lines().size(), std::size_t(1000));
        QCOMPARE(panel->logLines.lines().front(), QString("Picture 1 Taken...\r\n"));
        QCOMPARE(panel->logEdit->blockCount(), 1000);
        QCOMPARE(panel->logEdit->document()->firstBlock().text(), QString("Picture 1 Taken..."));
        QCOMPARE(panel->logEdit->document()->lastBlock().text(), QString("Picture 1000 Taken..."));
        QVERIFY(panel->logText.startsWith("Picture 1 Taken...\r\nPicture 2 Taken...\r\n"));
        QVERIFY(panel->logText.endsWith("Picture 1000 Taken...\r\n"));
        QScrollBar* bar = panel->logEdit->verticalScrollBar();
        QCOMPARE(bar->value(), bar->maximum());
    }

    void downloadFailureIsLogged()
    {
        makePanel();
        std::thread camera([this] {
            fake->events().reportFailure(DownloadFailure{"IMG_0003.JPG", "the transfer from the camera broke off"});
        });
        camera.join();
        QTRY_COMPARE(panel->logLines.lines().back(),
                     QString("Download of IMG_0003.JPG failed: the transfer from the camera broke off\r\n"));
    }

    // The back-end's own words about a refusal reach the log in the refusal's one line.
    void refusalCarriesTheCamerasReason_data()
    {
        QTest::addColumn<int>("control");
        QTest::addColumn<int>("position");
        QTest::addColumn<quint32>("result");
        QTest::addColumn<QString>("said");
        QTest::addColumn<QString>("line");
        QTest::newRow("value the camera lacks")
            << ctl::kIso << 4 << quint32(err::ValueUnavailable) << "ISO speed 1600: the camera offers only 100, 200, 400."
            << "Camera refused ISO Speed 1600: the camera offers only 100, 200, 400.";
        QTest::newRow("setting the camera lacks")
            << ctl::kWhiteBalance << 2 << quint32(err::PropertyUnavailable) << "The camera has no white balance setting."
            << "Camera refused White Balance Shade: the camera has no white balance setting.";
        QTest::newRow("base shutter speed")
            << ctl::kShutterBase << 31 << quint32(err::ValueUnavailable) << "shutter speed 1/40: the camera offers only 1, 1/10."
            << "Camera refused Shutter Speed 1/40: the camera offers only 1, 1/10.";
        QTest::newRow("nothing said: the result's text")
            << ctl::kIso << 4 << quint32(err::DeviceBusy) << "" << "Camera refused ISO Speed 1600: the camera is busy";
    }
    void refusalCarriesTheCamerasReason()
    {
        QFETCH(int, control);
        QFETCH(int, position);
        QFETCH(quint32, result);
        QFETCH(QString, said);
        QFETCH(QString, line);
        makePanel();
        fake->results["setPropertyData"] = result;
        if (!said.isEmpty())
            fake->duringSet = [said] { sayAboutCall(said); };  // the back-end's words about the call
        const auto linesBefore = panel->logLines.lines().size();
        choose(widget<QComboBox>(control), position);
        settle();
        QCOMPARE(lastLines(1), QStringList{line});
        QCOMPARE(panel->logLines.lines().size(), linesBefore + 1);
    }

    // What the back-end says outside the panel's calls is a line of its own.
    void noticeBetweenCallsIsItsOwnLine()
    {
        makePanel();
        const QString text = "The camera is held by another program (Could not claim the USB device). Close file "
                             "managers or photo importers that opened it, then restart Quorbel.";
        fromCameraThread([&] { fake->events().reportNotice(text); });
        QTRY_COMPARE(lastLines(1), QStringList{text});
    }

    // What the camera's thread says while it is busy with a download, during a panel call that
    // fails, is a line of its own: the call's refusal keeps its own reason.
    void wordsOfADownloadAreNotPinnedOnACall()
    {
        makePanel();
        const QString text = "The camera is held by another program (Could not claim the USB device). Close file "
                             "managers or photo importers that opened it, then restart Quorbel.";
        fake->results["setPropertyData"] = err::DeviceBusy;
        fake->duringSet = [this, text] {
            fromCameraThread([this, text] {
                sayAboutCall(text);  // words about the download's own call, on the camera's thread
                fake->events().reportNotice(text);
            });
        };
        const auto linesBefore = panel->logLines.lines().size();
        choose(panel->isoCombo, 4);
        settle();
        QTRY_COMPARE(panel->logLines.lines().size(), linesBefore + 2);
        QStringList said = lastLines(2);
        said.sort();
        QCOMPARE(said, (QStringList{"Camera refused ISO Speed 1600: the camera is busy", text}));
    }

    // A camera that goes away is said once, in the back-end's words or with them; what it could
    // set or shoot is disabled, and later failures add nothing.
    void cameraGoneIsSaidOnce_data()
    {
        QTest::addColumn<bool>("duringCall");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("line");
        const QString full = "The camera Studio DSLR on usb:001,004 was disconnected while setting ISO speed 1600 "
                             "(I/O problem). Connect it again and restart Quorbel.";
        QTest::newRow("between calls") << false << full << full;
        QTest::newRow("during a call") << true << full << full;
        QTest::newRow("a bare reason")
            << false << "I/O problem" << "Camera disconnected: I/O problem. Connect it again and restart Quorbel.";
    }
    void cameraGoneIsSaidOnce()
    {
        QFETCH(bool, duringCall);
        QFETCH(QString, reason);
        QFETCH(QString, line);
        makePanel();
        const auto linesBefore = panel->logLines.lines().size();
        const auto lose = [this, reason] {
            fromCameraThread([this, reason] {
                fake->events().reportCameraLost(reason);
                fake->events().reportCameraLost(reason);
            });
        };
        fake->results["setPropertyData"] = err::CameraDisconnected;
        if (duringCall)
            fake->duringSet = lose;
        else
            lose();
        settle();
        choose(panel->isoCombo, 4);
        settle();
        QCOMPARE(lastLines(1), QStringList{line});
        QCOMPARE(panel->logLines.lines().size(), linesBefore + 1);
        QVERIFY(panel->cameraLost());
        for (int number : {ctl::kIso, ctl::kAperture, ctl::kShutterBase, ctl::kUseMinus2, ctl::kCapture})
            QVERIFY2(!panel->control(number)->isEnabled(), qPrintable(QString::number(number)));
        QVERIFY(panel->control(ctl::kLens)->isEnabled());
    }

    // A camera that takes its time holds up no window: the handler returns while the camera is
    // still busy, later choices wait their turn in the order asked, and a refusal is still said.
    void slowCameraCallDoesNotBlockTheWindow()
    {
        makePanel();
        Gate gate;
        fake->duringSet = [&] { gate.enter(); };
        fake->results["setPropertyData"] = err::DeviceBusy;
        fake->clear();
        const auto linesBefore = panel->logLines.lines().size();
        panel->isoCombo->setCurrentIndex(4);
        emit panel->isoCombo->activated(4);
        QVERIFY(gate.waitUntilInside(1));
        // Back on the window's thread while the camera is still in the call.
        panel->apertureCombo->setCurrentIndex(16);
        emit panel->apertureCombo->activated(16);
        panel->shutterCombo[2]->setCurrentIndex(31);
        emit panel->shutterCombo[2]->activated(31);
        QCoreApplication::processEvents();
        QCOMPARE(panel->logLines.lines().size(), linesBefore);
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x402, 0x68}}));
        QCOMPARE(panel->tvCode[1], 104);  // the bracket moved at once
        gate.open();
        panel->drainCameraCalls();
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x402, 0x68}, {0x405, 0x50}, {0x406, 99}}));
        QCOMPARE(lastLines(3), (QStringList{"Camera refused ISO Speed 1600: the camera is busy",
                                            "Camera refused Aperture F22: the camera is busy",
                                            "Camera refused Shutter Speed 1/40: the camera is busy"}));
        QCOMPARE(fake->shotsOnWindowThread.load(), 0);
    }

    // A capture's camera calls wait behind the choices asked before it, and never run beside them.
    void captureWaitsBehindEarlierCalls()
    {
        makePanel();
        Gate gate;
        fake->duringSet = [&] { gate.enter(); };
        panel->useCheck[2]->click();
        fake->clear();
        panel->isoCombo->setCurrentIndex(4);
        emit panel->isoCombo->activated(4);
        QVERIFY(gate.waitUntilInside(1));
        captureButton()->click();
        QVERIFY(panel->isCapturing());
        QCoreApplication::processEvents();
        QCOMPARE(fake->ops().count("sendCommand"), 0);
        gate.open();
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x402, 0x68}, {0x406, 0x63}, {0x406, 0x63}}));
        QCOMPARE(fake->ops().count("sendCommand"), 2);
    }

    void bracketing_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<int>("stepSize");
        QTest::addColumn<int>("base");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QList<int>>("codes");
        QTest::newRow("1/40 step 2") << "2" << 2 << 31 << QStringList{"1/100", "1/60", "1/40", "1/25", "1/15"}
                                     << QList<int>{109, 104, 99, 93, 88};
        QTest::newRow("1/3200 step 2") << "2" << 2 << 50 << QStringList{"", "", "1/3200", "1/2000", "1/1250"}
                                       << QList<int>{0, 0, 149, 144, 139};
        QTest::newRow("30\" step 1") << "1" << 1 << 0 << QStringList{"20\"", "25\"", "30\"", "", ""}
                                     << QList<int>{20, 19, 16, 0, 0};
        QTest::newRow("step 0") << "0" << 0 << 31 << QStringList{"1/40", "1/40", "1/40", "1/40", "1/40"}
                                << QList<int>{99, 99, 99, 99, 99};
        QTest::newRow("empty step reads 0") << "" << 0 << 31 << QStringList{"1/40", "1/40", "1/40", "1/40", "1/40"}
                                            << QList<int>{99, 99, 99, 99, 99};
        QTest::newRow("step beyond 32 bits clamps") << "99999999999" << INT_MAX << 31
                                                    << QStringList{"", "", "1/40", "", ""} << QList<int>{0, 0, 99, 0, 0};
    }
    // A new step moves nothing; the next base selection uses it.
    void bracketing()
    {
        QFETCH(QString, step);
        QFETCH(int, stepSize);
        QFETCH(int, base);
        QFETCH(QStringList, shown);
        QFETCH(QList<int>, codes);
        makePanel();
        choose(panel->shutterCombo[2], 33);  // a first layout for the new step to leave alone
        const std::array<int, 5> layout = panel->tvCode;
        panel->stepSizeEdit->setText(step);
        QCOMPARE(panel->preview->stepSize, stepSize);
        QCOMPARE(panel->tvCode, layout);
        QCOMPARE(panel->shutterCombo[1]->currentIndex(), 35);
        fake->clear();
        choose(panel->shutterCombo[2], base);
        QStringList texts;
        for (auto* c : panel->shutterCombo)
            texts << c->currentText();
        QCOMPARE(texts, shown);
        QCOMPARE(QList<int>(panel->tvCode.begin(), panel->tvCode.end()), codes);
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x406, quint32(codes[2])}}));
    }

    void bracketChoiceChangesOnlyItsSlot()
    {
        makePanel();
        fake->clear();
        choose(panel->shutterCombo[3], 40);
        QCOMPARE(panel->tvCode, (std::array<int, 5>{93, 96, 99, 123, 104}));
        QVERIFY(fake->calls().empty());
    }

    void useBoxTogglesItsList()
    {
        makePanel();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QTest::mouseClick(panel->useCheck[0], Qt::LeftButton);
        QVERIFY(panel->useCheck[0]->isChecked());
        QCOMPARE(panel->useFlag[0], 1);
        QVERIFY(panel->shutterCombo[0]->isEnabled());
        QTest::mouseClick(panel->useCheck[0], Qt::LeftButton);
        QCOMPARE(panel->useFlag[0], 0);
        QVERIFY(!panel->shutterCombo[0]->isEnabled());
        // The base list starts enabled with its box unticked; the first click keeps it enabled.
        QTest::mouseClick(panel->useCheck[2], Qt::LeftButton);
        QVERIFY(panel->shutterCombo[2]->isEnabled());
    }

    void lensAndImageButtons()
    {
        makePanel();
        panel->lensEdit->setText("50");
        QCOMPARE(panel->imageNoEdit->text(), QString("32"));
        panel->lensEdit->setText("abc");
        QCOMPARE(panel->imageNoEdit->text(), QString("4"));
        QCOMPARE(panel->lensText, QString("abc"));
        panel->lensEdit->setText("18");
        widget<QPushButton>(1035)->click();
        QCOMPARE(panel->preview->currentImage, 1);
        widget<QPushButton>(1036)->click();
        QCOMPARE(panel->preview->currentImage, 1);
        widget<QPushButton>(1034)->click();
        QCOMPARE(panel->preview->currentImage, 12);
        widget<QPushButton>(1034)->click();
        QCOMPARE(panel->preview->currentImage, 11);
    }

    // The ring follows each keystroke of the lens field, but a new panorama is decided only from
    // the value committed (Enter, leaving the field, or a pause of a second): typing "24" over a
    // ring with a position shot says one line, for 16 positions, never one for the "2" on the way.
    void lensIsDecidedWhenCommitted()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        makePanel();
        shootFolder.clear();
        std::atomic<int> saved{0};
        fake->duringShot = [&](int) {
            const QString name = QString("IMG_%1.JPG").arg(++saved, 4, 10, QChar('0'));
            QImage picture(64, 48, QImage::Format_RGB888);
            picture.fill(QColor(120, 120, 120));
            picture.save(dir.filePath(name), "JPG");
            fake->events().reportSaved(SavedFile{fake->lastTicket(), name, name});
        };
        panel->useCheck[2]->click();
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        QTRY_COMPARE(panel->currentPanorama().sets.size(), std::size_t(1));
        panel->shootKeeper().waitForWork();
        auto* timer = panel->findChild<QTimer*>("lensCommitTimer");
        QVERIFY(timer);
        QCOMPARE(timer->interval(), 1000);
        QVERIFY(!timer->isActive());

        const auto newPanoramaLines = [this] {
            return int(std::count_if(panel->logLines.lines().begin(), panel->logLines.lines().end(),
                                     [](const QString& line) { return line.startsWith(QStringLiteral("New panorama:")); }));
        };
        panel->lensEdit->setText("");
        panel->lensEdit->setText("2");
        QCOMPARE(panel->imageNoEdit->text(), QString("5"));
        panel->lensEdit->setText("24");
        QCOMPARE(panel->imageNoEdit->text(), QString("16"));
        QVERIFY(timer->isActive());
        QCOMPARE(newPanoramaLines(), 0);
        QCOMPARE(panel->currentPanorama().imageCount, 12);
        emit panel->lensEdit->editingFinished();   // Enter, or the field left
        QVERIFY(!timer->isActive());
        QCOMPARE(lastLines(1), QStringList{"New panorama: the lens now needs 16 positions; the last ring of 12 had 1 "
                                           "shot, and its pictures stay in the folder"});
        QCOMPARE(panel->currentPanorama().imageCount, 16);
        emit panel->lensEdit->editingFinished();   // nothing typed since: nothing to decide
        QCOMPARE(newPanoramaLines(), 1);

        // A pause: the timer's second, run at once here.
        panel->lensEdit->setText("50");
        QVERIFY(timer->isActive());
        timer->start(0);
        QTRY_VERIFY(!timer->isActive());
        QCOMPARE(panel->currentPanorama().imageCount, 32);
        QCOMPARE(newPanoramaLines(), 1);   // the ring of 16 had nothing shot: it just takes the new size
        panel.reset();
    }

    // Names as a screen reader or an automation tool reads them, not as the widgets store them.
    void everyInputControlHasAName()
    {
        makePanel();
        const auto readerName = [](QWidget* w) { return QAccessible::queryAccessibleInterface(w)->text(QAccessible::Name); };
        QStringList unnamed;
        for (QWidget* w : panel->findChildren<QWidget*>()) {
            const bool input = qobject_cast<QAbstractButton*>(w) || qobject_cast<QComboBox*>(w)
                               || qobject_cast<QLineEdit*>(w) || qobject_cast<QPlainTextEdit*>(w);
            if (input && readerName(w).isEmpty())
                unnamed << w->metaObject()->className() + QString(" ") + w->objectName();
        }
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(", ")));
        QStringList names;
        for (int n : {1000, 1005, 1001, 1006, 1002, 1007, 1003, 1008, 1004, 1009, 1010, 1037, 1030, 1039, 1012, 1013, 1014})
            names << readerName(panel->control(n));
        QCOMPARE(names, (QStringList{"Shutter -2", "Use -2", "Shutter -1", "Use -1", "Shutter base", "Use base",
                                     "Shutter +1", "Use +1", "Shutter +2", "Use +2", "Apperature", "ISO Speed",
                                     "Lens (mm):", "Step size:", "Image Quality", "White Ballance", "Metering Mode"}));
        // A list's entry is its value, and its entries stay reachable.
        QAccessibleInterface* aperture = QAccessible::queryAccessibleInterface(panel->apertureCombo);
        QCOMPARE(aperture->role(), QAccessible::ComboBox);
        QCOMPARE(aperture->text(QAccessible::Value), QString("F5.6"));
        QCOMPARE(aperture->child(0)->object(), panel->apertureCombo->view());
        QCOMPARE(aperture->child(1)->text(QAccessible::Name), QString("Apperature"));
    }

    // Tab goes through the panel group by group, top to bottom, left to right; the read-only
    // one-line fields are left out of it and look read-only.
    void tabOrderGoesGroupByGroup()
    {
        makePanel();
        QList<QWidget*> expected;
        for (std::size_t i = 0; i < std::size_t(session::kTabStops); ++i)
            expected << panel->control(session::tabOrder[i]);
        for (int number : {ctl::kCameraMode, ctl::kImageNo}) {
            QCOMPARE(panel->control(number)->focusPolicy(), Qt::ClickFocus);
            QCOMPARE(panel->control(number)->palette().color(QPalette::Base), panel->palette().color(QPalette::Window));
        }
        QList<QWidget*> chain;
        QWidget* w = expected.first();
        for (int i = 0; i < expected.size(); ++i) {
            chain << w;
            do
                w = w->nextInFocusChain();
            while (!expected.contains(w) && w != expected.first());
        }
        QCOMPARE(chain, expected);
    }

    // Every control says what it is for; the step's tooltip says what a step is.
    void everyControlHasATooltip()
    {
        makePanel();
        QStringList without;
        for (int number : session::tabOrder)
            if (panel->control(number)->toolTip().isEmpty())
                without << QString::number(number);
        for (int number : {ctl::kPanoramaProgress, ctl::kPreviewFrame})
            if (panel->control(number)->toolTip().isEmpty())
                without << QString::number(number);
        QVERIFY2(without.isEmpty(), qPrintable(without.join(' ')));
        QVERIFY(!panel->preview->toolTip().isEmpty());
        const QString step = panel->control(ctl::kStepSize)->toolTip();
        QVERIFY2(step.contains("positions of the shutter list") && step.contains("a third of a stop"), qPrintable(step));
    }

    // Capture from the keyboard: its shortcut shoots a set, and when the run ends the keyboard is
    // back where it was, not on the read-only mode field.
    void keyboardComesBackAfterACapture()
    {
        makePanel();
        panel->show();
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        panel->useCheck[2]->click();
        panel->useCheck[2]->setFocus();
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->useCheck[2]));
        QTest::keyClick(panel->useCheck[2], Qt::Key_Return, Qt::ControlModifier);
        QTRY_VERIFY(fake->ops().count("sendCommand") == 2);
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->useCheck[2]));
        QVERIFY(panel->useCheck[2]->isChecked());
        panel.reset();
    }

    // Dialog units follow the font: the same template at twice the point size is twice as big,
    // and every control keeps its place relative to the window.
    void proportionsFollowTheFont()
    {
        const res::DialogTemplate& t = res::panelTemplate;
        QFont small = res::templateFont(t);
        QFont large = small;
        large.setPointSize(small.pointSize() * 2);
        const auto s = res::DialogUnits::forFont(small);
        const auto l = res::DialogUnits::forFont(large);
        QVERIFY(s.x > 0 && s.y > 0);
        QVERIFY(qAbs(l.x / s.x - 2.0) < 0.15);
        QVERIFY(qAbs(l.y / s.y - 2.0) < 0.15);
        for (const auto& c : t.controls) {
            for (const auto& u : {s, l}) {
                const QRect window = u.toPixels(0, 0, t.width, t.height);
                const QRect r = u.toPixels(c.x, c.y, c.width, c.height);
                QVERIFY(qAbs(double(r.left()) / window.width() - double(c.x) / t.width) < 0.01);
                QVERIFY(qAbs(double(r.top()) / window.height() - double(c.y) / t.height) < 0.01);
            }
        }

        makePanel();
        const auto units = res::DialogUnits::forFont(panel->font());
        QCOMPARE(panel->size(), units.toPixels(0, 0, 473, 277).size());
        QCOMPARE(panel->control(1039)->geometry(), units.toPixels(61, 173, 40, 14));
        QCOMPARE(panel->control(1031)->isVisible(), false);
    }

    // The preview lies over the placeholder. Where the display offers no OpenGL (the offscreen
    // platform) the panel still opens and says there why the preview is missing.
    void previewOverThePlaceholder()
    {
        makePanel();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        const QRect placeholder = panel->control(1031)->geometry();
        QCOMPARE(panel->preview->geometry(), placeholder);
        auto* note = panel->findChild<QLabel*>("previewUnavailable");
        if (QOpenGLContext().create()) {
            QCOMPARE(panel->preview->parentWidget(), panel.get());
            QVERIFY(panel->preview->isVisible());
            QCOMPARE(note, nullptr);
        } else {
            QCOMPARE(panel->preview->parentWidget(), nullptr);
            QVERIFY(note && note->isVisible());
            QCOMPARE(note->geometry(), placeholder);
        }
    }

    // The right-click menu offers the preview's scene in a window of its own, where the display
    // offers OpenGL; without it the entry is there and cannot be chosen. The panel stays as it is.
    void previewWindowFromTheMenu()
    {
        makePanel();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        const QSize size = panel->size();
        QStringList offered;
        bool enabled = false;
        QTimer::singleShot(0, panel.get(), [&] {
            if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                for (QAction* a : menu->actions())
                    if (a->text() == QLatin1String("Open Preview Window"))
                        enabled = a->isEnabled();
                for (QAction* a : menu->actions())
                    offered << a->text();
                menu->close();
            }
        });
        QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(10, 10), panel->mapToGlobal(QPoint(10, 10)));
        QApplication::sendEvent(panel.get(), &event);
        QVERIFY2(offered.contains("Open Preview Window"), qPrintable(offered.join(u'|')));
        const bool openGl = QOpenGLContext().create();
        QCOMPARE(enabled, openGl);
        panel->findChild<QAction*>("previewWindowAction")->trigger();
        QCOMPARE(panel->preview->sceneWindow() != nullptr, openGl);
        QCOMPARE(panel->size(), size);
    }

    // A window state change and the size that comes with it reach the size handler once.
    void windowStateReachesTheSizeHandlerOnce()
    {
        makePanel();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QList<int> seen;
        panel->sizePreview = [&](int type, int, int) { seen << type; };
        panel->setWindowState(Qt::WindowMaximized);
        QTRY_COMPARE(seen, QList<int>{2});
        panel->setWindowState(Qt::WindowNoState);
        QTRY_COMPARE(seen, (QList<int>{2, 0}));
        QVERIFY(!panel->preview->isMaximised);
    }

    // Capture shoots off the window's thread; while it runs, nothing that could change a code or
    // start another run can be used, and afterwards every control is as it was.
    void captureShootsOffTheWindowThread()
    {
        makePanel();
        panel->useCheck[0]->click();
        panel->useCheck[2]->click();
        choose(panel->shutterCombo[2], 31);
        fake->clear();
        const QMap<int, bool> before = enabledStates();
        captureButton()->click();
        QVERIFY(panel->isCapturing());
        for (int number : lockedDuringRun)
            QVERIFY2(!panel->control(number)->isEnabled(), qPrintable(QString::number(number)));
        QVERIFY(!captureButton()->isEnabled());
        for (int number : {ctl::kOk, ctl::kLens, ctl::kPreviousImage, ctl::kNextImage, ctl::kPause})
            QVERIFY(panel->control(number)->isEnabled());
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(enabledStates(), before);
        QCOMPARE(captureButton()->text(), QString("Capture"));
        QCOMPARE(lastLines(4), (QStringList{"Picture -2 Taken...", "Base Picture Taken...", "Picture -2 Taken...",
                                            "Base Picture Taken..."}));
        QCOMPARE(panel->preview->currentImage, 1);  // a head turned by hand: one position a press
        QCOMPARE(propertiesSent(*fake), (QList<Sent>{{0x406, 109}, {0x406, 99}, {0x406, 109}, {0x406, 99}}));
        QCOMPARE(fake->ops().count("sendCommand"), 4);
        QCOMPARE(fake->shotsOnWindowThread.load(), 0);
    }

    // "Make Panorama" runs off the window's thread: Capture and Make wait, Cancel is live and
    // the bar shows the step; a ring with too little shot is refused, and every control comes
    // back as it was. The right-click menu offers the same.
    void makePanoramaFromThePanel()
    {
        makePanel();
        const QMap<int, bool> before = enabledStates();
        QVERIFY(!panel->control(ctl::kCancelPanorama)->isEnabled());
        widget<QAbstractButton>(ctl::kMakePanorama)->click();
        QVERIFY(panel->isMakingPanorama());
        QVERIFY(!captureButton()->isEnabled());
        QVERIFY(!panel->control(ctl::kMakePanorama)->isEnabled());
        QVERIFY(panel->control(ctl::kCancelPanorama)->isEnabled());
        QTRY_VERIFY(!panel->isMakingPanorama());
        QCOMPARE(enabledStates(), before);
        QVERIFY2(lastLines(1).value(0).startsWith("Panorama refused: "), qPrintable(lastLines(1).value(0)));
        QStringList entries;
        for (QAction* a : panel->systemMenu()->actions())
            entries << a->text();
        QVERIFY(entries.contains("Make Panorama"));
    }

    // The bar says the step with the time left while a panorama is made; the outcome stays
    // until the photographer's next action, a capture or New Panorama, which clears it.
    void panoramaProgressTellsTheTimeLeft_data()
    {
        QTest::addColumn<int>("outcome");
        QTest::addColumn<QString>("said");
        QTest::addColumn<bool>("capture");   // the next action: a capture, or New Panorama
        using Outcome = stitch::PanoramaResult::Outcome;
        QTest::newRow("made, then a capture") << int(Outcome::Made) << "Panorama made" << true;
        QTest::newRow("cancelled, then a capture") << int(Outcome::Cancelled) << "Cancelled" << true;
        QTest::newRow("made, then New Panorama") << int(Outcome::Made) << "Panorama made" << false;
        QTest::newRow("cancelled, then New Panorama") << int(Outcome::Cancelled) << "Cancelled" << false;
    }
    void panoramaProgressTellsTheTimeLeft()
    {
        QFETCH(int, outcome);
        QFETCH(QString, said);
        QFETCH(bool, capture);
        makePanel();
        auto* bar = widget<QProgressBar>(ctl::kPanoramaProgress);
        widget<QAbstractButton>(ctl::kMakePanorama)->click();
        QCOMPARE(bar->format(), QString("Starting"));
        auto* tick = panel->findChild<QTimer*>("panoramaProgressTick");
        QVERIFY(tick && tick->isActive());
        QVERIFY(QMetaObject::invokeMethod(tick, "timeout"));
        QCOMPARE(bar->format(), QString("Starting"));
        // Half the run's shares done in two minutes: as long again to go, counted down each tick.
        clock->advance(std::chrono::minutes(2));
        emit panel->panoramaMaker().progress("Merging stacks 3/12", 50);
        QCOMPARE(bar->format(), QString("Merging stacks 3/12 \u2014 about 2 min left"));
        QCOMPARE(bar->value(), 50);
        clock->advance(std::chrono::seconds(65));
        QVERIFY(QMetaObject::invokeMethod(tick, "timeout"));
        QCOMPARE(bar->format(), QString("Merging stacks 3/12 \u2014 about 1 min left"));
        QTRY_VERIFY(!panel->isMakingPanorama());  // this ring has nothing shot: refused
        QVERIFY(!tick->isActive());

        stitch::PanoramaResult result;
        result.outcome = stitch::PanoramaResult::Outcome(outcome);
        emit panel->panoramaMaker().finished(result);
        QCOMPARE(bar->format(), said);
        panel->useCheck[2]->click();
        if (capture)
            captureButton()->click();
        else
            widget<QAbstractButton>(ctl::kNewPanorama)->click();
        QTRY_COMPARE(bar->format(), QString());
        QCOMPARE(bar->value(), 0);
        QTRY_VERIFY(!panel->isCapturing());
    }

    void timeLapseFromThePanel()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        makePanel();
        shootFolder.clear();
        std::atomic<int> saved{0};
        fake->duringShot = [&](int) {
            const QString name = QString("IMG_%1.JPG").arg(++saved, 4, 10, QChar('0'));
            QImage picture(64, 48, QImage::Format_RGB888);
            picture.fill(QColor(120, 120, 120));
            picture.save(dir.filePath(name), "JPG");
            fake->events().reportSaved(SavedFile{fake->lastTicket(), name, name});
        };
        panel->useCheck[2]->click();
        panel->timeLapseCheck->setChecked(true);
        widget<QLineEdit>(ctl::kShotCount)->setText("3");
        widget<QLineEdit>(ctl::kIntervalSeconds)->setText("10");
        // Assistive tools hear what the button shows.
        const auto heard = [this] { return QAccessible::queryAccessibleInterface(captureButton())->text(QAccessible::Name); };
        captureButton()->click();
        QCOMPARE(captureButton()->text(), QString("Stop"));
        QCOMPARE(heard(), QString("Stop"));
        QVERIFY(captureButton()->isEnabled());
        QVERIFY(!panel->control(ctl::kShotCount)->isEnabled());
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(captureButton()->text(), QString("Capture"));
        QCOMPARE(heard(), QString("Capture"));
        QVERIFY(panel->control(ctl::kShotCount)->isEnabled());
        // The run's lines, in the order things happened: each set's "Saved" lines before the next
        // set's time, and before the line that says the time lapse finished.
        QStringList lines = lastLines(11);
        QCOMPARE(lines.last(), QString("Time lapse finished: 3 sets."));
        QCOMPARE(lines.at(lines.size() - 2), QString("Saved IMG_0006.JPG (position 1)"));
        QCOMPARE(lines.filter("Next set 3 of 3 at ").size(), 1);
        QCOMPARE(lines.indexOf("Saved IMG_0004.JPG (position 1)") + 1, lines.indexOf(lines.filter("Next set 3 of 3 at ").first()));
        lines.removeIf([](const QString& l) { return l.startsWith("Saved "); });
        lines = lines.mid(lines.size() - 7);
        const QRegularExpression next("^(Next set \\d of 3 at )\\d\\d:\\d\\d:\\d\\d$");
        for (QString& l : lines)
            l.replace(next, "\\1hh:mm:ss");
        QCOMPARE(lines, (QStringList{"Base Picture Taken...", "Base Picture Taken...", "Next set 3 of 3 at hh:mm:ss",
                                     "Time lapse: set 3 of 3...", "Base Picture Taken...", "Base Picture Taken...",
                                     "Time lapse finished: 3 sets."}));
        QCOMPARE(panel->preview->currentImage, 0);  // a head turned by hand: a time lapse is shot from one place
        QCOMPARE(fake->shotsOnWindowThread.load(), 0);
    }

    // The highlight follows the head: the simulated, motorised head moves it one position a pass
    // and turns the camera there before the pass; a head turned by hand moves it one position a
    // press. A time lapse is shot from one place with either head. After the last position of the
    // ring it comes round to 0.
    void highlightFollowsTheHead_data()
    {
        QTest::addColumn<bool>("simulated");
        QTest::addColumn<int>("sets");  // 0: one press of Capture; more: a time lapse
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("highlight");
        QTest::addColumn<QList<double>>("yaws");  // where the simulated camera was turned, in order
        QTest::newRow("by hand, a press: one position on") << false << 0 << 0 << 1 << QList<double>{};
        QTest::newRow("by hand, a press at the last position: round to 0") << false << 0 << 11 << 0 << QList<double>{};
        QTest::newRow("by hand, a time lapse stays") << false << 3 << 4 << 4 << QList<double>{};
        QTest::newRow("simulated head, a press: one position a pass")
            << true << 0 << 0 << 2 << QList<double>{0, 330};
        QTest::newRow("simulated head at the last position: round to 0 and on")
            << true << 0 << 11 << 1 << QList<double>{30, 0};
        QTest::newRow("simulated head, a time lapse stays where it is")
            << true << 3 << 4 << 4 << QList<double>{240, 240, 240, 240, 240, 240};
    }
    void highlightFollowsTheHead()
    {
        QFETCH(bool, simulated);
        QFETCH(int, sets);
        QFETCH(int, start);
        QFETCH(int, highlight);
        QFETCH(QList<double>, yaws);
        optics = std::make_unique<RecordingOptics>();
        if (simulated)
            sessionHead = std::make_shared<head::SimulatedHead>(*optics);
        else
            sessionHead = std::make_shared<head::ManualHead>();
        makePanel();
        panel->preview->currentImage = start;
        panel->useCheck[2]->click();
        if (sets > 0) {
            panel->timeLapseCheck->setChecked(true);
            widget<QLineEdit>(ctl::kShotCount)->setText(QString::number(sets));
        }
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(panel->preview->currentImage, highlight);
        QCOMPARE(optics->looks(), yaws);
        QCOMPARE(fake->ops().count("sendCommand"), 2 * std::max(sets, 1));
    }

    // The lens field sets the simulated camera's lens whenever it changes; a lens of 0 or less
    // cannot be looked through, so the camera keeps the last one it could.
    void lensFieldSetsTheSimulatedLens()
    {
        optics = std::make_unique<RecordingOptics>();
        makePanel();
        QCOMPARE(optics->lenses(), QList<double>{18});
        for (const char* text : {"50", "0", "-5", "abc", "200"})
            panel->lensEdit->setText(text);
        QCOMPARE(optics->lenses(), (QList<double>{18, 50, 200}));
        QCOMPARE(optics->direction().focalMm, 200.0);
    }

    // "Stop" ends the run after the shot in progress; the button waits for that, then is Capture again.
    void stopEndsATimeLapse()
    {
        makePanel();
        clock->hold = true;
        panel->useCheck[2]->click();
        panel->timeLapseCheck->setChecked(true);
        widget<QLineEdit>(ctl::kShotCount)->setText("3");
        captureButton()->click();
        QCOMPARE(captureButton()->text(), QString("Stop"));
        QTRY_COMPARE(lastLines(1), QStringList{"Time lapse: set 1 of 3..."});
        captureButton()->click();
        QVERIFY(!captureButton()->isEnabled());
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(captureButton()->text(), QString("Capture"));
        QVERIFY(captureButton()->isEnabled());
        QCOMPARE(lastLines(2), (QStringList{"Time lapse: set 1 of 3...", "Time lapse stopped during set 1 of 3."}));
        QCOMPARE(fake->ops().count("sendCommand"), 0);
    }

    void badTimeLapseInputShootsNothing_data()
    {
        QTest::addColumn<QString>("shots");
        QTest::addColumn<QString>("seconds");
        QTest::addColumn<QString>("line");
        QTest::newRow("Shot No. empty")
            << "" << "" << "Time lapse not started: Shot No. is empty; enter the number of sets, 1 to 100000";
        QTest::newRow("negative seconds")
            << "3" << "-5" << "Time lapse not started: the Interval's seconds field cannot be negative (\"-5\")";
    }
    void badTimeLapseInputShootsNothing()
    {
        QFETCH(QString, shots);
        QFETCH(QString, seconds);
        QFETCH(QString, line);
        makePanel();
        panel->useCheck[2]->click();
        panel->timeLapseCheck->setChecked(true);
        widget<QLineEdit>(ctl::kShotCount)->setText(shots);
        widget<QLineEdit>(ctl::kIntervalSeconds)->setText(seconds);
        fake->clear();
        const QMap<int, bool> before = enabledStates();
        captureButton()->click();
        QVERIFY(!panel->isCapturing());
        QCOMPARE(lastLines(1), QStringList{line});
        QCOMPARE(enabledStates(), before);
        QVERIFY(fake->calls().empty());
    }

    // Closing the window during a set ends the set after the shot in progress, then closes.
    // A picture saved from a run's shot is named with its position after the shot's line, its
    // thumbnail goes to the ring and the panorama holds it; New Panorama empties the ring.
    void savedPictureIsNamedAndReachesTheRing()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        makePanel();
        shootFolder.clear();
        QSignalSpy frames(&panel->shootKeeper(), &session::ShootKeeper::framePicture);
        if (!panel->useCheck[2]->isChecked())
            panel->useCheck[2]->click();
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        QImage picture(640, 480, QImage::Format_RGB32);
        picture.fill(QColor(90, 140, 200));
        QVERIFY(picture.save(dir.filePath("IMG_0001.JPG")));
        QVERIFY(picture.save(dir.filePath("IMG_0002.JPG")));
        const std::vector<ShotTicket> shots = fake->tickets();
        QCOMPARE(shots.size(), std::size_t(2));
        fromCameraThread([&] {
            fake->events().reportSaved(SavedFile{shots[0], "IMG_0001.JPG", "IMG_0001.JPG"});
            fake->events().reportSaved(SavedFile{shots[1], "IMG_0002.JPG", "IMG_0002.JPG"});
        });
        QTRY_COMPARE(lastLines(4), (QStringList{"Base Picture Taken...", "Base Picture Taken...",
                                                "Saved IMG_0001.JPG (position 1)", "Saved IMG_0002.JPG (position 1)"}));
        panel->shootKeeper().waitForWork();
        QTRY_VERIFY(!frames.isEmpty());
        QCOMPARE(frames.last().at(0).toInt(), 0);
        const QImage thumbnail = frames.last().at(1).value<QImage>();
        QCOMPARE(thumbnail.width(), 256);
        QCOMPARE(QColor(thumbnail.pixel(128, 96)).blue() > 180, true);
        const shoot::Panorama shot = panel->currentPanorama();
        QCOMPARE(shot.imageCount, 12);
        QCOMPARE(shot.sets.size(), std::size_t(1));
        QCOMPARE(shot.sets[0].pictures.at(0).fileName, QString("IMG_0002.JPG"));
        QVERIFY(QFile::exists(dir.filePath("quorbel-shoot.json")));

        QCOMPARE(panel->preview->currentImage, 1);
        // With a position shot, New Panorama asks first; No keeps the ring as it is.
        const QString asked("Start a new panorama? The 1 position shot stays in the folder.");
        widget<QAbstractButton>(ctl::kNewPanorama)->click();
        QCOMPARE(questions, QStringList{asked});
        QCOMPARE(panel->currentPanorama().sets.size(), std::size_t(1));
        QCOMPARE(panel->preview->currentImage, 1);
        answer = true;
        widget<QAbstractButton>(ctl::kNewPanorama)->click();
        QCOMPARE(questions, (QStringList{asked, asked}));
        QCOMPARE(lastLines(1), QStringList{"New panorama: an empty ring of 12 positions; the pictures shot so far stay "
                                           "in the folder"});
        QVERIFY(panel->currentPanorama().sets.empty());
        QCOMPARE(panel->preview->currentImage, 0);   // the new panorama starts at its first position
        auto* item = panel->findChild<QAction*>("newPanoramaAction");
        QVERIFY(item);
        QCOMPARE(item->text(), QString("New Panorama"));
        item->trigger();   // the ring is empty: nothing to ask
        QCOMPARE(questions.size(), 2);
        QCOMPARE(lastLines(2), (QStringList{"New panorama: an empty ring of 12 positions; the pictures shot so far stay "
                                            "in the folder",
                                            "New panorama: an empty ring of 12 positions; the pictures shot so far stay "
                                            "in the folder"}));
        panel.reset();
    }

    void closingDuringASetEndsItFirst()
    {
        makePanel();
        clock->hold = true;
        panel->useCheck[0]->click();
        panel->useCheck[2]->click();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        QSignalSpy rejected(panel.get(), &QDialog::rejected);
        fake->clear();
        captureButton()->click();
        QTRY_COMPARE(fake->ops().count("sendCommand"), 1);  // -2 is shot and waits before its line
        answer = true;
        QVERIFY(!panel->close());
        QCOMPARE(questions, QStringList{"A set is running. Stop it and close?"});
        QVERIFY(panel->isVisible());
        QCOMPARE(rejected.size(), 0);
        QCOMPARE(lastLines(1), QStringList{"Closing when the shot in progress is over..."});
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(rejected.size(), 1);
        // The set stopped part-way is said as such, to be shot again.
        QCOMPARE(lastLines(3), (QStringList{"Closing when the shot in progress is over...", "Picture -2 Taken...",
                                            "Position 1 is incomplete: its set was stopped after 1 of 2 pictures; the "
                                            "next press there shoots it again"}));
        QCOMPARE(fake->ops().count("sendCommand"), 1);
        QVERIFY(!panel->isCapturing());
    }

    // A run that ends while the question before closing is open still says its last line before
    // the window closes.
    void runEndingDuringTheCloseQuestionSaysItsLastLine()
    {
        makePanel();
        panel->useCheck[0]->click();
        panel->useCheck[2]->click();
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        Gate gate;
        fake->failingShots.insert(1);
        fake->duringShot = [&](int shot) {
            if (shot == 3)
                gate.enter();
        };
        panel->askQuestion = [&](const QString& text) {
            questions << text;
            gate.open();
            return QTest::qWaitFor([&] { return !panel->isCapturing(); });
        };
        captureButton()->click();
        QVERIFY(gate.waitUntilInside(1));
        panel->close();
        QCOMPARE(questions, QStringList{"A set is running. Stop it and close?"});
        QTRY_VERIFY(!panel->isVisible());
        // Shots 2 to 4 were taken; no download had come when the window closed.
        QCOMPARE(lastLines(1), QStringList{"Set: 3 of 4 pictures taken, 0 saved, 3 not downloaded yet"});
        QCOMPARE(fake->ops().count("sendCommand"), 4);
    }

    // A panel opened again on a shoot left part done highlights the first position not yet shot,
    // and the next press turns the simulated head there and shoots it, not a position shot already.
    // A picture shot at `position` of a plan of `count`, saved in the panel's folder and recorded.
    void shootAt(int position, int pass, int count)
    {
        const QString name = QString("IMG_%1.JPG").arg(position + 1, 4, 10, QChar('0'));
        QImage picture(64, 48, QImage::Format_RGB888);
        picture.fill(QColor(120, 120, 120));
        QVERIFY(picture.save(QDir(panel->folder()).filePath(name), "JPG"));
        shoot::ShotTaken shot;
        shot.position = position;
        shot.pass = pass;
        shot.imageCount = count;
        session::ShootKeeper& keeper = panel->shootKeeper();
        keeper.shotTaken(shot, {});
        keeper.pictureSaved(name, true, {});
        keeper.passDone();
        keeper.runFinished({});
        keeper.waitForWork();
    }

    // The choices are remembered in a settings file of the test's own, never the user's.
    void initTestCase()
    {
        QVERIFY(configHome.isValid());
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome.path()));
        QSettings().clear();
    }

    // "Panorama" and "Lens type": a ring by default; the whole sphere is planned from the lens,
    // said in the log, shown beside "Image No:" (which keeps the level ring's count) and
    // remembered for the next run. A plan that cannot be made is refused and the old one stays.
    void planListsChooseThePlan()
    {
        makePanel();
        QCOMPARE(panel->panoramaCombo->currentText(), QString("Ring"));
        QCOMPARE(panel->lensTypeCombo->currentText(), QString("Rectilinear"));
        QCOMPARE(panel->plan().positionCount(), 12);
        QCOMPARE(widget<QLabel>(ctl::kPositionsShot)->text(), QString("Shot 0 / 12"));

        const ring::ShootPlan sphere = ring::planShoot(ring::PanoramaKind::WholeSphere, 18, ring::LensType::Rectilinear);
        panel->panoramaCombo->setCurrentIndex(1);
        emit panel->panoramaCombo->activated(1);
        QCOMPARE(lastLines(1), QStringList{sphere.summary() + " (18 mm rectilinear)"});
        QCOMPARE(panel->plan().kind, ring::PanoramaKind::WholeSphere);
        QCOMPARE(panel->preview->imageCount, sphere.positionCount());
        QCOMPARE(panel->imageNoEdit->text(), QString("12"));
        QCOMPARE(widget<QLabel>(ctl::kPositionsShot)->text(), QString("Shot 0 / %1").arg(sphere.positionCount()));

        panel->lensTypeCombo->setCurrentIndex(1);
        emit panel->lensTypeCombo->activated(1);
        const ring::ShootPlan fisheye = ring::planShoot(ring::PanoramaKind::WholeSphere, 8, ring::LensType::Fisheye);
        panel->lensEdit->setText("8");
        emit panel->lensEdit->editingFinished();   // the lens counts once committed
        QCOMPARE(lastLines(1), QStringList{fisheye.summary() + " (8 mm fisheye)"});
        QCOMPARE(panel->preview->imageCount, 9);

        // A lens whose sphere would need more than 1,000 positions: refused, the old plan stays.
        panel->lensEdit->setText("300");
        emit panel->lensEdit->editingFinished();
        QVERIFY2(lastLines(1).value(0).startsWith("No new plan, the old one stays: a 300 mm lens would need more than 1,000 positions"),
                 qPrintable(lastLines(1).value(0)));
        QCOMPARE(panel->plan().positionCount(), 9);
        QCOMPARE(panel->preview->imageCount, 9);
        panel->lensEdit->setText("8");
        emit panel->lensEdit->editingFinished();

        // The next run starts with the choices, and says its plan once.
        makePanel();
        QCOMPARE(panel->panoramaCombo->currentText(), QString("Whole sphere"));
        QCOMPARE(panel->lensTypeCombo->currentText(), QString("Fisheye"));
        QCOMPARE(panel->plan().positionCount(), ring::planShoot(ring::PanoramaKind::WholeSphere, 18, ring::LensType::Fisheye).positionCount());
        QVERIFY2(panel->logText.count("Whole sphere: ") == 1, qPrintable(panel->logText));
        QSettings().clear();
    }

    // With positions shot, a change of Panorama asks first: "No" keeps the panorama, its plan
    // and its settings; "Yes" begins a new one on the new plan.
    void changingThePlanWithPicturesShotAsks()
    {
        makePanel();
        shootAt(0, 0, 12);
        answer = false;
        panel->panoramaCombo->setCurrentIndex(1);
        emit panel->panoramaCombo->activated(1);
        QCOMPARE(questions.size(), 1);
        QVERIFY2(questions[0].startsWith("1 of the 12 positions of this panorama are shot. Start a new panorama, Whole sphere: "),
                 qPrintable(questions[0]));
        QCOMPARE(panel->panoramaCombo->currentText(), QString("Ring"));
        QCOMPARE(panel->plan().kind, ring::PanoramaKind::Ring);
        QCOMPARE(panel->shootKeeper().record().positionsShot(), 1);

        // A new lens type with pictures shot asks too.
        answer = true;
        panel->lensTypeCombo->setCurrentIndex(1);
        emit panel->lensTypeCombo->activated(1);
        QCOMPARE(questions.size(), 2);
        QCOMPARE(panel->shootKeeper().record().positionsShot(), 0);
        panel->lensTypeCombo->setCurrentIndex(0);
        emit panel->lensTypeCombo->activated(0);
        panel->lensEdit->setText("50");
        emit panel->lensEdit->editingFinished();
        QCOMPARE(panel->plan().positionCount(), 32);
        QCOMPARE(panel->shootKeeper().record().positionsShot(), 0);
        QCOMPARE(panel->shootKeeper().record().ring().imageCount, 32);
        QSettings().clear();
    }

    // A whole sphere restarts as it was left: its plan, its lists, and the next press at the
    // first position not shot.
    void sphereRestartGoesOn()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        makePanel();
        panel->panoramaCombo->setCurrentIndex(1);
        emit panel->panoramaCombo->activated(1);
        const ring::ShootPlan sphere = panel->plan();
        for (int position : {0, 1})
            shootAt(position, position, sphere.positionCount());
        panel->shootKeeper().waitForWork();
        QSettings().clear();  // the record, not the remembered choice, brings the sphere back

        makePanel();
        shootFolder.clear();
        QCOMPARE(panel->panoramaCombo->currentText(), QString("Whole sphere"));
        QCOMPARE(panel->plan().kind, ring::PanoramaKind::WholeSphere);
        QCOMPARE(panel->plan().positionCount(), sphere.positionCount());
        QVERIFY2(panel->logText.count("Whole sphere: ") == 1, qPrintable(panel->logText));   // the restored plan, said
        QCOMPARE(panel->preview->imageCount, sphere.positionCount());
        QCOMPARE(panel->imageNoEdit->text(), QString("12"));
        QCOMPARE(panel->ringPosition(), 2);
        QCOMPARE(widget<QLabel>(ctl::kPositionsShot)->text(), QString("Shot 2 / %1").arg(sphere.positionCount()));
        panel.reset();
    }

    void restartGoesOnWhereTheShootLeftOff()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        optics = std::make_unique<RecordingOptics>();
        sessionHead = std::make_shared<head::SimulatedHead>(*optics);
        std::atomic<int> saved{0};
        const auto saveEachShot = [&] {
            fake->duringShot = [&](int) {
                const QString name = QString("IMG_%1.JPG").arg(++saved, 4, 10, QChar('0'));
                QImage picture(64, 48, QImage::Format_RGB888);
                picture.fill(QColor(120, 120, 120));
                picture.save(dir.filePath(name), "JPG");
                fake->events().reportSaved(SavedFile{fake->lastTicket(), name, name});
            };
        };
        makePanel();
        saveEachShot();
        panel->useCheck[2]->click();
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        panel->shootKeeper().waitForWork();
        QTRY_COMPARE(panel->currentPanorama().sets.size(), std::size_t(2));  // one position a pass
        QCOMPARE(panel->preview->currentImage, 2);

        makePanel();
        shootFolder.clear();
        QCOMPARE(lastLines(2).first(), QString("Panorama restored: 2 of 12 positions shot"));
        QCOMPARE(panel->preview->currentImage, 2);
        QCOMPARE(panel->ringPosition(), 2);
        saveEachShot();
        QVERIFY(panel->useCheck[2]->isChecked());   // the restored shoot's own bracket
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        panel->shootKeeper().waitForWork();
        QTRY_COMPARE(panel->currentPanorama().sets.size(), std::size_t(4));
        QList<int> positions;
        for (const auto& set : panel->currentPanorama().sets)
            positions << set.position;
        QCOMPARE(positions, (QList<int>{0, 1, 2, 3}));
        QCOMPARE(optics->looks(), (QList<double>{0, 330, 300, 270}));   // each position to the left
        QCOMPARE(panel->preview->currentImage, 4);
        panel.reset();
    }

    // A restored shoot goes on with its own exposures: after the start-up's settings, its bracket
    // (base, step, boxes) and its aperture, ISO, white balance and quality are set again and sent
    // to the camera, with one line; a press at other exposures says so before its first shot.
    void restartGoesOnWithTheShootsExposures()
    {
        QTemporaryDir dir;
        shootFolder = dir.path();
        std::atomic<int> saved{0};
        const auto saveEachShot = [&] {
            fake->duringShot = [&](int) {
                const QString name = QString("IMG_%1.JPG").arg(++saved, 4, 10, QChar('0'));
                QImage picture(64, 48, QImage::Format_RGB888);
                picture.fill(QColor(120, 120, 120));
                picture.save(dir.filePath(name), "JPG");
                fake->events().reportSaved(SavedFile{fake->lastTicket(), name, name});
            };
        };
        makePanel();
        saveEachShot();
        choose(widget<QComboBox>(ctl::kAperture), 7);   // F8.0
        choose(widget<QComboBox>(ctl::kIso), 2);        // 400
        panel->stepSizeEdit->setText("3");
        panel->useCheck[0]->click();
        panel->useCheck[2]->click();
        choose(panel->shutterCombo[2], 27);              // 1/15
        choose(panel->shutterCombo[0], 31);              // 1/40, picked by hand: not base and step
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        panel->shootKeeper().waitForWork();
        QTRY_COMPARE(panel->currentPanorama().sets.size(), std::size_t(1));

        makePanel();
        settle();
        const QList<Sent> defaults{{0x405, 0x30}, {0x106, 0}, {0x100, 0x00120000}, {0x403, 3}, {0x402, 0x48}};
        const QList<Sent> restored{{0x405, 0x38}, {0x402, 0x58}, {0x406, 0x58}};
        QCOMPARE(propertiesSent(*fake), defaults + restored);
        QCOMPARE(widget<QComboBox>(ctl::kAperture)->currentText(), QString("F8.0"));
        QCOMPARE(widget<QComboBox>(ctl::kIso)->currentText(), QString("400"));
        QCOMPARE(panel->stepSizeEdit->text(), QString("3"));
        QList<bool> ticked;
        for (QCheckBox* box : panel->useCheck)
            ticked << box->isChecked();
        QCOMPARE(ticked, (QList<bool>{true, false, true, false, false}));
        QCOMPARE(panel->tvCode, (std::array<int, 5>{0x63, 96, 88, 0x50, 0x48}));
        QCOMPARE(panel->shutterCombo[0]->currentText(), QString("1/40"));
        QVERIFY(panel->shutterCombo[0]->isEnabled());
        QCOMPARE(lastLines(2), (QStringList{"Panorama restored: 1 of 12 positions shot",
                                            "The restored panorama goes on with its own exposures, set again on the "
                                            "camera: base 1/15, step 3, slots -2 at 1/40, base at 1/15; F8.0, ISO 400, Auto, Large Normal"}));

        choose(widget<QComboBox>(ctl::kIso), 0);
        saveEachShot();
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        const QStringList lines = lastLines(11);
        const qsizetype said = lines.indexOf("These exposures (base 1/15, step 3, slots -2 at 1/40, base at 1/15; F8.0, ISO "
                                             "100, Auto, Large Normal) differ from those this panorama's other positions "
                                             "were shot with (base 1/15, step 3, slots -2 at 1/40, base at 1/15; F8.0, ISO "
                                             "400, Auto, Large Normal): their stacks will not match");
        QVERIFY2(said >= 0 && said < lines.indexOf("Picture -2 Taken..."), qPrintable(lines.join('\n')));
        shootFolder.clear();
        panel.reset();
    }

    // A stray key or click never ends a run: closing asks first, and only a yes stops the run and
    // closes. Idle, closing asks nothing.
    void closingAsksWhileARunGoes_data()
    {
        QTest::addColumn<QString>("run");     // "", "set" or "time lapse"
        QTest::addColumn<QString>("how");     // "close", "escape", "enter" (on OK), "quit" (a quit signal)
        QTest::addColumn<bool>("yes");
        QTest::addColumn<QString>("question");
        const QString set = "A set is running. Stop it and close?";
        const QString lapse = "A time lapse is running (set 1 of 100). Stop it and close?";
        QTest::newRow("idle: closes at once") << "" << "close" << false << QString();
        QTest::newRow("idle: Escape closes at once") << "" << "escape" << false << QString();
        QTest::newRow("set, close box, no: the set goes on") << "set" << "close" << false << set;
        QTest::newRow("set, Escape, yes: stopped and closed") << "set" << "escape" << true << set;
        QTest::newRow("time lapse, Enter on OK, no") << "time lapse" << "enter" << false << lapse;
        QTest::newRow("time lapse, close box, yes") << "time lapse" << "close" << true << lapse;
        QTest::newRow("time lapse, quit signal: ends without asking") << "time lapse" << "quit" << true << QString();
    }
    void closingAsksWhileARunGoes()
    {
        QFETCH(QString, run);
        QFETCH(QString, how);
        QFETCH(bool, yes);
        QFETCH(QString, question);
        makePanel();
        clock->hold = true;
        panel->useCheck[0]->click();
        if (run == "time lapse") {
            panel->timeLapseCheck->setChecked(true);
            widget<QLineEdit>(ctl::kShotCount)->setText("100");
        }
        panel->show();
        QVERIFY(QTest::qWaitForWindowExposed(panel.get()));
        if (!run.isEmpty()) {
            captureButton()->click();
            QTRY_COMPARE(fake->ops().count("sendCommand"), 1);
        }
        answer = yes;
        if (how == "close") {
            panel->close();
        } else if (how == "quit") {
            CQuorbelApp app;
            app.requestQuit();
        } else if (how == "escape") {
            QTest::keyClick(panel.get(), Qt::Key_Escape);
        } else {
            widget<QPushButton>(ctl::kOk)->setFocus();
            QTest::keyClick(widget<QPushButton>(ctl::kOk), Qt::Key_Return);
        }
        QCOMPARE(questions, question.isEmpty() ? QStringList{} : QStringList{question});
        const bool closes = run.isEmpty() || yes;
        QTRY_COMPARE(panel->isVisible(), !closes);
        QCOMPARE(panel->isCapturing(), !closes);
        QCOMPARE(fake->ops().count("sendCommand"), run.isEmpty() ? 0 : 1);
        if (!closes) {
            clock->hold = false;
            panel->onCapture();  // Stop, or for a set nothing: it ends by itself
            QTRY_VERIFY(!panel->isCapturing());
        }
    }

    // Enter in a field commits it and never closes the window, running or not.
    void enterInAFieldNeverCloses_data()
    {
        QTest::addColumn<int>("field");
        QTest::addColumn<bool>("running");
        QTest::newRow("lens field") << int(ctl::kLens) << false;
        QTest::newRow("step field") << int(ctl::kStepSize) << false;
        QTest::newRow("a list's text") << int(ctl::kAperture) << false;
        QTest::newRow("lens field during a time lapse") << int(ctl::kLens) << true;
    }
    void enterInAFieldNeverCloses()
    {
        QFETCH(int, field);
        QFETCH(bool, running);
        makePanel();
        panel->show();
        panel->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(panel.get()));
        if (running) {
            clock->hold = true;
            panel->useCheck[0]->click();
            panel->timeLapseCheck->setChecked(true);
            widget<QLineEdit>(ctl::kShotCount)->setText("3");
            captureButton()->click();
        }
        QSignalSpy finished(panel.get(), &QDialog::finished);
        QWidget* w = panel->control(field);
        w->setFocus();
        QTRY_VERIFY(w->hasFocus());
        if (auto* edit = qobject_cast<QLineEdit*>(w)) {
            QSignalSpy committed(edit, &QLineEdit::editingFinished);
            edit->selectAll();
            QTest::keyClicks(edit, "24");
            QTest::keyClick(edit, Qt::Key_Return);
            QCOMPARE(committed.size(), 1);
            QCOMPARE(edit->text(), QString("24"));
        } else {
            QTest::keyClick(w, Qt::Key_Enter);
        }
        QVERIFY(panel->isVisible());
        QCOMPARE(finished.size(), 0);
        QVERIFY(questions.isEmpty());
        if (running) {
            panel->onCapture();
            QTRY_VERIFY(!panel->isCapturing());
        }
    }

    void captureWithNoBoxTickedSaysSo()
    {
        makePanel();
        captureButton()->click();
        QCOMPARE(lastLines(1), QStringList{"No 'Use:' box is ticked: nothing to shoot"});
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(panel->preview->currentImage, 0);  // the waits still pass; nothing shot moves nothing
        QVERIFY(fake->ops().count("sendCommand") == 0);
    }

    // Pictures that cannot be saved, as the camera's back-end reports them: each failure is said
    // after its own shot's line, with its slot; a failure that will repeat (disk full, folder
    // read-only or gone) stops the run after the shot in progress and says why; the run's last
    // line says how many of how many were taken and saved, and where each picture not saved is.
    // Outcomes, one letter a shot: s saved, c fails once (on the card), F full disk, R read-only,
    // G folder gone (each repeating; on the card, in the camera's memory, lost), x the shot fails.
    void saveFailures_data()
    {
        QTest::addColumn<bool>("timeLapse");
        QTest::addColumn<QString>("outcomes");
        QTest::addColumn<QStringList>("lastLines");
        QTest::newRow("all saved: the run ends as ever")
            << false << "ssss" << QStringList{"Base Picture Taken...", "Picture -2 Taken...", "Base Picture Taken..."};
        QTest::newRow("one transfer broke off: the set goes on, its last line counts")
            << false << "scss"
            << QStringList{"Base Picture Taken...",
                           "Download of IMG_0002.JPG (base picture) failed: the transfer from the camera broke off",
                           "Picture -2 Taken...", "Base Picture Taken...",
                           "Set: 3 of 4 pictures saved; not saved: IMG_0002.JPG (on the camera's card)"};
        QTest::newRow("disk full: the set stops after the shot in progress")
            << false << "F"
            << QStringList{"Picture -2 Taken...",
                           "Download of IMG_0001.JPG (picture -2) failed: No space left on device",
                           "Stopping after the shot in progress: pictures cannot be saved: No space left on device",
                           "Position 1 is incomplete: its set was stopped after 1 of 2 pictures; the next press "
                           "there shoots it again",
                           "Set: 0 of 1 pictures saved; not saved: IMG_0001.JPG (on the camera's card)"};
        QTest::newRow("read-only folder in a time lapse, the camera's memory")
            << true << "R"
            << QStringList{"Picture -2 Taken...",
                           "Download of IMG_0001.JPG (picture -2) failed: Read-only file system",
                           "Stopping after the shot in progress: pictures cannot be saved: Read-only file system",
                           "Time lapse stopped during set 1 of 3.",
                           "Position 1 is incomplete: its set was stopped after 1 of 2 pictures; the next press "
                           "there shoots it again",
                           "Time lapse: 0 of 1 pictures saved; not saved: IMG_0001.JPG (still in the camera's memory)"};
        QTest::newRow("folder gone, a camera without a card")
            << false << "G"
            << QStringList{"Download of IMG_0001.JPG (picture -2) failed: No such file or directory",
                           "Stopping after the shot in progress: pictures cannot be saved: No such file or directory",
                           "Position 1 is incomplete: its set was stopped after 1 of 2 pictures; the next press "
                           "there shoots it again",
                           "Set: 0 of 1 pictures saved; not saved: IMG_0001.JPG (lost: the camera kept it only in its "
                           "memory)"};
        QTest::newRow("a failed shot: taken of due")
            << false << "sxss"
            << QStringList{"Failed to take base picture...", "Base picture: the camera is busy", "Picture -2 Taken...",
                           "Base Picture Taken...", "Set: 3 of 4 pictures taken, 3 saved"};
    }
    // A picture the camera holds only in memory that could not be saved is said once, however
    // often it is offered again; saved later without a Capture, the log says so.
    void memoryPictureSavedLaterIsSaid()
    {
        makePanel();
        fake->holdUnsaved({"IMG_0009.JPG", PictureKept::InCameraMemory, true});
        DownloadFailure f{"IMG_0009.JPG", "No space left on device"};
        f.repeats = true;
        f.copy = DownloadFailure::Copy::InCameraMemory;
        f.bytes = 1000;
        fromCameraThread([&] { fake->events().reportFailure(f); });
        f.again = true;
        fromCameraThread([&] { fake->events().reportFailure(f); });
        const QString saved = "IMG_0009.JPG, kept in the camera's memory since its download failed, is saved now.";
        QTRY_COMPARE(lastLines(1), QStringList{saved});
        QCOMPARE(lastLines(2), (QStringList{"Download of IMG_0009.JPG failed: No space left on device", saved}));
        int failureLines = 0;
        for (const QString& line : panel->logLines.lines())
            failureLines += line.startsWith("Download of IMG_0009.JPG failed") ? 1 : 0;
        QCOMPARE(failureLines, 1);
        QVERIFY(fake->unsavedPictures().empty());
    }

    void saveFailures()
    {
        QFETCH(bool, timeLapse);
        QFETCH(QString, outcomes);
        QFETCH(QStringList, lastLines);
        // The pictures said saved are there, so the shoot record can read them.
        QTemporaryDir folder;
        shootFolder = folder.path();
        makePanel();
        shootFolder.clear();
        const bool stops = outcomes.contains(QRegularExpression("[FRG]"));
        clock->hold = stops;  // the settling wait after -2 lasts until the stop
        panel->useCheck[0]->click();
        panel->useCheck[2]->click();
        if (timeLapse) {
            panel->timeLapseCheck->setChecked(true);
            widget<QLineEdit>(ctl::kShotCount)->setText("3");
        }
        for (int i = 0; i < outcomes.size(); ++i)
            if (outcomes[i] == 'x')
                fake->failingShots.insert(i + 1);
        fake->duringShot = [&](int shot) {
            const QString name = QString("IMG_%1.JPG").arg(shot, 4, 10, QChar('0'));
            DownloadFailure f{name, "", fake->lastTicket()};
            switch (outcomes.at(shot - 1).toLatin1()) {
            case 's': {
                QImage picture(12, 8, QImage::Format_RGB888);
                picture.fill(QColor(120, 120, 120));
                picture.save(folder.filePath(name), "JPG");
                fake->events().reportSaved(SavedFile{fake->lastTicket(), name, name});
                return;
            }
            case 'c': f.reason = "the transfer from the camera broke off"; break;
            case 'F': f.reason = "No space left on device"; f.repeats = true; break;
            case 'R':
                f.reason = "Read-only file system";
                f.repeats = true;
                f.copy = DownloadFailure::Copy::InCameraMemory;
                break;
            case 'G':
                f.reason = "No such file or directory";
                f.repeats = true;
                f.copy = DownloadFailure::Copy::Lost;
                break;
            default: return;
            }
            fake->events().reportFailure(f);
        };
        captureButton()->click();
        QTRY_VERIFY(!panel->isCapturing());
        // The run's own lines; the record names each picture saved in lines of its own.
        QStringList runLines = this->lastLines(11);
        runLines.removeIf([](const QString& l) { return l.startsWith("Saved "); });
        QCOMPARE(runLines.mid(runLines.size() - lastLines.size()), lastLines);
        QCOMPARE(fake->ops().count("sendCommand"), qsizetype(outcomes.size()));
        if (stops)  // left at the base speed, as the panel shows it
            QCOMPARE(propertiesSent(*fake).back(), (Sent{0x406, quint32(panel->tvCode[2])}));
    }
};

QTEST_MAIN(TestQuorbelDlg)
#include "tst_quorbeldlg.moc"
