#pragma once
// Makes the panorama of a ring with Hugin's tools, on a thread of its own: the ring's layout
// planned as steps (PanoramaPlan), the plan run in child processes (StepRunner) inside a working
// folder next to the pictures. The results, <name>_hdr.exr and <name>.jpg, appear next to the
// pictures only when whole; the project <name>.pto stays in every case but a refusal. What it has
// to say reaches the window by queued signals.

#include "stitch/HuginProject.h"
#include "shoot/ShootTypes.h"

#include <QImage>
#include <QObject>
#include <QString>

#include <atomic>
#include <thread>

namespace quorbel::stitch {

struct PanoramaResult {
    enum class Outcome { Made, Failed, Cancelled, Refused };
    Outcome outcome = Outcome::Failed;
    QString hdrPath;
    QString jpegPath;
    QString projectPath;      // kept in every case but a refusal
    qint64 milliseconds = 0;
    QImage thumbnail;         // of the JPEG, at most kThumbnailWidth wide
    double emptySphereShare = -1;  // a whole sphere's panorama: the share of the sphere left empty; -1 unmeasured
};

class PanoramaMaker : public QObject {
    Q_OBJECT
public:
    explicit PanoramaMaker(QObject* parent = nullptr);
    // Cancels a panorama being made and waits for its thread.
    ~PanoramaMaker() override;

    // Tests stand tools of their own in for Hugin's; empty: the ones on the PATH.
    QString toolDir;
    // Children run at once where a step has independent parts: a view's matching, a stack's
    // remapping, a row's blend (as many rows as fit in half the memory; see rowBlendsAtOnce). On
    // 15 cores the 18 mm sphere at 0.3 of the Large size took 74 s four at a time, 85 s two at a
    // time (the ring 20 s either way).
    int parallel = 4;

    // Starts making the panorama of `panorama` from the pictures in `folder`; false when one is
    // being made.
    bool start(const shoot::Panorama& panorama, const QString& folder);
    // Ends every child process at once; what was half-written is removed. Any thread.
    void cancel() { cancel_.store(true); }
    bool isRunning() const { return running_.load(); }
    void wait();

    static constexpr int kThumbnailWidth = 512;
    // The tools the steps run.
    static const QStringList& tools();

signals:
    void logLine(const QString& line);
    // The step and how far the whole has come, 0..100.
    void progress(const QString& step, int percent);
    void finished(const quorbel::stitch::PanoramaResult& result);

private:
    void run(shoot::Panorama panorama, QString folder);
    // Measures and says how much of a whole sphere the panorama made leaves empty.
    void sayEmptyShare(const shoot::ProjectLayout& layout, PanoramaResult& result);

    std::atomic<bool> cancel_{false};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace quorbel::stitch

Q_DECLARE_METATYPE(quorbel::stitch::PanoramaResult)
