// The panel's part in the motorised head, under the offscreen platform: "Shoot Panorama" shoots
// every position of the ring with the simulated head, reading "Stop" meanwhile, and the menu
// offers it with "Head..."; the Head dialog's choice is said at once (a port that is not there,
// with how to fix it) and turns Shoot Panorama on or off; the dialog gives back what it shows.

#include "camera/AccessLayer.h"
#include "fakes/FakeClock.h"
#include "fakes/RecordingHead.h"
#include "fakes/RecordingSdk.h"
#include "head/ManualHead.h"
#include "head/SimulatedHead.h"
#include "panel/CHeadDlg.h"
#include "panel/CQuorbelDlg.h"
#include "preview/oglInterface.h"
#include "res/ControlNumbers.h"
#include "session/ShootKeeper.h"

#include <QtTest>

#include <QAbstractButton>
#include <QCheckBox>
#include <QLineEdit>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QMenu>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>

using namespace quorbel;
using quorbel::test::FakeClock;
using quorbel::test::RecordingOptics;
using quorbel::test::RecordingSdk;

class TestHeadPanel : public QObject {
    Q_OBJECT

    std::unique_ptr<RecordingSdk> fake;
    std::unique_ptr<RecordingOptics> optics;
    std::unique_ptr<CQuorbelDlg> panel;
    QTemporaryDir folder;

    CQuorbelDlg& makePanel(std::shared_ptr<head::PanoramicHead> head, std::optional<head::HeadChoice> given = std::nullopt)
    {
        panel.reset();
        fake = std::make_unique<RecordingSdk>();
        fake->shootingMode = 3;
        setActiveSdk(fake.get());
        panel = std::make_unique<CQuorbelDlg>(
            PanelSession{RecordingSdk::kCamera0, 0, {}, std::move(head), optics.get(), {folder.path(), {}}, given});
        panel->clock = std::make_shared<FakeClock>();
        panel->createPreviewWindow = false;
        panel->showMessage = [](const QString&) {};
        panel->askQuestion = [](const QString&) { return true; };
        panel->initialiseDialog();
        return *panel;
    }

    QAbstractButton* button(int number) { return qobject_cast<QAbstractButton*>(panel->control(number)); }
    QString lastLine() const { return panel->logLines.lines().back().trimmed(); }

private slots:
    void initTestCase()
    {
        // The Head dialog's choice is kept in the tests' own settings, not the user's.
        QStandardPaths::setTestModeEnabled(true);
    }
    void cleanup()
    {
        panel.reset();
        setActiveSdk(nullptr);
    }

    void shootPanoramaFromThePanel()
    {
        optics = std::make_unique<RecordingOptics>();
        makePanel(std::make_shared<head::SimulatedHead>(*optics, std::chrono::milliseconds(0)));
        QAbstractButton* shootButton = button(ctl::kShootPanorama);
        QVERIFY(shootButton->isEnabled());
        QVERIFY(panel->findChild<QAction*>("shootPanoramaAction"));
        QCOMPARE(panel->findChild<QAction*>("headAction")->text(), QString("Head..."));

        panel->useCheck[2]->click();
        shootButton->click();
        QVERIFY(panel->isCapturing());
        QCOMPARE(shootButton->text(), QString("Stop"));
        QVERIFY(shootButton->isEnabled());
        QVERIFY(!button(ctl::kCapture)->isEnabled());
        QTRY_VERIFY(!panel->isCapturing());
        QCOMPARE(shootButton->text(), QString("Shoot Panorama"));
        QVERIFY(button(ctl::kCapture)->isEnabled());
        const int positions = panel->preview->imageCount;
        QCOMPARE(fake->ops().count("sendCommand"), qsizetype(positions));
        QCOMPARE(optics->looks().size(), positions);
        QTRY_COMPARE(lastLine(), QString("Shoot Panorama: every position is shot (%1 this time).").arg(positions));
    }

    // With Time Lapse ticked, each set is a whole panorama: Shoot Panorama reads "Stop" while
    // Capture stays locked, and the record holds a panorama per set, each with its folder.
    void shootPanoramaTimeLapseFromThePanel()
    {
        optics = std::make_unique<RecordingOptics>();
        makePanel(std::make_shared<head::SimulatedHead>(*optics, std::chrono::milliseconds(0)));
        panel->useCheck[2]->click();
        qobject_cast<QCheckBox*>(panel->control(ctl::kTimeLapse))->setChecked(true);
        qobject_cast<QLineEdit*>(panel->control(ctl::kShotCount))->setText("2");
        QAbstractButton* shootButton = button(ctl::kShootPanorama);
        shootButton->click();
        QVERIFY(panel->isCapturing());
        QCOMPARE(shootButton->text(), QString("Stop"));
        QCOMPARE(button(ctl::kCapture)->text(), QString("Capture"));
        QVERIFY(!button(ctl::kCapture)->isEnabled());
        QTRY_VERIFY(!panel->isCapturing());
        const int positions = panel->preview->imageCount;
        QCOMPARE(fake->ops().count("sendCommand"), qsizetype(2 * positions));
        QTRY_VERIFY(std::count(panel->logLines.lines().begin(), panel->logLines.lines().end(), QString("Time lapse: panorama 2 of 2...\r\n")) == 1);
        const shoot::ShootRecord& record = panel->shootKeeper().record();
        QStringList folders;
        for (int id : record.panoramaIds())
            if (!record.folderOf(id).isEmpty())
                folders << record.folderOf(id);
        QCOMPARE(folders.size(), 2);
        for (const QString& name : folders)
            QVERIFY(QFileInfo(QDir(folder.path()).filePath(name)).isDir());
    }

    // Pressed without a motorised head, it says why and shoots nothing.
    void handTurnedHeadHasNoShootPanorama()
    {
        makePanel(std::make_shared<head::ManualHead>());
        button(ctl::kShootPanorama)->click();
        QVERIFY(!panel->isCapturing());
        QVERIFY(lastLine().startsWith("Shoot Panorama needs a motorised head"));
        QCOMPARE(fake->ops().count("sendCommand"), 0);
    }

    // A choice is said at once: a port that is not there with how to fix it; choosing no serial
    // head goes back to the head start-up chose.
    void headDialogChoice()
    {
        makePanel(std::make_shared<head::ManualHead>());
        head::HeadChoice merlin;
        merlin.protocol = head::Protocol::Merlin;
        merlin.port = "/nonexistent/ttyUSB9";
        panel->chooseHead = [&merlin](const head::HeadChoice&) { return std::optional(merlin); };
        panel->onHeadDialog();
        QCOMPARE(lastLine(), QString("Error: The head on /nonexistent/ttyUSB9 cannot be reached: there is no serial port "
                                     "/nonexistent/ttyUSB9: check that the head's cable or adapter is plugged in, and "
                                     "choose its port in the Head dialog"));
        QCOMPARE(head::rememberedHead().port, merlin.port);

        panel->chooseHead = [](const head::HeadChoice&) { return std::optional(head::HeadChoice{}); };
        panel->onHeadDialog();
        QCOMPARE(lastLine(), QString("Head: turned by hand"));

        panel->chooseHead = [](const head::HeadChoice&) { return std::optional<head::HeadChoice>(); };
        panel->onHeadDialog();  // Cancel: nothing said, nothing changed
        QCOMPARE(lastLine(), QString("Head: turned by hand"));
    }

    // The Head dialog opens on the head the command line named, not on the one chosen last.
    void headDialogOpensOnTheHeadGiven()
    {
        head::HeadChoice last;
        last.protocol = head::Protocol::Merlin;
        last.port = "/dev/ttyUSB0";
        head::rememberHead(last);
        head::HeadChoice given;
        given.protocol = head::Protocol::Gcode;
        given.port = "/dev/ttyACM3";
        for (const bool named : {true, false}) {
            makePanel(std::make_shared<head::ManualHead>(), named ? std::optional(given) : std::nullopt);
            QString offered;
            panel->chooseHead = [&offered](const head::HeadChoice& shown) {
                offered = shown.port;
                return std::optional<head::HeadChoice>();
            };
            panel->onHeadDialog();
            QCOMPARE(offered, named ? given.port : last.port);
        }
    }

    void headDialogGivesBackWhatItShows()
    {
        head::HeadChoice current;
        current.protocol = head::Protocol::Gcode;
        current.port = "/dev/ttyACM0";
        current.baud = 250000;
        current.settleSeconds = 1.5;
        current.degreesPerSecond = 20;
        current.yawLetter = 'X';
        current.pitchLetter = 'Y';
        CHeadDlg dialog(current);
        QCOMPARE(head::headChoiceText(dialog.choice()), QString("gcode:/dev/ttyACM0@250000"));
        QCOMPARE(dialog.choice().settleSeconds, 1.5);
        QCOMPARE(dialog.choice().degreesPerSecond, 20.0);
        QCOMPARE(dialog.choice().yawLetter, QChar('X'));
        QCOMPARE(dialog.choice().pitchLetter, QChar('Y'));
        dialog.settleSpin->setValue(12);  // at most 10 s
        QCOMPARE(dialog.choice().settleSeconds, 10.0);
        dialog.protocolCombo->setCurrentIndex(1);
        QCOMPARE(dialog.choice().protocol, head::Protocol::Merlin);
        QVERIFY(dialog.countsSpin->isEnabled());
        QVERIFY(!dialog.yawLetterEdit->isEnabled());
    }
};

QTEST_MAIN(TestHeadPanel)
#include "tst_headpanel.moc"
