// Runs the preview in a small stand-in for the control panel: a lens field whose changes set the
// preview's image count the way the panel's lens handler does, the image-number field, and the
// preview over a placeholder.
//
//   preview_bench idle              shows the window and waits (CPU use is read from outside)
//   preview_bench latency [N] [ms]  types N lens keystrokes, ms apart, and prints the time from
//                                   each keystroke to the first frame shown after it
//   --no-update                     the lens handler writes the count without calling update(),
//                                   so only the preview's own change watch brings the frame
//
// QUORBEL_PREVIEW_REDRAW_MS=1 makes the preview redraw on a fixed 1 ms timer for comparison.

#include "panel/TextNumbers.h"
#include "preview/LensMaths.h"
#include "preview/oglInterface.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLineEdit>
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

int latency(StandInPanel& panel, int samples, int gapMs)
{
    settle(500);
    std::vector<double> ms;
    int missed = 0;
    // Alternates between "18" and "1" (12 and 4 pictures), so every keystroke changes the ring.
    for (int i = 0; i < samples; ++i) {
        const bool erase = panel.lensEdit.text().size() > 1;
        QElapsedTimer clock;
        clock.start();
        if (erase)
            QTest::keyClick(&panel.lensEdit, Qt::Key_Backspace);
        else
            QTest::keyClick(&panel.lensEdit, Qt::Key_8);
        if (waitForFrame(panel.preview, 1000))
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
    std::printf("frames drawn in all: %d\n", panel.preview.framesDrawn);
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    QStringList arguments = QApplication::arguments();
    arguments.removeFirst();
    const bool callUpdate = !arguments.removeAll(QStringLiteral("--no-update"));
    const QString mode = arguments.value(0, QStringLiteral("idle"));
    StandInPanel panel(callUpdate);
    if (mode == QLatin1String("latency"))
        return latency(panel, arguments.value(1, QStringLiteral("100")).toInt(), arguments.value(2, QStringLiteral("60")).toInt());
    if (mode != QLatin1String("idle")) {
        std::fprintf(stderr, "usage: preview_bench [idle | latency [samples] [gap ms]] [--no-update]\n");
        return 2;
    }
    return application.exec();
}
