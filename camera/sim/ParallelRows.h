#pragma once
// Runs `rows(first, last)` over 0..height in blocks on two threads (the caller's and one more),
// so a picture uses both cores. Stops taking blocks once `cancel` is raised. Falls back to the
// caller's thread alone when no thread can be started.

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

namespace quorbel::sim {

template <typename Rows>
void forRowsOnTwoThreads(int height, const std::atomic<bool>& cancel, const Rows& rows)
{
    constexpr int kBlock = 16;  // small enough that both threads end together
    std::atomic<int> next{0};
    auto work = [&] {
        for (;;) {
            const int first = next.fetch_add(kBlock, std::memory_order_relaxed);
            if (first >= height || cancel.load(std::memory_order_relaxed))
                return;
            rows(first, std::min(height, first + kBlock));
        }
    };
    std::thread helper;
    try {
        helper = std::thread(work);
    } catch (const std::system_error&) {
    }
    work();
    if (helper.joinable())
        helper.join();
}

}  // namespace quorbel::sim
