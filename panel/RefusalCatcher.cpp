#include "panel/RefusalCatcher.h"

#include "camera/CameraNotices.h"

namespace quorbel::panel {

RefusalCatcher::RefusalCatcher(QObject* parent) : QObject(parent)
{
    // Direct: the back-end says it on its own thread before the call returns, so the words are
    // with the call when its result is read.
    connect(&CameraNotices::instance(), &CameraNotices::refused, this, &RefusalCatcher::onRefused, Qt::DirectConnection);
    connect(&CameraNotices::instance(), &CameraNotices::cameraLost, this, &RefusalCatcher::onLost, Qt::DirectConnection);
}

CallResult RefusalCatcher::run(const std::function<SdkError()>& call)
{
    {
        std::lock_guard lock(mutex_);
        inCall_ = true;
        current_ = {};
    }
    const SdkError result = call();
    std::lock_guard lock(mutex_);
    inCall_ = false;
    CallResult out = std::exchange(current_, {});
    out.result = result;
    return out;
}

void RefusalCatcher::onRefused(const QString& text)
{
    {
        std::lock_guard lock(mutex_);
        if (inCall_) {
            current_.detail += (current_.detail.isEmpty() ? QString() : QStringLiteral(" ")) + text;
            return;
        }
    }
    emit unclaimed(text);
}

void RefusalCatcher::onLost(const QString& reason)
{
    std::lock_guard lock(mutex_);
    if (inCall_)
        current_.lostReason = reason;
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

}  // namespace quorbel::panel
