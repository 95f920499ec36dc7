// The preview's cost, side by side with two floors this program builds itself: the control
// panel's own dialog, built from its template with its controls but no logic, once holding one
// QOpenGLWidget where the preview sits (drawing the same ring with the preview's own calls), and
// once without it. Every figure comes from separate processes run in alternating order.
//
//   preview_bench [rounds] [--idle-seconds S] [--samples N] [--moves N] [--only MODE,...]
//       runs every measurement (or those of the modes named) `rounds` (5) times per subject and
//       prints medians and spread
//   preview_bench measure SUBJECT MODE [same options]
//       one measurement in this process, printed as one RESULT line
//
// Subjects: panel (the control panel as the program runs it, with the simulated camera),
// glwidget and plain (the floors). Modes:
//   typing     idle with the keyboard in the lens field, its caret blinking: CPU share of a core
//   untouched  idle as the window opens: CPU share of a core
//   drag       pointer moves 1 ms apart with the left button held: frames a second, CPU per frame
//   latency    lens keystrokes alternating "18" and "1", 60 ms apart: time to the frame shown
// CPU time is the whole process's (all threads), read from the kernel's per-thread run times: for
// the idle modes from outside the process (so the reading wakes nothing in it), for the others
// from inside.

#include "app/CQuorbelApp.h"
#include "camera/Backend.h"
#include "panel/CQuorbelDlg.h"
#include "panel/TextNumbers.h"
#include "preview/LensMaths.h"
#include "preview/oglInterface.h"
#include "res/DialogBuilder.h"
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
    double idleSeconds = 10;
    int samples = 100;
    int moves = 2000;
};

double clockSeconds(clockid_t clock)
{
    timespec at{};
    clock_gettime(clock, &at);
    return double(at.tv_sec) + double(at.tv_nsec) / 1e9;
}

void settle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

double quantile(std::vector<double> values, double q)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(q * double(values.size())))];
}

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

// The panel as the program opens it, handed the application's camera session.
template <class App>
std::unique_ptr<CQuorbelDlg> openPanel(App& app)
{
    if constexpr (requires { app.panelSession(); })
        return std::make_unique<CQuorbelDlg>(app.panelSession());
    else
        return std::make_unique<CQuorbelDlg>();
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
                ring->scene.imageCount = imageCountForLens(leadingInt(text), ring->scene.overlap);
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
        std::vector<double> shownAt;
        bool counting = false;
        subject.onFrameShown([&] {
            if (counting)
                shownAt.push_back(clockSeconds(CLOCK_MONOTONIC));
        });
        QTimer pointer;
        pointer.setTimerType(Qt::PreciseTimer);
        int moved = 0;
        QEventLoop loop;
        QObject::connect(&pointer, &QTimer::timeout, &loop, [&] {
            const QPoint at(10 + moved % 200, 10 + moved % 50);
            QMouseEvent event(QEvent::MouseMove, at, subject.pointerOrigin + at, Qt::NoButton, Qt::LeftButton,
                              Qt::NoModifier);
            QApplication::sendEvent(subject.pointerTarget, &event);
            if (++moved == options.moves)
                loop.quit();
        });
        counting = true;
        const double cpu0 = clockSeconds(CLOCK_PROCESS_CPUTIME_ID);
        const double wall0 = clockSeconds(CLOCK_MONOTONIC);
        pointer.start(1);
        loop.exec();
        pointer.stop();
        const double cpu = clockSeconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
        const double wall = clockSeconds(CLOCK_MONOTONIC) - wall0;
        counting = false;
        double shortest = 0;
        std::vector<double> gaps;
        for (size_t i = 1; i < shownAt.size(); ++i)
            gaps.push_back(shownAt[i] - shownAt[i - 1]);
        if (!gaps.empty())
            shortest = *std::min_element(gaps.begin(), gaps.end());
        const double frames = double(shownAt.size());
        printResult(name, mode,
                    {{QStringLiteral("fps"), frames / wall},
                     {QStringLiteral("cpu_ms_per_frame"), frames > 0 ? 1000 * cpu / frames : 0},
                     {QStringLiteral("cpu_percent"), 100 * cpu / wall},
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
    theApp.runPanel = [&] {
        const std::unique_ptr<CQuorbelDlg> opened = openPanel(theApp);
        CQuorbelDlg& panel = *opened;
        panel.show();
        if (!QTest::qWaitForWindowExposed(&panel)) {
            status = 1;
            return 1;
        }
        oglInterface& preview = *panel.preview;
        Subject subject{&panel, panel.lensEdit, pointerTargetOf(preview), preview.mapToGlobal(QPoint(0, 0)),
                        [&preview](std::function<void()> f) { QObject::connect(&preview, &oglInterface::frameSwapped, f); }};
        status = measure(QStringLiteral("panel"), mode, subject, options);
        return 1;
    };
    theApp.startUp();
    setActiveSdk(nullptr);
    return status;
}

// Seconds the threads of process `pid` have run, from the kernel's scheduler statistics.
double threadsCpuSeconds(qint64 pid)
{
    double sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            sum += QString::fromLatin1(stat.readAll()).section(u' ', 0, 0).toDouble() / 1e9;
    }
    return sum;
}

struct Figure {
    QString label;
    QString key;
    int decimals;
};

int compare(const QString& program, int rounds, double idleSeconds, const QStringList& only,
            const QStringList& passOn)
{
    struct Mode {
        QString name;
        QStringList subjects;
        std::vector<Figure> figures;
    };
    const std::vector<Mode> modes{
        {QStringLiteral("typing"), {QStringLiteral("panel"), QStringLiteral("glwidget"), QStringLiteral("plain")},
         {{QStringLiteral("% of a core"), QStringLiteral("cpu_percent"), 3},
          {QStringLiteral("measured inside"), QStringLiteral("cpu_percent_inside"), 3}}},
        {QStringLiteral("untouched"), {QStringLiteral("panel"), QStringLiteral("glwidget"), QStringLiteral("plain")},
         {{QStringLiteral("% of a core"), QStringLiteral("cpu_percent"), 3},
          {QStringLiteral("measured inside"), QStringLiteral("cpu_percent_inside"), 3}}},
        {QStringLiteral("drag"), {QStringLiteral("panel"), QStringLiteral("glwidget")},
         {{QStringLiteral("frames a second"), QStringLiteral("fps"), 1},
          {QStringLiteral("CPU ms a frame"), QStringLiteral("cpu_ms_per_frame"), 2},
          {QStringLiteral("% of a core"), QStringLiteral("cpu_percent"), 1},
          {QStringLiteral("shortest gap ms"), QStringLiteral("shortest_gap_ms"), 2},
          {QStringLiteral("refresh Hz"), QStringLiteral("refresh_hz"), 1}}},
        {QStringLiteral("latency"), {QStringLiteral("panel"), QStringLiteral("glwidget")},
         {{QStringLiteral("median ms"), QStringLiteral("median_ms"), 2},
          {QStringLiteral("95% ms"), QStringLiteral("p95_ms"), 2},
          {QStringLiteral("max ms"), QStringLiteral("max_ms"), 2},
          {QStringLiteral("missed"), QStringLiteral("missed"), 0}}},
    };
    for (const Mode& mode : modes) {
        if (!only.isEmpty() && !only.contains(mode.name))
            continue;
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
                if (mode.name == QLatin1String("typing") || mode.name == QLatin1String("untouched")) {
                    while (!output.contains("IDLE\n") && run.waitForReadyRead(30000))
                        output += run.readAllStandardOutput();
                    // A little inside the window the process measures itself, so its own start
                    // and end of the measurement are not counted.
                    QThread::msleep(250);
                    const double cpu0 = threadsCpuSeconds(run.processId());
                    QElapsedTimer wall;
                    wall.start();
                    QThread::msleep(qMax(qint64(100), qint64(idleSeconds * 1000) - 500));
                    const double cpu = threadsCpuSeconds(run.processId()) - cpu0;
                    values[subject][QStringLiteral("cpu_percent")].push_back(100 * cpu / (wall.nsecsElapsed() / 1e9));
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
            for (const Figure& figure : mode.figures) {
                const std::vector<double>& v = values[subject][figure.key];
                if (v.empty()) {
                    std::printf("  %s: no result", qPrintable(figure.label));
                    continue;
                }
                std::printf("  %s %.*f [%.*f - %.*f]", qPrintable(figure.label), figure.decimals, quantile(v, 0.5),
                            figure.decimals, *std::min_element(v.begin(), v.end()), figure.decimals,
                            *std::max_element(v.begin(), v.end()));
            }
            std::printf("\n");
        }
        std::fflush(stdout);
    }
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
    for (const auto& [flag, apply] : std::vector<std::pair<QString, std::function<void(const QString&)>>>{
             {QStringLiteral("--idle-seconds"), [&](const QString& v) { options.idleSeconds = v.toDouble(); }},
             {QStringLiteral("--samples"), [&](const QString& v) { options.samples = v.toInt(); }},
             {QStringLiteral("--moves"), [&](const QString& v) { options.moves = v.toInt(); }},
             {QStringLiteral("--only"), [&](const QString& v) { only = v.split(u','); }}}) {
        const qsizetype at = arguments.indexOf(flag);
        if (at >= 0 && at + 1 < arguments.size()) {
            apply(arguments[at + 1]);
            if (flag != QLatin1String("--only"))
                passOn << flag << arguments[at + 1];
            arguments.remove(at, 2);
        }
    }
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
