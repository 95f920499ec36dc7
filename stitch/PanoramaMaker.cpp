/*
 * Takes a panorama from its layout to its saved files on a worker thread, one at a time. start
 * claims running_ and launches run, which writes the project, carries out the planned steps in a
 * temporary folder and then moves both results next to the pictures. Each way out of run passes
 * through finish, which settles the state before anyone is told. cancel only raises a flag that
 * run hands to the StepRunner, so the thread still has to be joined before it is replaced or
 * destroyed.
 */
#include "stitch/PanoramaMaker.h"

#include "base/WholeFile.h"

#include "stitch/ChildSteps.h"
#include "stitch/PanoramaPlan.h"
#include "stitch/SphereCoverage.h"
#include "stitch/StepRunner.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace quorbel::stitch {

namespace {

// Rounds to the nearest second before choosing the form: 59,499 ms gives "59 s", 59,500 ms gives
// "1 min 00 s".
QString duration(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s < 60)
        return QStringLiteral("%1 s").arg(s);
    return QStringLiteral("%1 min %2 s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A result the tools wrote reaches the disk before it takes its name, which never replaces a file.
QString placeWhole(const QString& from, const QString& to)
{
    const std::string source = QFile::encodeName(from).toStdString();
    // The order matters: contents first, then the name, then the folder's entry, so a crash cannot
    // leave the final name on half-written data. The first error skips the rest.
    int error = base::flushFile(source);
    if (error == 0)
        error = base::placeNew(source, QFile::encodeName(to).toStdString());
    if (error == 0)
        error = base::flushFolder(QFile::encodeName(QFileInfo(to).absolutePath()).toStdString());
    return error == 0 ? QString() : base::errorWords(error);
}

}  // namespace

// A measurement that fails is only logged: the share stays at -1 and the panorama still counts as
// made.
void PanoramaMaker::sayEmptyShare(const shoot::ProjectLayout& layout, PanoramaResult& result)
{
    QString error;
    double share = 0;
    if (!emptyShareOfSphere(result.hdrPath, share, error)) {
        emit logLine(QStringLiteral("How much of the sphere %1 holds cannot be measured: %2")
                         .arg(QFileInfo(result.hdrPath).fileName(), error));
        return;
    }
    result.emptySphereShare = share;
    QStringList missing;
    // Positions are stored from 0 and told from 1.
    for (int position : layout.missingPositions)
        missing << QString::number(position + 1);
    if (const QString line = emptySphereLine(share, missing.join(QStringLiteral(", "))); !line.isEmpty())
        emit logLine(line);
}

const QStringList& PanoramaMaker::tools()
{
    // Has to cover each command planPanorama can issue: run checks this list up front, and a tool
    // left out would be missed only when its step comes. autooptimiser is required even though its
    // step may be passed over.
    static const QStringList names{QStringLiteral("cpfind"),     QStringLiteral("cpclean"),
                                   QStringLiteral("autooptimiser"), QStringLiteral("pano_modify"),
                                   QStringLiteral("nona"),          QStringLiteral("enblend")};
    return names;
}

PanoramaMaker::PanoramaMaker(QObject* parent) : QObject(parent)
{
    // Queued connections need the type registered to carry the result from the worker to the
    // receiver's thread.
    qRegisterMetaType<PanoramaResult>();
}

PanoramaMaker::~PanoramaMaker()
{
    // Cancelled first, or the wait would last as long as the panorama. Destroying a std::thread
    // that is still joinable ends the program.
    cancel();
    wait();
}

bool PanoramaMaker::start(const shoot::Panorama& panorama, const QString& folder)
{
    // The exchange tests and claims in one step, so two callers cannot both start.
    if (running_.exchange(true))
        return false;
    // A worker that has ended stays joinable, and assigning over it would end the program. It may
    // also still be emitting finished, as running_ is cleared before that.
    if (thread_.joinable())
        thread_.join();
    // Cleared after the join and before the new thread, so an earlier cancel does not stop this
    // panorama.
    cancel_.store(false);
    thread_ = std::thread([this, panorama, folder] { run(panorama, folder); });
    return true;
}

// Not to be called on the worker itself, which would be joining its own thread.
void PanoramaMaker::wait()
{
    if (thread_.joinable())
        thread_.join();
}


void PanoramaMaker::run(shoot::Panorama panorama, QString folderPath)
{
    QElapsedTimer clock;
    clock.start();
    PanoramaResult result;
    // The working folder goes before the end is said: whoever hears it finds only what stays.
    QTemporaryDir* workFolder = nullptr;
    // To be called once, right before returning. running_ is cleared before the signal, so whoever
    // hears it can start the next panorama. workFolder stays null until the folder exists, so the
    // early exits have nothing to remove.
    const auto finish = [&](PanoramaResult::Outcome outcome) {
        if (workFolder)
            workFolder->remove();
        result.outcome = outcome;
        result.milliseconds = clock.elapsed();
        running_.store(false);
        emit finished(result);
    };
    const QDir folder(folderPath);

    shoot::LayoutResult planned = shoot::layoutPanorama(panorama, folder);
    if (!planned.layout) {
        emit logLine(QStringLiteral("Panorama refused: %1").arg(planned.error));
        finish(PanoramaResult::Outcome::Refused);
        return;
    }
    const shoot::ProjectLayout& layout = *planned.layout;
    for (const QString& note : layout.notes)
        emit logLine(note);
    if (const QString notShot = notShotLine(layout); !notShot.isEmpty())
        emit logLine(notShot);

    // Looked for before the project is written, so a missing tool ends the run with no file made.
    const ToolFinder finder(toolDir);
    const QString missing = finder.missingLine(tools());
    if (!missing.isEmpty()) {
        emit logLine(missing);
        finish(PanoramaResult::Outcome::Failed);
        return;
    }

    // A name none of the three files has yet: the project, the HDR image and the JPEG.
    QString name = layout.name;
    // One name taken moves all three: if only A-B.jpg exists, the files become A-B-2.pto,
    // A-B-2_hdr.exr and A-B-2.jpg.
    for (int n = 2; QFileInfo::exists(folder.filePath(name + QStringLiteral(".pto")))
                    || QFileInfo::exists(folder.filePath(name + QStringLiteral("_hdr.exr")))
                    || QFileInfo::exists(folder.filePath(name + QStringLiteral(".jpg")));
         ++n)
        name = QStringLiteral("%1-%2").arg(layout.name).arg(n);
    result.projectPath = folder.filePath(name + QStringLiteral(".pto"));
    const QString hdrName = name + QStringLiteral("_hdr.exr");
    const QString jpegName = name + QStringLiteral(".jpg");

    // Written before any tool runs, so it is there to go on from after a failure or a cancel.
    const QString written = shoot::writeWholeFile(result.projectPath, shoot::keptProjectText(layout));
    if (!written.isEmpty()) {
        emit logLine(QStringLiteral("Panorama not made: the project %1").arg(written));
        // Cleared so the result does not name a project that was not written.
        result.projectPath.clear();
        finish(PanoramaResult::Outcome::Failed);
        return;
    }
    emit logLine(QStringLiteral("Making the panorama %1 from %2 positions (%3 pictures); project %4.pto")
                     .arg(name).arg(layout.stacks.size()).arg(layout.images.size()).arg(name));

    // Inside the working folder, so the results are renamed into place on the same disk.
    QTemporaryDir work(folder.filePath(QStringLiteral(".quorbel-panorama-XXXXXX")));
    if (!work.isValid()) {
        emit logLine(QStringLiteral("Panorama not made: no working folder can be made in %1: %2")
                         .arg(folder.absolutePath(), work.errorString()));
        finish(PanoramaResult::Outcome::Failed);
        return;
    }
    const QDir tmp(work.path());
    workFolder = &work;

    const PanoramaPlan plan = planPanorama(layout, name);
    StepRunner runner(work.path(), finder, cancel_, parallel);
    runner.progress = [this](const QString& step, int percent) { emit progress(step, percent); };
    runner.log = [this](const QString& line) { emit logLine(line); };
    const PlanEnd end = runner.run(plan.steps);
    if (end.outcome == PlanEnd::Outcome::Cancelled) {
        emit logLine(QStringLiteral("Panorama cancelled: nothing was written but the project %1")
                         .arg(QFileInfo(result.projectPath).fileName()));
        finish(PanoramaResult::Outcome::Cancelled);
        return;
    }
    // A failed step is said with its tool's own last words; the project stays for Hugin.
    if (end.outcome == PlanEnd::Outcome::Failed) {
        QString line = QStringLiteral("Panorama failed while %1: %2 %3").arg(end.step.toLower(), end.failure.tool, end.failure.status);
        if (!end.failure.lastLines.isEmpty())
            line += QStringLiteral(": ") + end.failure.lastLines.join(QStringLiteral(" / "));
        emit logLine(line);
        emit logLine(QStringLiteral("The project %1 is kept: open it in Hugin to go on by hand")
                         .arg(QFileInfo(result.projectPath).fileName()));
        finish(PanoramaResult::Outcome::Failed);
        return;
    }

    // planPanorama always ends with the JPEG step, so there is a last step to name here.
    emit progress(plan.steps.back().said(), 99);
    QImageReader reader(tmp.filePath(jpegName));
    const QSize jpegSize(reader.size());
    // Set before reading, so a JPEG of 8000 by 4000 comes out as 512 by 256; the floor of 1 keeps
    // a very flat one from having no height. A JPEG that cannot be read leaves the thumbnail null
    // and does not fail the run.
    if (jpegSize.isValid() && jpegSize.width() > 0)
        reader.setScaledSize(QSize(kThumbnailWidth, std::max(1, jpegSize.height() * kThumbnailWidth / jpegSize.width())));
    result.thumbnail = reader.read();

    // Both paths are set before anything is moved and stay set if saving fails, so listeners have
    // to go by the outcome.
    result.hdrPath = folder.filePath(hdrName);
    result.jpegPath = folder.filePath(jpegName);
    for (const auto& [from, to] : {std::pair{tmp.filePath(hdrName), result.hdrPath}, std::pair{tmp.filePath(jpegName), result.jpegPath}}) {
        const QString why = placeWhole(from, to);
        if (!why.isEmpty()) {
            emit logLine(QStringLiteral("Panorama made but %1 cannot be saved: %2").arg(QFileInfo(to).fileName(), why));
            // The HDR image is placed first, so when the JPEG cannot follow it is taken away
            // again: the two appear together or not at all.
            if (to == result.jpegPath)
                QFile::remove(result.hdrPath);
            finish(PanoramaResult::Outcome::Failed);
            return;
        }
    }
    emit logLine(QStringLiteral("Panorama made in %1: %2 and %3").arg(duration(clock.elapsed()), hdrName, jpegName));
    // Comes after the move because it reads the file at result.hdrPath, and before finish because
    // it fills in the result.
    if (layout.wholeSphere)
        sayEmptyShare(layout, result);
    emit progress(QStringLiteral("Done"), 100);
    finish(PanoramaResult::Outcome::Made);
}

}  // namespace quorbel::stitch
