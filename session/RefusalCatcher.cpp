#include "session/RefusalCatcher.h"

#include "camera/CameraNotices.h"

#include <mutex>

namespace quorbel::panel {

struct RefusalCatcher::Shared {
    std::mutex mutex;
    bool inCall = false;
    CallResult current;
    RefusalCatcher* owner = nullptr;  // null once the catcher is being destroyed
};

RefusalCatcher::RefusalCatcher(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    // Direct: the back-end says it on its own thread before the call returns, so the words are
    // with the call when its result is read. The handlers hold the shared state, not the
    // catcher, so a notice racing with the catcher's destruction finds it gone, never freed.
    const std::shared_ptr<Shared> shared = shared_;
    connect(&CameraNotices::instance(), &CameraNotices::refused, this, [shared](const QString& text) {
        std::lock_guard lock(shared->mutex);
        if (shared->inCall)
            shared->current.detail += (shared->current.detail.isEmpty() ? QString() : QStringLiteral(" ")) + text;
        else if (shared->owner != nullptr)
            emit shared->owner->unclaimed(text);
    }, Qt::DirectConnection);
    connect(&CameraNotices::instance(), &CameraNotices::cameraLost, this, [shared](const QString& reason) {
        std::lock_guard lock(shared->mutex);
        if (shared->inCall)
            shared->current.lostReason = reason;
    }, Qt::DirectConnection);
}

RefusalCatcher::~RefusalCatcher()
{
    std::lock_guard lock(shared_->mutex);
    shared_->owner = nullptr;
}

CallResult RefusalCatcher::run(const std::function<SdkError()>& call)
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->inCall = true;
        shared_->current = {};
    }
    const SdkError result = call();
    std::lock_guard lock(shared_->mutex);
    shared_->inCall = false;
    CallResult out = std::exchange(shared_->current, {});
    out.result = result;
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

}  // namespace quorbel::panel
