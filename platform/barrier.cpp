#include "platform/barrier.h"

#include <atomic>

#if defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ruvo::platform {

bool EnableProcessBarrier() {
#if defined(__linux__) && defined(__NR_membarrier)
    const long commands = ::syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0, 0);
    if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return false;
    return ::syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0;
#else
    return false;
#endif
}

// The system call orders this thread's own accesses as well; the compiler is kept
// from moving any across it.
void ProcessBarrier() {
#if defined(__linux__) && defined(__NR_membarrier)
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0);
    std::atomic_signal_fence(std::memory_order_seq_cst);
#endif
}

}  // namespace ruvo::platform
