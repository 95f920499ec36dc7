/*
 * Turns fault rules written as text into FaultRule values and decides, call by call, whether a
 * simulated operation fails. parseFaultRule admits only operations that sdkOperationNames lists;
 * FaultPlan::fails then holds its own count per operation against the rules, under a mutex because
 * the counts are shared between callers.
 */
#include "camera/sim/FaultPlan.h"

#include <algorithm>
#include <charconv>

namespace quorbel {

const std::vector<std::string>& sdkOperationNames()
{
    static const std::vector<std::string> names{
        "initialize",      "terminate",       "release",         "getCameraList",
        "getChildCount",   "getChildAtIndex", "openSession",     "closeSession",
        "sendCommand",     "setPropertyData", "getPropertySize", "getPropertyData",
        "setObjectEventHandler", "getDirectoryItemInfo", "createFileStream", "download",
        "downloadComplete",
    };
    return names;
}

std::optional<FaultRule> parseFaultRule(std::string_view text)
{
    FaultRule rule;
    const auto colon = text.find(':');
    rule.operation = std::string(text.substr(0, colon));
    const auto& names = sdkOperationNames();
    if (std::find(names.begin(), names.end(), rule.operation) == names.end())
        return std::nullopt;
    if (colon == std::string_view::npos)
        return rule;
    std::string_view number = text.substr(colon + 1);
    if (!number.empty() && number.back() == '+') {
        rule.onwards = true;
        number.remove_suffix(1);
    }
    if (number.empty() || number.front() == '+' || number.front() == '-')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), rule.call);
    // Zero is refused because a stored call of 0 already means every call.
    if (ec != std::errc() || end != number.data() + number.size() || rule.call == 0)
        return std::nullopt;
    return rule;
}

bool FaultPlan::fails(const std::string& operation)
{
    std::lock_guard lock(mutex_);
    // Counted before the rules are looked at, and for operations without a rule too, so the first
    // call is number 1 and "download:3+" fails at 3, 4 and so on.
    const std::uint32_t n = ++calls_[operation];
    for (const auto& rule : rules_) {
        if (rule.operation != operation)
            continue;
        if (rule.call == 0 || n == rule.call || (rule.onwards && n >= rule.call))
            return true;
    }
    return false;
}

}  // namespace quorbel
