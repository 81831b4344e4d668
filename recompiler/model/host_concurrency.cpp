/*
 * Returns the host thread count from a replaceable query, kept in a function-local static behind
 * one mutex.
 */
#include "recompiler/model/host_concurrency.h"

#include <mutex>
#include <thread>

namespace cindral {
namespace {

std::mutex queryMutex;
std::function<uint32_t()>& query() {
    static std::function<uint32_t()> current;
    return current;
}

}  // namespace

uint32_t hostHardwareConcurrency() {
    // Copied under the lock and called outside it, so a query that itself calls the setter cannot
    // deadlock.
    std::function<uint32_t()> current;
    {
        std::lock_guard<std::mutex> lock(queryMutex);
        current = query();
    }
    if (current) return current();
    return static_cast<uint32_t>(std::thread::hardware_concurrency());
}

void setHostHardwareConcurrencyQuery(std::function<uint32_t()> replacement) {
    std::lock_guard<std::mutex> lock(queryMutex);
    query() = std::move(replacement);
}

}  // namespace cindral
