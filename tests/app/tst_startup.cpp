// Start-up and shutdown against a recording fake: the order of the camera calls, the one message
// box, and a camera that is always let go, however the panel was closed.

#include "app/CQuorbelApp.h"
#include "app/QuitSignals.h"
#include "camera/CameraEvents.h"
#include "fakes/RecordingSdk.h"
#include "panel/CAboutDlg.h"
#include "panel/CQuorbelDlg.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <thread>

using namespace quorbel;
using quorbel::test::RecordingSdk;

namespace {

// Watches the windows from the event loop, as a user would, and acts on what it sees: `step` is
// called every few milliseconds with the active modal window (or the open menu, if any).
class Watcher : public QObject {
public:
    // The timer fires from whichever event loop is running, including the nested loop of a modal
    // window. A watcher must therefore be built before the blocking startUp() call, and it polls
    // until it goes out of scope.
    explicit Watcher(std::function<void(QWidget*)> step) : step_(std::move(step))
    {
        // The popup is asked for first because an open menu is a popup and not a modal widget, so
        // the second query alone would miss it. The step gets null when neither is open and has to
        // cope with that.
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activePopupWidget();
            step_(w ? w : QApplication::activeModalWidget());
        });
        timer_.start(5);
    }

private:
    // Declared before the timer, so it is destroyed after it: no tick can call a step that is
    // already gone.
    std::function<void(QWidget*)> step_;
    QTimer timer_;
};

// Finds the panel even while it is hidden or covered by a box, because the list of top-level
// widgets includes hidden ones. The argument is only a fallback, so passing null asks whether a
// panel exists at all.
CQuorbelDlg* panelOf(QWidget* w)
{
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* panel = qobject_cast<CQuorbelDlg*>(top))
            return panel;
    return qobject_cast<CQuorbelDlg*>(w);
}

}  // namespace

// Each test installs its own fake with setActiveSdk before it builds the application, and takes it
// away once startUp() has returned. Windows and stderr are reached through the application's
// replaceable hooks, so a test swaps in a lambda where it wants to record or answer, and leaves
// the default where the real window is wanted.
class TestStartUp : public QObject {
    Q_OBJECT

private slots:
    void startUpAndShutdown_data()
    {
        // An empty name means that every camera call succeeds; otherwise the named call returns
        // DeviceBusy.
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<quint32>("cameras");
        QTest::addColumn<int>("panelResult");
        QTest::addColumn<quint32>("sdkError");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QStringList>("ops");
        QTest::addColumn<QStringList>("lines");  // in the status log after its first line, and on stderr

        // The steps that find the camera. The list is released as soon as the camera has been
        // taken from it, before the handler is registered and the session opened.
        const QStringList find{"getCameraList", "getChildCount", "getChildAtIndex", "release"};
        const QStringList full = QStringList{"initialize"} + find
                                 + QStringList{"setObjectEventHandler", "openSession", "panel", "closeSession",
                                               "terminate"};
        QTest::newRow("camera ready, closed with OK") << "" << 1u << 1 << 0u << false << full << QStringList{};
        QTest::newRow("camera ready, closed with Escape: the camera is let go all the same")
            << "" << 1u << 2 << 0u << false << full << QStringList{};
        // After a failed initialisation no further camera call is made except terminate, yet the
        // panel still opens so that the user can read the reason.
        QTest::newRow("initialisation fails")
            << "initialize" << 1u << 1 << quint32(err::DeviceBusy) << true
            << QStringList{"initialize", "box", "panel", "terminate"}
            << QStringList{"Error: The camera library failed to start: the camera is busy (0x81)"};
        // No call fails here: the list is read and its count is 0. So getChildAtIndex is absent,
        // the list is still released, and the panel is told 0x80 although the fake never returned
        // an error.
        QTest::newRow("no camera connected")
            << "" << 0u << 1 << 0x80u << true
            << QStringList{"initialize", "getCameraList", "getChildCount", "release", "box", "panel", "terminate"}
            << QStringList{"Error: No camera connected (0x80)"};
        // No release is expected, since a failed call hands out no list to release.
        QTest::newRow("camera list cannot be read")
            << "getCameraList" << 1u << 1 << quint32(err::DeviceBusy) << true
            << QStringList{"initialize", "getCameraList", "box", "panel", "terminate"}
            << QStringList{"Error: The camera could not be found: the camera is busy (0x81)"};
        // The camera was found and its list released, but without a handler no session is tried,
        // so there is none to close either.
        QTest::newRow("callback registration fails")
            << "setObjectEventHandler" << 1u << 1 << quint32(err::DeviceBusy) << true
            << QStringList{"initialize"} + find + QStringList{"setObjectEventHandler", "box", "panel", "terminate"}
            << QStringList{"Error: The camera's pictures could not be asked for: the camera is busy (0x81)"};
        // The one failure in this table with an error code for the panel but no box. closeSession
        // is missing because only a session that was opened is closed.
        QTest::newRow("session fails: no box, no session to close, but the reason in the log")
            << "openSession" << 1u << 2 << quint32(err::DeviceBusy) << false
            << QStringList{"initialize"} + find
                   + QStringList{"setObjectEventHandler", "openSession", "panel", "terminate"}
            << QStringList{"Error: No session could be opened on the camera: the camera is busy (0x81)"};
    }
    void startUpAndShutdown()
    {
        QFETCH(QString, failingOp);
        QFETCH(quint32, cameras);
        QFETCH(int, panelResult);
        QFETCH(quint32, sdkError);
        QFETCH(bool, box);
        QFETCH(QStringList, ops);
        QFETCH(QStringList, lines);

        RecordingSdk sdk;
        sdk.cameraCount = cameras;
        if (!failingOp.isEmpty())
            sdk.results[failingOp.toStdString()] = err::DeviceBusy;
        setActiveSdk(&sdk);

        CQuorbelApp app;
        QStringList boxes, printed;
        // The starting error value matches no row (they expect 0, 0x80 or 0x81), so the comparison
        // fails if the panel hook never runs.
        PanelSession seenByPanel{nullptr, 0xFFFFFFFF, {}};
        // The box is noted in the same record as the camera calls, so one comparison checks its
        // place among them.
        app.showMessage = [&](const QString& text) {
            boxes << text;
            sdk.note("box");
        };
        app.printError = [&](const QString& line) { printed << line; };
        // The session is asked for inside the hook because only by then has startUp() dealt with
        // the camera; asked for earlier, it would not show the outcome.
        app.runPanel = [&]() {
            seenByPanel = app.panelSession();
            sdk.note("panel");
            return panelResult;
        };
        // The exit code is 0 in every row: neither a camera failure nor the panel's result, 1 or
        // 2, changes it.
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);

        QCOMPARE(sdk.ops(), ops);
        QCOMPARE(seenByPanel.sdkError, sdkError);
        QCOMPARE(seenByPanel.startupLines, lines);
        // The log and stderr carry the same sentences, but only the log marks them. "Error: No
        // camera connected (0x80)" in the log is "No camera connected (0x80)" on stderr.
        QStringList withoutPrefix = lines;
        withoutPrefix.replaceInStrings(QRegularExpression("^Error: "), "");
        QCOMPARE(printed, withoutPrefix);
        // The box has one fixed text whatever failed; the particular reason is left to the log and
        // stderr.
        QCOMPARE(boxes, box ? QStringList{"Cannot open Session"} : QStringList{});
        if (ops.contains("setObjectEventHandler")) {
            QVERIFY(sdk.handler != nullptr || failingOp == "setObjectEventHandler");
            // One local copy gives the search both ends of the same container and keeps the found
            // entry valid for the comparison below.
            const auto calls = sdk.calls();
            const auto reg = std::find_if(calls.begin(), calls.end(),
                                          [](const auto& c) { return c.op == "setObjectEventHandler"; });
            // The camera's pictures go to the folder the application decided at its start.
            QCOMPARE(reg->args, (std::vector<std::uint64_t>{0x200, reinterpret_cast<std::uintptr_t>(&app.downloads)}));
        }
    }

    // A working folder pictures cannot be saved in is said on stderr at start, and once in the
    // panel's status log: in its line about where pictures are saved.
    void unwritableFolderIsSaidOnce()
    {
        RecordingSdk sdk;
        setActiveSdk(&sdk);
        // The working directory belongs to the whole process. The guard puts it back even when a
        // failed check returns from the test early, so later tests are not affected.
        const QString before = QDir::currentPath();
        const auto restore = qScopeGuard([&] { QDir::setCurrent(before); });
        // The application's start decides the folder: the directory it was started in.
        QVERIFY(QDir::setCurrent("/proc/1"));  // no one may write here, not even root
        CQuorbelApp app;
        QVERIFY(QDir::setCurrent(before));  // decided once: a later change does not move it
        QCOMPARE(app.downloads.folder, QString("/proc/1"));
        QStringList printed;
        QStringList logged;
        app.printError = [&](const QString& line) { printed << line; };
        app.runPanel = [&] {
            // A real panel is built and initialised but never run. It dies with this lambda, so
            // its log lines are copied out first, each without the two characters that end it.
            CQuorbelDlg panel(app.panelSession());
            panel.initialiseDialog();
            for (const QString& line : panel.logLines.lines())
                logged << line.chopped(2);
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QCOMPARE(printed.filter("Pictures cannot be saved in /proc/1: ").size(), 1);
        // This count also guards the next check: once exactly one line matches, the list cannot be
        // empty when its last entry is read.
        QCOMPARE(logged.filter("Pictures cannot be saved in /proc/1: ").size(), 1);
        QVERIFY2(logged.last().startsWith("Pictures cannot be saved in /proc/1: "), qPrintable(logged.last()));
    }

    // Having no camera forces the start-up box, and the hook asks to quit while that box counts as
    // open. The request has to be noticed between the box and the panel, and the library must
    // still be shut down.
    void askedToEndDuringTheBoxSkipsThePanel()
    {
        RecordingSdk sdk;
        sdk.cameraCount = 0;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        bool panelRan = false;
        app.showMessage = [&](const QString&) { app.requestQuit(); };
        app.runPanel = [&] {
            panelRan = true;
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QVERIFY(!panelRan);
        QCOMPARE(sdk.ops().last(), QString("terminate"));
    }

    // Closing the session and shutting the library down are the last words with the camera: a
    // failure there is said on stderr. A library that never started is not blamed again.
    void shutdownFailuresAreSaid_data()
    {
        QTest::addColumn<QString>("failing");  // operations that fail with DeviceBusy
        QTest::addColumn<QStringList>("printed");
        QTest::newRow("all well") << "" << QStringList{};
        QTest::newRow("session will not close") << "closeSession"
                                                << QStringList{"Closing the camera's session failed: the camera is "
                                                               "busy (0x81)"};
        QTest::newRow("library will not shut down")
            << "terminate" << QStringList{"Shutting down the camera library failed: the camera is busy (0x81)"};
        // Both calls are set to fail, so terminate would give a second message if its result were
        // reported. Only the first failure is expected.
        QTest::newRow("library never started: only that is said")
            << "initialize terminate"
            << QStringList{"The camera library failed to start: the camera is busy (0x81)"};
    }
    void shutdownFailuresAreSaid()
    {
        QFETCH(QString, failing);
        QFETCH(QStringList, printed);
        RecordingSdk sdk;
        // Skipping empty parts matters for the "all well" row: splitting an empty string would
        // otherwise give one empty operation name and a failure stored under it.
        for (const QString& op : failing.split(' ', Qt::SkipEmptyParts))
            sdk.results[op.toStdString()] = err::DeviceBusy;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        QStringList said;
        app.printError = [&](const QString& line) { said << line; };
        app.showMessage = [](const QString&) {};
        app.runPanel = [] { return 1; };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QCOMPARE(said, printed);
    }

    // A quit signal ends the program the ordinary way whatever is open: each window closes, the
    // panel is not opened after it, what was opened is closed. The real boxes and the real panel.
    void quitSignalWhateverIsOpen_data()
    {
        // The window to wait for is given as its Qt class name, with the namespace where the class
        // has one, because the watcher compares it with the meta-object's name.
        QTest::addColumn<int>("signal");
        QTest::addColumn<QString>("openWhenSignalled");
        QTest::addColumn<quint32>("cameras");
        QTest::addColumn<quint32>("mode");
        QTest::addColumn<bool>("panelShown");
        QTest::addColumn<QString>("lastOps");
        // With no camera the box comes before any session, so the last calls are the release of
        // the list and terminate, with no closeSession.
        QTest::newRow("SIGTERM, start-up box") << SIGTERM << "QMessageBox" << 0u << 3u << false << "release terminate";
        // Mode 9 brings up the shooting-mode box, while the rows with mode 3 go straight to the
        // panel. The session is already open here and must be closed, though the panel itself was
        // never visible.
        QTest::newRow("SIGINT, shooting-mode box while the panel is set up")
            << SIGINT << "QMessageBox" << 1u << 9u << false << "closeSession terminate";
        QTest::newRow("SIGHUP, the panel") << SIGHUP << "quorbel::CQuorbelDlg" << 1u << 3u << true
                                           << "closeSession terminate";
        // The About box and the menu can only be opened from a running panel, so in these rows the
        // panel is seen before the signal is raised.
        QTest::newRow("SIGTERM, the About box over the panel")
            << SIGTERM << "quorbel::CAboutDlg" << 1u << 3u << true << "closeSession terminate";
        QTest::newRow("SIGTERM, the panel's menu") << SIGTERM << "QMenu" << 1u << 3u << true
                                                   << "closeSession terminate";
    }
    void quitSignalWhateverIsOpen()
    {
        QFETCH(int, signal);
        QFETCH(QString, openWhenSignalled);
        QFETCH(quint32, cameras);
        QFETCH(quint32, mode);
        QFETCH(bool, panelShown);
        QFETCH(QString, lastOps);

        RecordingSdk sdk;
        sdk.cameraCount = cameras;
        sdk.shootingMode = mode;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        app.printError = [](const QString&) {};
        QObject quitOwner;
        // The callback holds the application by reference. The owner is declared after the
        // application and is therefore destroyed before it.
        endOnQuitSignals(&quitOwner, [&app] { app.requestQuit(); });

        bool signalled = false, sawPanel = false;
        QStringList seen, openAfterQuit;
        Watcher watcher([&](QWidget* w) {
            // Checked on every tick, before and after the signal, so a panel that opens after the
            // quit is caught too. Visibility is tested because the panel already exists, hidden,
            // while the shooting-mode box is up.
            if (CQuorbelDlg* panel = panelOf(w); panel && panel->isVisible())
                sawPanel = true;
            if (signalled) {
                // A modal run still going well after the quit was heard (its window shown or
                // not): noted, and ended so the test ends.
                static int ticks = 0;
                // A window may take some ticks to close. Only when something has been left for
                // more than 100 ticks of 5 ms, about half a second, is it recorded as still open;
                // the count then starts again for whatever lies beneath it.
                QWidget* left = w ? w : panelOf(nullptr);
                if (left != nullptr && ++ticks > 100) {
                    ticks = 0;
                    openAfterQuit << QString::fromLatin1(left->metaObject()->className());
                    if (auto* dialog = qobject_cast<QDialog*>(left)) {
                        dialog->show();  // a hidden dialog's run is ended only by hiding it
                        dialog->reject();
                    } else {
                        left->close();
                    }
                }
                return;
            }
            if (w == nullptr || signalled)
                return;
            const QString kind = QString::fromLatin1(w->metaObject()->className());
            // A kind is added only when it differs from the last one, so a window that stays open
            // for many ticks gives one entry. The list is there to explain a failure: it shows
            // which windows came up.
            if (seen.isEmpty() || seen.last() != kind)
                seen << kind;
            if (kind == openWhenSignalled) {
                // Set before the signal is raised, so that no later tick raises it again and every
                // following tick takes the clean-up branch above.
                signalled = true;
                ::raise(signal);
            } else if (auto* panel = qobject_cast<CQuorbelDlg*>(w)) {
                // The zero timer lets this tick return first. Called directly, the modal About box
                // would run its event loop inside the watcher's own timeout. Naming the panel as
                // context drops the call if the panel is destroyed before it runs.
                if (openWhenSignalled == "quorbel::CAboutDlg")
                    QTimer::singleShot(0, panel, [panel] { panel->onSysCommand(CQuorbelDlg::kAboutCommand, 0); });
                else if (openWhenSignalled == "QMenu")
                    QTimer::singleShot(0, panel, [panel] { panel->systemMenu()->popup(panel->geometry().center()); });
            }
        });
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);

        // If the expected window never opened, no signal was raised and the checks below would
        // prove nothing. The message lists the windows that did appear.
        QVERIFY2(signalled, qPrintable(seen.join(", ")));
        QCOMPARE(openAfterQuit, QStringList{});
        QCOMPARE(sawPanel, panelShown);
        QVERIFY(app.quitting());
        const QStringList ops = sdk.ops();
        QCOMPARE(ops.mid(ops.size() - 2).join(' '), lastOps);
        // The quit request and the ordinary end of startUp() must not each shut the library down.
        QCOMPARE(ops.count("terminate"), 1);
        QVERIFY(QApplication::topLevelWidgets().isEmpty()
                || std::none_of(QApplication::topLevelWidgets().begin(), QApplication::topLevelWidgets().end(),
                                [](QWidget* w) { return w->isVisible(); }));
    }

    void quitSignalBeforeStartUpOpensNothing()
    {
        RecordingSdk sdk;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        // The handler has to be in place before the signal is raised, since SIGTERM by default
        // ends the process. The request must then be kept until startUp() looks for it.
        QObject quitOwner;
        endOnQuitSignals(&quitOwner, [&app] { app.requestQuit(); });
        ::raise(SIGTERM);  // no event loop runs yet to hear it
        bool panelRan = false;
        app.runPanel = [&] {
            panelRan = true;
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QVERIFY(!panelRan);
        // Nothing at all is asked of the library: as it was never initialised, there is no
        // terminate either.
        QCOMPARE(sdk.ops(), QStringList{});
    }

    // The shooting-mode warning opens before the panel is shown, and the panel the user first
    // sees is whole: every list, field and state as initialisation leaves them.
    void panelIsWholeBeforeItIsShown()
    {
        RecordingSdk sdk;
        sdk.shootingMode = 9;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        // Both flags start as false and are set only by the watcher, so a box or a panel that
        // never appears fails the test.
        bool boxWhilePanelHidden = false, panelWhole = false;
        QString panelAtFirstSight;
        Watcher watcher([&](QWidget* w) {
            if (auto* box = qobject_cast<QMessageBox*>(w)) {
                CQuorbelDlg* panel = panelOf(nullptr);
                // The warning comes late enough that the panel already reports itself initialised,
                // but before it is shown. Accepting the box at once lets the start-up go on to
                // show the panel.
                boxWhilePanelHidden = panel && !panel->isVisible() && panel->isInitialised();
                box->accept();
            } else if (auto* panel = qobject_cast<CQuorbelDlg*>(w); panel && panel->isVisible()) {
                // The fields are joined into one string so that a single comparison covers them
                // all. Each shutter list adds "+" when enabled and "-" when not, so "1/40+" among
                // five entries says that only the middle list can be used.
                QStringList state;
                for (QComboBox* list : panel->shutterCombo)
                    state << list->currentText() + (list->isEnabled() ? "+" : "-");
                state << panel->apertureCombo->currentText() << panel->isoCombo->currentText()
                      << panel->lensEdit->text() << panel->imageNoEdit->text() << panel->stepSizeEdit->text()
                      << panel->cameraModeEdit->text();
                // Taken on the first tick that finds the panel visible. The panel is closed in the
                // same tick, which also lets startUp() return.
                panelAtFirstSight = state.join(' ');
                panelWhole = panel->logEdit->toPlainText().startsWith("Initalized Application...");
                panel->reject();
            }
        });
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QVERIFY(boxWhilePanelHidden);
        QVERIFY(panelWhole);
        QCOMPARE(panelAtFirstSight, QString("1/25- 1/30- 1/40+ 1/50- 1/60- F5.6 100 18 12 2 Auto"));
    }

    void shutdownWaitsForDownloadsThenSaysSo_data()
    {
        QTest::addColumn<bool>("quitSignal");  // the panel was closed by a quit signal
        QTest::newRow("panel closed") << false;
        QTest::newRow("quit signal: said on stderr only, no box holds the end up") << true;
    }
    void shutdownWaitsForDownloadsThenSaysSo()
    {
        QFETCH(bool, quitSignal);
        RecordingSdk sdk;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        // A short wait keeps the test quick, because the download below is certain to outlast it.
        app.shutdownWait = std::chrono::milliseconds(50);
        QStringList warnings, printed;
        app.warnShutdown = [&](const QString& text) { warnings << text; };
        app.printError = [&](const QString& line) { printed << line; };
        app.runPanel = [&] {
            // Begun without a matching end, so the count of running downloads cannot reach zero
            // while startUp() waits. The end() after startUp() balances it before the fake is
            // destroyed.
            sdk.events().begin();  // a download that never ends
            if (quitSignal)
                app.requestQuit();
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        sdk.events().end();
        setActiveSdk(nullptr);
        QCOMPARE(printed.size(), 1);
        QVERIFY(printed[0].contains("pictures still coming from the camera"));
        // When the user closed the panel, the warning box and stderr carry the same sentence.
        // After a quit signal a box would hold up the exit, so only stderr has it.
        QCOMPARE(warnings, quitSignal ? QStringList{} : printed);
        // Giving up on the download does not skip the orderly end: the session is closed before
        // the library is shut down.
        QCOMPARE(sdk.ops().mid(sdk.ops().size() - 2), (QStringList{"closeSession", "terminate"}));
    }

    // What the back-end says while the camera is opened reaches the status log, not only stderr;
    // a camera that is connected but did not match is never called "No camera connected".
    void startupNoticesReachTheLog_data()
    {
        QTest::addColumn<QString>("noticeAt");  // the call during which the back-end speaks
        QTest::addColumn<QString>("notice");
        QTest::addColumn<QStringList>("lines");
        const QString noMatch = "No connected camera matches \"Nikon\"; detected: Studio DSLR on usb:001,004.";
        const QString held = "The camera is held by another program (Could not claim the USB device). Close file "
                             "managers or photo importers that opened it, then restart Quorbel.";
        // The back-end's sentence takes the place of the general "no camera" line, so the log has
        // one entry here. In the next row the sentence comes in front of the line about the failed
        // call, which makes two.
        QTest::newRow("no camera matches --camera") << "getCameraList" << noMatch << QStringList{"Error: " + noMatch};
        QTest::newRow("camera held by another program")
            << "openSession" << held
            << QStringList{"Error: " + held,
                           "Error: No session could be opened on the camera: the camera is busy (0x81)"};
    }
    void startupNoticesReachTheLog()
    {
        QFETCH(QString, noticeAt);
        QFETCH(QString, notice);
        QFETCH(QStringList, lines);
        // Each override speaks first and then passes the call on to the recording fake, so the
        // call is still recorded and still returns the result set for it.
        struct SpeakingSdk : RecordingSdk {
            std::string at;
            QString text;
            SdkError getCameraList(CameraRef* list) override
            {
                speak("getCameraList");
                return RecordingSdk::getCameraList(list);
            }
            SdkError openSession(CameraRef camera) override
            {
                speak("openSession");
                return RecordingSdk::openSession(camera);
            }
            void speak(const char* op)
            {
                if (at != op)
                    return;
                // Words about the call, handed to the thread that made it, as the real camera's
                // worker hands them back.
                sayAboutCall(text);
            }
        } sdk;
        sdk.at = noticeAt.toStdString();
        sdk.text = notice;
        // The first notice belongs to a list that is read without error but holds no camera, the
        // second to a session that is refused.
        if (noticeAt == "getCameraList")
            sdk.cameraCount = 0;
        else
            sdk.results["openSession"] = err::DeviceBusy;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        QStringList printed;
        app.printError = [&](const QString& line) { printed << line; };
        app.showMessage = [](const QString&) {};
        QStringList inLog;
        app.runPanel = [&] {
            // Read at the moment the panel would open, when the lines gathered during start-up
            // have to be complete.
            inLog = app.startupLines;
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);
        QCOMPARE(inLog, lines);
        QVERIFY(!printed.join('\n').contains("No camera connected"));
    }

    // At quit, pictures still on their way are described as they are: on the camera's card, or
    // lost with the camera's memory, named.
    void quitSaysWherePicturesAre_data()
    {
        QTest::addColumn<bool>("pending");  // a download still running when the wait ends
        QTest::addColumn<int>("kept");      // where the camera holds its unsaved pictures
        QTest::addColumn<QString>("said");
        // The 0 seconds come from the zero wait set in the test, and the file name in the next
        // sentence from the fake's one unsaved picture. A change to either must be made in both
        // places.
        const QString waited = "Quorbel waited 0 seconds for pictures still coming from the camera and is closing "
                               "without them.";
        const QString lost = "1 picture is lost: the camera held it only in its memory and it could not be saved "
                             "(GPH_0103.JPG).";
        QTest::newRow("card camera, still downloading")
            << true << int(PictureKept::OnCard) << waited + " They remain on the camera's card.";
        // Both facts are said in one line: first that the wait ended, then which picture is lost
        // with the camera's memory.
        QTest::newRow("memory camera, still downloading: named as lost, no card")
            << true << int(PictureKept::InCameraMemory) << waited + " " + lost;
        // Nothing is running, so there was no wait to mention, yet the loss must still be
        // reported.
        QTest::newRow("memory camera, a download failed earlier: named as lost")
            << false << int(PictureKept::InCameraMemory) << lost;
        QTest::newRow("card camera, nothing pending: nothing said") << false << -1 << QString();
    }
    void quitSaysWherePicturesAre()
    {
        QFETCH(bool, pending);
        QFETCH(int, kept);
        QFETCH(QString, said);
        struct HoldingSdk : RecordingSdk {
            int kept = -1;
            int offeredAgain = 0;
            std::vector<UnsavedPicture> unsavedPictures() override
            {
                // A negative value stands for a camera with no unsaved pictures; other values are
                // turned back into the enum that the table stored as an int.
                if (kept < 0)
                    return {};
                return {{"GPH_0103.JPG", PictureKept(kept)}};
            }
            void offerUnsavedAgain() override { ++offeredAgain; }
        } sdk;
        sdk.kept = kept;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        app.shutdownWait = std::chrono::milliseconds(0);
        QStringList printed;
        app.warnShutdown = [](const QString&) {};
        app.printError = [&](const QString& line) { printed << line; };
        app.runPanel = [&] {
            if (pending)
                sdk.events().begin();
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        if (pending)
            sdk.events().end();
        setActiveSdk(nullptr);
        // At most one line is expected: whatever there is to say about waiting and loss is printed
        // together.
        QCOMPARE(printed, said.isEmpty() ? QStringList{} : QStringList{said});
        // The last try is made exactly once in every row, even when there is no unsaved picture.
        QCOMPARE(sdk.offeredAgain, 1);  // pictures whose download failed had a last try
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
