/*
 * Carries a quit signal out of its handler, where very little may be called, in two ways: a byte
 * through a socket pair wakes the Qt event loop, and an atomic flag waits for code that polls
 * takeQuitSignal. The notifier empties the socket and clears the flag before it runs onQuit.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <atomic>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorbel {

namespace {

int signalPipe[2] = {-1, -1};
std::atomic<bool> signalled{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void onSignal(int)
{
    // write may change errno under the code the signal interrupted, so it is put back.
    const int saved = errno;
    signalled.store(true);
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &byte, 1);  // non-blocking: never stalls
    errno = saved;
}

}  // namespace

bool takeQuitSignal() { return signalled.exchange(false); }

void endOnQuitSignals(QObject* owner, std::function<void()> onQuit)
{
    std::signal(SIGPIPE, SIG_IGN);
    // The pair must exist before the handlers are installed, since onSignal writes to it.
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
            return;
    }
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [onQuit = std::move(onQuit)] {
        char bytes[16];
        while (::read(signalPipe[0], bytes, sizeof bytes) > 0) {
        }
        signalled.store(false);
        onQuit();
    });
    struct sigaction action {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int s : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(s, &action, nullptr);
}

}  // namespace quorbel
