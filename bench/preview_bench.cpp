// The preview's cost, side by side with two floors this program builds itself: the control
// panel's own dialog, built from its template with its controls but no logic, once holding one
// QOpenGLWidget where the preview sits (drawing the same ring with the preview's own calls), and
// once without it. Every figure comes from separate processes run in alternating order.
//
//   preview_bench [rounds] [--idle-seconds S] [--samples N] [--moves N] [--only MODE,...]
//       runs every measurement (or those of the modes named) `rounds` (5) times per subject and
//       prints medians and ranges, the load average at the start and the end
//   preview_bench measure SUBJECT MODE [same options]
//       one measurement in this process, printed as one RESULT line
//
// Subjects: panel (the control panel as the program runs it: the application's start-up with the
// simulated camera, the panel centred and run modally), glwidget and plain (the floors). Modes:
//   typing     idle with the keyboard in the lens field, its caret blinking: CPU share of a core.
//              The caret's floor is the plain dialog: a caret blinking and nothing else
//   untouched  idle as the window opens: CPU share of a core
//   drag       the pointer dragged with the left button held, through the X server as a user's
//              hand would (xdotool, moves about 1 ms apart): frames a second, CPU per frame
//   latency    lens keystrokes alternating "18" and "1", 60 ms apart: time to the frame shown
// CPU time is counted for the program and for the X server, which the drawing paths load
// differently; both are read from the kernel's per-thread run times, for the idle modes from
// outside the process (so the reading wakes nothing in it).

#include "BenchFigures.h"

#include "app/CQuorbelApp.h"
#include "camera/Backend.h"
#include "panel/CQuorbelDlg.h"
#include "base/TextNumbers.h"
#include "ring/LensMaths.h"
#include "preview/oglInterface.h"
#include "panel/DialogBuilder.h"
#include "res/DialogTemplate.h"

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLineEdit>
#include <QMap>
#include <QMouseEvent>
#include <QOpenGLWidget>
#include <QProcess>
#include <QScreen>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWindow>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>
#include <memory>
#include <vector>

using namespace quorbel;

namespace {

struct Options {
    double idleSeconds = 20;
    int samples = 100;
    int moves = 2000;
};

using bench::clockSeconds;
using bench::settle;

double quantile(const std::vector<double>& values, double q) { return bench::quantile(values, q); }

// The preview's state and drawing calls, without a window of its own.
struct RingScene : oglInterface {
    using oglInterface::initializeGL;
    using oglInterface::paintGL;
};

// The OpenGL-widget floor: the ring the preview draws, through Qt's OpenGL widget.
class RingWidget : public QOpenGLWidget {
public:
    explicit RingWidget(QWidget* parent) : QOpenGLWidget(parent)
    {
        setFormat(scene.format());
        setMouseTracking(true);
    }
    RingScene scene;

protected:
    void initializeGL() override { scene.initializeGL(); }
    void resizeGL(int w, int h) override { scene.handleSize(0, w, h); }
    void paintGL() override { scene.paintGL(); }
    void mouseMoveEvent(QMouseEvent* event) override
    {
        const QPoint at = event->position().toPoint();
        scene.handleMouseMove((event->buttons() & Qt::LeftButton) ? 1u : 0u, at.x(), at.y());
        update();
    }
};

// What a measurement works on, whichever the subject.
struct Subject {
    QWidget* window = nullptr;
    QLineEdit* lensField = nullptr;
    QObject* pointerTarget = nullptr;   // where the display delivers pointer moves
    QPoint pointerOrigin;               // pointerTarget's top left on the screen
    std::function<void(std::function<void()>)> onFrameShown;
};

// The preview's pointer moves go to its OpenGL window where it has one of its own.
template <class Preview>
QObject* pointerTargetOf(Preview& preview)
{
    if constexpr (requires { preview.glWindow(); }) {
        if (QWindow* window = preview.glWindow())
            return window;
    }
    return &preview;
}

struct Floor {
    QDialog dialog;
    RingWidget* ring = nullptr;
    QLineEdit* lensField = nullptr;

    explicit Floor(bool withOpenGl)
    {
        const res::BuiltDialog built = res::buildDialog(dialog, res::panelTemplate);
        lensField = qobject_cast<QLineEdit*>(built.byNumber.value(1030));
        if (withOpenGl) {
            ring = new RingWidget(&dialog);
            ring->setGeometry(built.byNumber.value(1031)->geometry());
            QObject::connect(lensField, &QLineEdit::textChanged, ring, [this](const QString& text) {
                ring->scene.imageCount = ring::imageCountForLens(leadingInt(text), ring->scene.overlap);
                ring->update();
            });
        }
        lensField->setText(QStringLiteral("18"));
        dialog.show();
    }
    Subject subject()
    {
        Subject s{&dialog, lensField, ring ? static_cast<QObject*>(ring) : &dialog, {}, {}};
        if (ring) {
            s.pointerOrigin = ring->mapToGlobal(QPoint(0, 0));
            s.onFrameShown = [this](std::function<void()> f) { QObject::connect(ring, &QOpenGLWidget::frameSwapped, f); };
        }
        return s;
    }
};

void activate(QWidget* window)
{
    window->activateWindow();
    if (!QTest::qWaitForWindowActive(window))
        std::fprintf(stderr, "preview_bench: the window did not become active; a caret would not blink\n");
}

void printResult(const QString& subject, const QString& mode, const QMap<QString, double>& values)
{
    QString line = QStringLiteral("RESULT %1 %2").arg(subject, mode);
    for (auto it = values.begin(); it != values.end(); ++it)
        line += QStringLiteral(" %1=%2").arg(it.key()).arg(it.value(), 0, 'f', 4);
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

int measure(const QString& name, const QString& mode, Subject subject, const Options& options)
{
    activate(subject.window);
    const double refresh = subject.window->screen() ? subject.window->screen()->refreshRate() : 0;
    if (mode == QLatin1String("typing") || mode == QLatin1String("untouched")) {
        if (mode == QLatin1String("typing"))
            subject.lensField->setFocus();
        else if (name != QLatin1String("panel") && QApplication::focusWidget())
            QApplication::focusWidget()->clearFocus();   // as the panel opens: no caret anywhere
        settle(2000);
        // The comparing process reads this process's CPU time from outside from here on.
        std::printf("IDLE\n");
        std::fflush(stdout);
        const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = clockSeconds(CLOCK_MONOTONIC);
        settle(int(options.idleSeconds * 1000));
        const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
        printResult(name, mode, {{QStringLiteral("cpu_percent_inside"), 100 * cpu / wall}});
        return 0;
    }
    if (!subject.onFrameShown) {
        std::fprintf(stderr, "%s draws no frames\n", qPrintable(name));
        return 2;
    }
    if (mode == QLatin1String("drag")) {
        settle(500);
        // The pointer goes through the X server, as a user's hand does: xdotool's fake input,
        // one process for the whole drag so that starting it costs nothing per move.
        const QPoint origin = subject.pointerOrigin;
        QStringList moves{QStringLiteral("mousemove"), QString::number(origin.x() + 10), QString::number(origin.y() + 10),
                          QStringLiteral("mousedown"), QStringLiteral("1")};
        for (int moved = 0; moved < options.moves; ++moved)
            moves << QStringLiteral("mousemove") << QString::number(origin.x() + 10 + moved % 200)
                  << QString::number(origin.y() + 10 + moved % 50) << QStringLiteral("sleep") << QStringLiteral("0.001");
        moves << QStringLiteral("mouseup") << QStringLiteral("1");

        std::vector<double> shownAt;
        bool counting = false;
        subject.onFrameShown([&] {
            if (counting)
                shownAt.push_back(clockSeconds(CLOCK_MONOTONIC));
        });
        // Moves with the button held, as the program received them.
        struct DragMoves : QObject {
            std::vector<double> at;
            bool eventFilter(QObject*, QEvent* event) override
            {
                if (event->type() == QEvent::MouseMove && (static_cast<QMouseEvent*>(event)->buttons() & Qt::LeftButton)
                    && (at.empty() || at.back() != clockSeconds(CLOCK_MONOTONIC)))
                    at.push_back(clockSeconds(CLOCK_MONOTONIC));
                return false;
            }
        } received;
        subject.pointerTarget->installEventFilter(&received);
        const qint64 server = bench::displayServerPid(qEnvironmentVariable("DISPLAY"));
        QProcess hand;
        QEventLoop loop;
        QObject::connect(&hand, &QProcess::finished, &loop, &QEventLoop::quit);
        counting = true;
        const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double server0 = server > 0 ? bench::threadsCpuSeconds(server) : 0;
        const double wall0 = clockSeconds(CLOCK_MONOTONIC);
        hand.start(QStringLiteral("xdotool"), moves);
        if (!hand.waitForStarted()) {
            std::fprintf(stderr, "preview_bench: xdotool could not be started (bench/install-bench-deps.sh installs it)\n");
            return 2;
        }
        loop.exec();
        settle(50);   // the last frame asked for
        const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double serverCpu = server > 0 ? bench::threadsCpuSeconds(server) - server0 : 0;
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
        counting = false;
        subject.pointerTarget->removeEventFilter(&received);
        // Frames a second over the time the moves arrived in; CPU over the whole drag.
        const double first = received.at.empty() ? wall0 : received.at.front();
        const double last = received.at.empty() ? wall0 + wall : received.at.back();
        const double dragging = std::max(1e-3, last - first);
        const double frames = double(std::count_if(shownAt.begin(), shownAt.end(),
                                                   [&](double t) { return t >= first && t <= last + 0.05; }));
        double shortest = 0;
        std::vector<double> gaps;
        for (size_t i = 1; i < shownAt.size(); ++i)
            gaps.push_back(shownAt[i] - shownAt[i - 1]);
        if (!gaps.empty())
            shortest = *std::min_element(gaps.begin(), gaps.end());
        const double allFrames = double(shownAt.size());
        printResult(name, mode,
                    {{QStringLiteral("fps"), frames / dragging},
                     {QStringLiteral("moves_per_s"), double(received.at.size()) / dragging},
                     {QStringLiteral("cpu_ms_per_frame"), allFrames > 0 ? 1000 * cpu / allFrames : 0},
                     {QStringLiteral("server_ms_per_frame"), allFrames > 0 ? 1000 * serverCpu / allFrames : 0},
                     {QStringLiteral("both_ms_per_frame"), allFrames > 0 ? 1000 * (cpu + serverCpu) / allFrames : 0},
                     {QStringLiteral("cpu_percent"), 100 * cpu / wall},
                     {QStringLiteral("server_percent"), 100 * serverCpu / wall},
                     {QStringLiteral("shortest_gap_ms"), 1000 * shortest},
                     {QStringLiteral("refresh_hz"), refresh}});
        return 0;
    }
    // latency
    settle(500);
    std::vector<double> ms;
    QEventLoop* waiting = nullptr;
    bool shown = false;
    subject.onFrameShown([&] {
        shown = true;
        if (waiting)
            waiting->quit();
    });
    int missed = 0;
    for (int i = 0; i < options.samples; ++i) {
        const bool erase = subject.lensField->text().size() > 1;
        shown = false;
        QElapsedTimer clock;
        clock.start();
        QTest::keyClick(subject.lensField, erase ? Qt::Key_Backspace : Qt::Key_8);
        if (!shown) {
            QEventLoop loop;
            waiting = &loop;
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
            loop.exec();
            waiting = nullptr;
        }
        if (shown)
            ms.push_back(clock.nsecsElapsed() / 1e6);
        else
            ++missed;
        settle(60);
    }
    printResult(name, mode,
                {{QStringLiteral("median_ms"), quantile(ms, 0.5)},
                 {QStringLiteral("p95_ms"), quantile(ms, 0.95)},
                 {QStringLiteral("max_ms"), ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end())},
                 {QStringLiteral("missed"), double(missed)}});
    return 0;
}

int measureOne(const QString& name, const QString& mode, const Options& options)
{
    if (name == QLatin1String("glwidget") || name == QLatin1String("plain")) {
        Floor floor(name == QLatin1String("glwidget"));
        if (!QTest::qWaitForWindowExposed(&floor.dialog))
            return 1;
        return measure(name, mode, floor.subject(), options);
    }
    if (name != QLatin1String("panel"))
        return 2;
    std::string error;
    std::unique_ptr<CameraSdk> backend = createBackend(BackendOptions{}, error);
    if (!backend) {
        std::fprintf(stderr, "preview_bench: %s\n", error.c_str());
        return 1;
    }
    setActiveSdk(backend.get());
    int status = 0;
    // The program's own start-up opens the panel, centred, and runs it modally; the measurement
    // runs inside that modal run once the panel is up, and ends it as a photographer would.
    std::function<void()> whenOpen;
    whenOpen = [&] {
        auto* panel = qobject_cast<CQuorbelDlg*>(QApplication::activeModalWidget());
        if (panel == nullptr) {
            QTimer::singleShot(20, whenOpen);
            return;
        }
        if (!QTest::qWaitForWindowExposed(panel)) {
            status = 1;
        } else {
            oglInterface& preview = *panel->preview;
            Subject subject{panel, panel->lensEdit, pointerTargetOf(preview), preview.mapToGlobal(QPoint(0, 0)),
                            [&preview](std::function<void()> f) { QObject::connect(&preview, &oglInterface::frameSwapped, f); }};
            status = measure(QStringLiteral("panel"), mode, subject, options);
        }
        panel->reject();
    };
    QTimer::singleShot(0, whenOpen);
    theApp.startUp();
    setActiveSdk(nullptr);
    return status;
}

struct Figure {
    QString label;
    QString key;
    int decimals;
};

// The figure `key` of `a` over (or less) that of `b`, round by round.
std::vector<double> paired(const std::vector<double>& a, const std::vector<double>& b, bool ratio)
{
    std::vector<double> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        out.push_back(ratio ? (b[i] > 0 ? a[i] / b[i] : 0) : a[i] - b[i]);
    return out;
}

int compare(const QString& program, int rounds, double idleSeconds, const QStringList& only,
            const QStringList& passOn)
{
    struct Mode {
        QString name;
        QStringList subjects;
        std::vector<Figure> figures;
    };
    const std::vector<Figure> idleFigures{{QStringLiteral("program % of a core"), QStringLiteral("cpu_percent"), 3},
                                          {QStringLiteral("X server"), QStringLiteral("server_percent"), 3},
                                          {QStringLiteral("both"), QStringLiteral("both_percent"), 3}};
    const QStringList all{QStringLiteral("panel"), QStringLiteral("glwidget"), QStringLiteral("plain")};
    const QStringList drawing{QStringLiteral("panel"), QStringLiteral("glwidget")};
    const std::vector<Mode> modes{
        {QStringLiteral("typing"), all, idleFigures},
        {QStringLiteral("untouched"), all, idleFigures},
        {QStringLiteral("drag"), drawing,
         {{QStringLiteral("frames a second"), QStringLiteral("fps"), 1},
          {QStringLiteral("moves a second"), QStringLiteral("moves_per_s"), 0},
          {QStringLiteral("CPU ms a frame: program"), QStringLiteral("cpu_ms_per_frame"), 2},
          {QStringLiteral("X server"), QStringLiteral("server_ms_per_frame"), 2},
          {QStringLiteral("both"), QStringLiteral("both_ms_per_frame"), 2},
          {QStringLiteral("% of a core: program"), QStringLiteral("cpu_percent"), 1},
          {QStringLiteral("X server"), QStringLiteral("server_percent"), 1},
          {QStringLiteral("refresh Hz"), QStringLiteral("refresh_hz"), 0}}},
        {QStringLiteral("latency"), drawing,
         {{QStringLiteral("median ms"), QStringLiteral("median_ms"), 2},
          {QStringLiteral("95% ms"), QStringLiteral("p95_ms"), 2},
          {QStringLiteral("max ms"), QStringLiteral("max_ms"), 2},
          {QStringLiteral("missed"), QStringLiteral("missed"), 0}}},
    };
    const qint64 server = bench::displayServerPid(qEnvironmentVariable("DISPLAY"));
    if (server <= 0)
        std::printf("(the X server's process is not known: its CPU is not counted)\n");
    bench::printLoad("start");
    for (const Mode& mode : modes) {
        if (!only.isEmpty() && !only.contains(mode.name))
            continue;
        const bool idle = mode.name == QLatin1String("typing") || mode.name == QLatin1String("untouched");
        QMap<QString, QMap<QString, std::vector<double>>> values;   // subject -> key -> runs
        for (int round = 0; round < rounds; ++round) {
            QStringList order = mode.subjects;
            if (round % 2)
                std::reverse(order.begin(), order.end());
            for (const QString& subject : order) {
                QProcess run;
                run.setProcessChannelMode(QProcess::ForwardedErrorChannel);
                run.start(program, QStringList{QStringLiteral("measure"), subject, mode.name} + passOn);
                QByteArray output;
                if (idle) {
                    while (!output.contains("IDLE\n") && run.waitForReadyRead(60000))
                        output += run.readAllStandardOutput();
                    // A little inside the window the process measures itself, so its own start
                    // and end of the measurement are not counted.
                    QThread::msleep(250);
                    const double cpu0 = bench::threadsCpuSeconds(run.processId());
                    const double server0 = server > 0 ? bench::threadsCpuSeconds(server) : 0;
                    QElapsedTimer wall;
                    wall.start();
                    QThread::msleep(qMax(qint64(100), qint64(idleSeconds * 1000) - 500));
                    const double cpu = bench::threadsCpuSeconds(run.processId()) - cpu0;
                    const double serverCpu = server > 0 ? bench::threadsCpuSeconds(server) - server0 : 0;
                    const double seconds = wall.nsecsElapsed() / 1e9;
                    values[subject][QStringLiteral("cpu_percent")].push_back(100 * cpu / seconds);
                    values[subject][QStringLiteral("server_percent")].push_back(100 * serverCpu / seconds);
                    values[subject][QStringLiteral("both_percent")].push_back(100 * (cpu + serverCpu) / seconds);
                }
                run.waitForFinished(-1);
                output += run.readAllStandardOutput();
                const QStringList lines = QString::fromLocal8Bit(output).split(u'\n');
                for (const QString& line : lines) {
                    if (!line.startsWith(QLatin1String("RESULT ")))
                        continue;
                    for (const QString& pair : line.split(u' ').mid(3)) {
                        const qsizetype eq = pair.indexOf(u'=');
                        values[subject][pair.left(eq)].push_back(pair.mid(eq + 1).toDouble());
                    }
                }
            }
        }
        std::printf("\n%s (%d rounds, alternating order): median [min - max]\n", qPrintable(mode.name), rounds);
        for (const QString& subject : mode.subjects) {
            std::printf("  %-9s", qPrintable(subject));
            for (const Figure& figure : mode.figures)
                std::printf("  %s %s", qPrintable(figure.label),
                            qPrintable(bench::spread(values[subject][figure.key], figure.decimals)));
            std::printf("\n");
        }
        // What each mode is about, round by round.
        auto& panel = values[QStringLiteral("panel")];
        if (idle) {
            const auto& plain = values[QStringLiteral("plain")];
            const auto& gl = values[QStringLiteral("glwidget")];
            std::printf("  the floor is the plain dialog%s\n",
                        mode.name == QLatin1String("typing") ? " (a caret blinking and nothing else)" : "");
            for (const char* key : {"cpu_percent", "both_percent"}) {
                std::printf("  panel less plain, %s: %s %% of a core%s\n",
                            qstrcmp(key, "cpu_percent") == 0 ? "program" : "program and X server",
                            qPrintable(bench::spread(paired(panel[key], plain[QString::fromLatin1(key)], false), 3)),
                            mode.name == QLatin1String("typing") ? " (target +0.1)" : "");
                std::printf("  glwidget less plain, %s: %s %% of a core\n",
                            qstrcmp(key, "cpu_percent") == 0 ? "program" : "program and X server",
                            qPrintable(bench::spread(paired(gl[QString::fromLatin1(key)], plain[QString::fromLatin1(key)], false), 3)));
            }
        } else if (mode.name == QLatin1String("drag")) {
            const auto& gl = values[QStringLiteral("glwidget")];
            std::printf("  panel / glwidget, CPU a frame, program and X server: %s\n",
                        qPrintable(bench::spread(paired(panel[QStringLiteral("both_ms_per_frame")],
                                                        gl[QStringLiteral("both_ms_per_frame")], true), 2)));
            std::printf("  panel / glwidget, CPU a frame, program alone:        %s\n",
                        qPrintable(bench::spread(paired(panel[QStringLiteral("cpu_ms_per_frame")],
                                                        gl[QStringLiteral("cpu_ms_per_frame")], true), 2)));
        } else {
            const auto& gl = values[QStringLiteral("glwidget")];
            std::printf("  panel / glwidget, median time to the frame: %s\n",
                        qPrintable(bench::spread(paired(panel[QStringLiteral("median_ms")],
                                                        gl[QStringLiteral("median_ms")], true), 2)));
        }
        std::fflush(stdout);
    }
    bench::printLoad("end");
    return 0;
}

}  // namespace

int main(int argc, char* argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QStringList passOn;
    QStringList only;
    bench::takeFlags(arguments,
                     {
                         {QStringLiteral("--idle-seconds"), [&](const QString& v) { options.idleSeconds = v.toDouble(); }},
                         {QStringLiteral("--samples"), [&](const QString& v) { options.samples = v.toInt(); }},
                         {QStringLiteral("--moves"), [&](const QString& v) { options.moves = v.toInt(); }},
                         {QStringLiteral("--only"), [&](const QString& v) { only = v.split(u','); }}},
                     passOn, QStringLiteral("--only"));
    if (arguments.value(0) == QLatin1String("measure") && arguments.size() == 3) {
        QApplication application(argc, argv);
        return measureOne(arguments[1], arguments[2], options);
    }
    bool ok = arguments.isEmpty();
    const int rounds = ok ? 5 : arguments.value(0).toInt(&ok);
    if (!ok || rounds < 1 || arguments.size() > 1) {
        std::fprintf(stderr, "usage: preview_bench [rounds] [--idle-seconds S] [--samples N] [--moves N] [--only MODE,...]\n"
                             "       preview_bench measure panel|glwidget|plain typing|untouched|drag|latency [...]\n");
        return 2;
    }
    QCoreApplication application(argc, argv);
    return compare(QCoreApplication::applicationFilePath(), rounds, options.idleSeconds, only, passOn);
}
