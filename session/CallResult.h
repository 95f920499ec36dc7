#pragma once
// What a camera back-end says about one of the panel's calls belongs to that call: a refusal's
// own words go into the call's log line instead of a second line, and a camera that went away
// during the call is said once, in place of the call's failure. The back-end hands its words to
// the thread that made the call (takeCallWords), so nothing said elsewhere meanwhile mixes in.

#include "camera/CameraSdk.h"

#include <QString>

#include <functional>

namespace quorbel::session {

struct CallResult {
    SdkError result = 0;
    QString detail;      // the back-end's words about the refusal, if it gave any
    QString lostReason;  // set when the camera went away during the call
};

// Runs `call` on the calling thread, with the back-end's words about it.
CallResult runCall(const std::function<SdkError()>& call);

// The reason part of a back-end's refusal text: "ISO speed 1600: the camera offers only 100."
// gives "the camera offers only 100." for the setting "ISO Speed"; a text that does not name the
// setting first is the reason as a whole.
QString refusalReason(const QString& setting, const QString& detail);

}  // namespace quorbel::session
