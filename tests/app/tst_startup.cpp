// Start-up and shutdown against a recording fake: the order of the camera calls, the one message
// box, and a camera that is always let go, however the panel was closed.

#include "app/CQuorbelApp.h"
#include "camera/DownloadMonitor.h"
#include "fakes/RecordingSdk.h"

#include <QtTest>

using namespace quorbel;
using quorbel::test::RecordingSdk;

class TestStartUp : public QObject {
    Q_OBJECT

private slots:
    void startUpAndShutdown_data()
    {
        QTest::addColumn<QString>("failingOp");
        QTest::addColumn<quint32>("cameras");
        QTest::addColumn<int>("panelResult");
        QTest::addColumn<quint32>("sdkError");
        QTest::addColumn<bool>("box");
        QTest::addColumn<QStringList>("ops");

        const QStringList find{"getCameraList", "getChildCount", "getChildAtIndex", "release"};
        const QStringList full = QStringList{"initialize"} + find
                                 + QStringList{"setObjectEventHandler", "openSession", "panel", "closeSession",
                                               "terminate"};
        QTest::newRow("camera ready, closed with OK") << "" << 1u << 1 << 0u << false << full;
        QTest::newRow("camera ready, closed with Escape: the camera is let go all the same")
            << "" << 1u << 2 << 0u << false << full;
        QTest::newRow("initialisation fails")
            << "initialize" << 1u << 1 << quint32(err::DeviceBusy) << true
            << QStringList{"initialize", "box", "panel", "terminate"};
        QTest::newRow("no camera connected")
            << "" << 0u << 1 << 0x80u << true
            << QStringList{"initialize", "getCameraList", "getChildCount", "release", "box", "panel", "terminate"};
        QTest::newRow("callback registration fails")
            << "setObjectEventHandler" << 1u << 1 << quint32(err::DeviceBusy) << true
            << QStringList{"initialize"} + find + QStringList{"setObjectEventHandler", "box", "panel", "terminate"};
        QTest::newRow("session fails: no box, no session to close")
            << "openSession" << 1u << 2 << quint32(err::DeviceBusy) << false
            << QStringList{"initialize"} + find
                   + QStringList{"setObjectEventHandler", "openSession", "panel", "terminate"};
    }
    void startUpAndShutdown()
    {
        QFETCH(QString, failingOp);
        QFETCH(quint32, cameras);
        QFETCH(int, panelResult);
        QFETCH(quint32, sdkError);
        QFETCH(bool, box);
        QFETCH(QStringList, ops);

        RecordingSdk sdk;
        sdk.cameraCount = cameras;
        if (!failingOp.isEmpty())
            sdk.results[failingOp.toStdString()] = err::DeviceBusy;
        setActiveSdk(&sdk);

        CQuorbelApp app;
        QStringList boxes;
        quint32 errorSeenByPanel = 0xFFFFFFFF;
        app.showMessage = [&](const QString& text) {
            boxes << text;
            sdk.note("box");
        };
        app.runPanel = [&]() {
            errorSeenByPanel = app.sdkError;
            sdk.note("panel");
            return panelResult;
        };
        QCOMPARE(app.startUp(), 0);
        setActiveSdk(nullptr);

        QCOMPARE(sdk.ops(), ops);
        QCOMPARE(errorSeenByPanel, sdkError);
        QCOMPARE(boxes, box ? QStringList{"Cannot open Session"} : QStringList{});
        if (ops.contains("setObjectEventHandler")) {
            QVERIFY(sdk.handler != nullptr || failingOp == "setObjectEventHandler");
            const auto calls = sdk.calls();
            const auto reg = std::find_if(calls.begin(), calls.end(),
                                          [](const auto& c) { return c.op == "setObjectEventHandler"; });
            QCOMPARE(reg->args, (std::vector<std::uint64_t>{0x200, 0}));
        }
    }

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

    void shutdownWaitsForDownloadsThenSaysSo()
    {
        RecordingSdk sdk;
        setActiveSdk(&sdk);
        CQuorbelApp app;
        app.shutdownWait = std::chrono::milliseconds(50);
        QStringList warnings;
        app.warnShutdown = [&](const QString& text) { warnings << text; };
        app.runPanel = [] {
            DownloadMonitor::instance().begin();  // a download that never ends
            return 1;
        };
        QCOMPARE(app.startUp(), 0);
        DownloadMonitor::instance().end();
        setActiveSdk(nullptr);
        QCOMPARE(warnings.size(), 1);
        QVERIFY(warnings[0].contains("pictures still coming from the camera"));
        QCOMPARE(sdk.ops().mid(sdk.ops().size() - 2), (QStringList{"closeSession", "terminate"}));
    }
};

QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
