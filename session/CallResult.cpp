#include "session/CallResult.h"

namespace quorbel::session {

CallResult runCall(const std::function<SdkError()>& call)
{
    takeCallWords();  // words left from a call that was not asked about are not this call's
    CallResult out;
    out.result = call();
    QString words = takeCallWords();
    // A camera that went away says so as the call's words.
    if (out.result == err::CameraDisconnected)
        out.lostReason = std::move(words);
    else
        out.detail = std::move(words);
    return out;
}

QString refusalReason(const QString& setting, const QString& detail)
{
    QString reason = detail.trimmed();
    const int colon = reason.indexOf(QStringLiteral(": "));
    if (colon > 0 && reason.startsWith(setting + QLatin1Char(' '), Qt::CaseInsensitive))
        reason = reason.mid(colon + 2).trimmed();
    // The reason follows a colon: it starts in lower case unless it starts with a name.
    if (reason.size() > 1 && reason[0].isUpper() && reason[1].isLower())
        reason[0] = reason[0].toLower();
    return reason;
}

}  // namespace quorbel::session
