// Runs the preview in a small stand-in for the control panel (a lens field whose changes set the
// preview's image count the way the panel's lens handler does, the image-number field, and the
// preview over a placeholder), or with --panel in the control panel itself, started as the program
// starts it with the simulated camera.
//
//   preview_bench idle              shows the window and waits (CPU use is read from outside)
//   preview_bench latency [N] [ms]  types N lens keystrokes, ms apart, and prints the time from
//                                   each keystroke to the first frame shown after it
//   preview_bench drag [N] [ms]     drags the view by N pointer moves, ms apart, and prints how
//                                   many frames that drew and the shortest time between two
//   --panel                         the control panel in place of the stand-in
//   --no-update                     the lens handler writes the count without calling update(),
//                                   so only the preview's own change watch brings the frame
//
// QUORBEL_PREVIEW_REDRAW_MS=1 makes the preview redraw on a fixed 1 ms timer for comparison.

#include "app/CQuorbelApp.h"
#include "camera/Backend.h"
#include "panel/CQuorbelDlg.h"
#include "panel/TextNumbers.h"
#include "preview/LensMaths.h"
#include "preview/oglInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace quorbel;

namespace {

struct StandInPanel {
    QWidget window;
    QLineEdit lensEdit{&window};
    QLineEdit imageNoEdit{&window};
    oglInterface preview;

    explicit StandInPanel(bool callUpdate)
    {
        window.resize(700, 320);
        lensEdit.setGeometry(20, 20, 120, 24);
        imageNoEdit.setGeometry(20, 60, 120, 24);
        imageNoEdit.setReadOnly(true);
        QObject::connect(&lensEdit, &QLineEdit::textChanged, &window, [this, callUpdate](const QString& text) {
            preview.lensMm = leadingInt(text);
            preview.imageCount = imageCountForLens(preview.lensMm, preview.overlap);
            imageNoEdit.setText(QString::number(preview.imageCount));
            if (callUpdate)
                preview.update();
        });
        window.show();
        preview.createPreview(QRect(330, 30, 360, 207), &window);
        preview.timerId = preview.startRedrawing();
        lensEdit.setText(QStringLiteral("18"));
        lensEdit.setFocus();
    }
};

bool waitForFrame(oglInterface& preview, int timeoutMs)
{
    QEventLoop loop;
    bool shown = false;
    QObject::connect(&preview, &QOpenGLWidget::frameSwapped, &loop, [&] {
        shown = true;
        loop.quit();
    });
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return shown;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

int latency(QLineEdit& lensEdit, oglInterface& preview, int samples, int gapMs)
{
    settle(500);
    std::vector<double> ms;
    int missed = 0;
    // Alternates between "18" and "1" (12 and 4 pictures), so every keystroke changes the ring.
    for (int i = 0; i < samples; ++i) {
        const bool erase = lensEdit.text().size() > 1;
        QElapsedTimer clock;
        clock.start();
        if (erase)
            QTest::keyClick(&lensEdit, Qt::Key_Backspace);
        else
            QTest::keyClick(&lensEdit, Qt::Key_8);
        if (waitForFrame(preview, 1000))
            ms.push_back(clock.nsecsElapsed() / 1e6);
        else
            ++missed;
        settle(gapMs);
    }
    if (ms.empty()) {
        std::printf("no frame followed any keystroke\n");
        return 1;
    }
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) { return ms[std::min(ms.size() - 1, size_t(q * double(ms.size())))]; };
    double sum = 0;
    for (double v : ms)
        sum += v;
    std::printf("keystroke to frame shown: %zu samples, %d without a frame; median %.2f ms, mean %.2f ms, "
                "95%% %.2f ms, max %.2f ms, min %.2f ms\n",
                ms.size(), missed, at(0.5), sum / double(ms.size()), at(0.95), ms.back(), ms.front());
    std::printf("  frames drawn in all: %d\n", preview.framesDrawn);
    return 0;
}

int drag(oglInterface& preview, int moves, int gapMs)
{
    settle(500);
    std::vector<qint64> shownAt;
    QElapsedTimer clock;
    clock.start();
    QObject::connect(&preview, &QOpenGLWidget::frameSwapped, &preview,
                     [&] { shownAt.push_back(clock.nsecsElapsed()); });
    const int drawnBefore = preview.framesDrawn;
    QTimer pointer;
    pointer.setTimerType(Qt::PreciseTimer);
    int moved = 0;
    QEventLoop loop;
    QObject::connect(&pointer, &QTimer::timeout, &loop, [&] {
        const QPoint at(10 + moved % 200, 10 + moved % 50);
        QMouseEvent event(QEvent::MouseMove, at, preview.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&preview, &event);
        if (++moved == moves)
            loop.quit();
    });
    pointer.start(gapMs);
    loop.exec();
    pointer.stop();
    const double seconds = clock.nsecsElapsed() / 1e9;
    settle(100);
    qint64 shortest = -1;
    for (size_t i = 1; i < shownAt.size(); ++i)
        if (shortest < 0 || shownAt[i] - shownAt[i - 1] < shortest)
            shortest = shownAt[i] - shownAt[i - 1];
    std::printf("%d pointer moves in %.2f s: %d frames drawn (%.1f a second), shortest time between two frames "
                "shown %.2f ms\n",
                moves, seconds, preview.framesDrawn - drawnBefore,
                (preview.framesDrawn - drawnBefore) / seconds, shortest / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const bool callUpdate = !arguments.removeAll(QStringLiteral("--no-update"));
    const bool usePanel = arguments.removeAll(QStringLiteral("--panel"));
    const QString mode = arguments.value(0, QStringLiteral("idle"));
    const int count = arguments.value(1, mode == QLatin1String("drag") ? QStringLiteral("2000") : QStringLiteral("100")).toInt();
    const int gapMs = arguments.value(2, mode == QLatin1String("drag") ? QStringLiteral("1") : QStringLiteral("60")).toInt();
    if (mode != QLatin1String("idle") && mode != QLatin1String("latency") && mode != QLatin1String("drag")) {
        std::fprintf(stderr, "usage: preview_bench [idle | latency [samples] [gap ms] | drag [moves] [gap ms]] "
                             "[--panel] [--no-update]\n");
        return 2;
    }
    const auto measure = [&](QLineEdit& lensEdit, oglInterface& preview) {
        if (mode == QLatin1String("latency"))
            return latency(lensEdit, preview, count, gapMs);
        if (mode == QLatin1String("drag"))
            return drag(preview, count, gapMs);
        return QApplication::exec();
    };
    if (!usePanel) {
        StandInPanel panel(callUpdate);
        return measure(panel.lensEdit, panel.preview);
    }

    std::string error;
    std::unique_ptr<CameraSdk> backend = createBackend(BackendOptions{}, error);
    if (!backend) {
        std::fprintf(stderr, "preview_bench: %s\n", error.c_str());
        return 1;
    }
    setActiveSdk(backend.get());
    int status = 0;
    theApp.runPanel = [&] {
        CQuorbelDlg panel;
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel)) {
            status = 1;
            return 1;
        }
        status = measure(*panel.lensEdit, *panel.preview);
        return 1;
    };
    theApp.startUp();
    setActiveSdk(nullptr);
    return status;
}
