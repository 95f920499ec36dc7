#pragma once
// What a camera back-end says while one of the panel's calls runs belongs to that call: a
// refusal's own words go into the call's log line instead of a second line, and a camera that
// went away during the call is said once, in place of the call's failure.

#include "camera/CameraSdk.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace quorbel::panel {

struct CallResult {
    SdkError result = 0;
    QString detail;      // the back-end's words about the refusal, if it gave any
    QString lostReason;  // set when the camera went away during the call
};

class RefusalCatcher : public QObject {
    Q_OBJECT
public:
    explicit RefusalCatcher(QObject* parent = nullptr);
    ~RefusalCatcher() override;

    // Runs `call` on the calling thread and gathers what the back-end says meanwhile. Calls are
    // made one at a time: the caller serialises them.
    CallResult run(const std::function<SdkError()>& call);

signals:
    // A refusal said while no call of ours ran; emitted on the back-end's thread.
    void unclaimed(const QString& text);

private:
    // What the back-end's thread touches: it outlives the catcher for as long as a notice that
    // began before the catcher went is still being handled.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// The reason part of a back-end's refusal text: "ISO speed 1600: the camera offers only 100."
// gives "the camera offers only 100." for the setting "ISO Speed"; a text that does not name the
// setting first is the reason as a whole.
QString refusalReason(const QString& setting, const QString& detail);

}  // namespace quorbel::panel
