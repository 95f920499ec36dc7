#pragma once
// Which simulated SDK operations fail, and when: "download" fails always, "download:3" only at
// its third call, "download:3+" from its third call on (as when a camera is unplugged).

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorbel {

// The names of the SDK operations, as the trace and --sim-fail write them.
const std::vector<std::string>& sdkOperationNames();

struct FaultRule {
    std::string operation;
    std::uint32_t call = 0;  // 0: every call
    bool onwards = false;    // with call N: the Nth call and every later one
};

// Parses "OP", "OP:N" or "OP:N+"; nullopt for an unknown operation or a bad number.
std::optional<FaultRule> parseFaultRule(std::string_view text);

class FaultPlan {
public:
    FaultPlan() = default;
    explicit FaultPlan(std::vector<FaultRule> rules) : rules_(std::move(rules)) {}

    // Counts one call of `operation` and tells whether it is to fail. Thread-safe.
    bool fails(const std::string& operation);

private:
    std::vector<FaultRule> rules_;
    std::map<std::string, std::uint32_t> calls_;
    std::mutex mutex_;
};

}  // namespace quorbel
