#include "model/timer.h"

#include <atomic>

#include "model/log.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "platform/thread.h"

namespace ruvo {

// Shared by the thread and its owner, so that a schedule stopped from its own
// handler can be let go while the handler is still returning.
struct TTimerThread::State {
    std::atomic<bool> stop{false};
    platform::Event wake{false, false};
};

namespace {

int64_t Now() { return platform::CurrentClock().MonotonicMillis(); }

}  // namespace

TTimerThread::TTimerThread(int32_t interval, TTimerHandler handler)
    : state_(std::make_shared<State>()),
      thread_([state = state_, next = Now() + interval, interval, handler = std::move(handler)] {
          Execute(state, next, interval, handler);
      }) {}

TTimerThread::~TTimerThread() {
    RequestStop();
    if (!thread_.joinable()) return;
    if (IsCurrentThread()) {
        // Freed by its own handler: the thread ends on its own when the handler returns.
        thread_.detach();
    } else {
        thread_.join();
    }
}

void TTimerThread::Wake() { state_->wake.Set(); }

void TTimerThread::RequestStop() {
    state_->stop = true;
    state_->wake.Set();
}

bool TTimerThread::IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

void TTimerThread::Execute(const std::shared_ptr<State>& state, int64_t next, int32_t interval,
                           const TTimerHandler& handler) {
    platform::SetCurrentThreadName("RUVO timer");
    // The schedule: each call is due Interval after the one before, however late it
    // ran, so calls that are overdue run back to back until the schedule is caught up.
    while (!state->stop) {
        const int64_t wait = next - Now();
        if (wait > 0) {
            state->wake.WaitFor(static_cast<uint32_t>(wait));  // at most one interval
            continue;
        }
        if (handler) {
            try {
                handler();
            } catch (...) {
                ReportThreadException("TTimerThread", std::current_exception());
            }
        }
        next += interval;
    }
}

TRUVOTimer::TRUVOTimer() = default;

TRUVOTimer::~TRUVOTimer() {
    std::lock_guard guard(lock_);
    enabled_ = false;
    FreeThread();
    retired_.reset();
}

bool TRUVOTimer::Enabled() const {
    std::lock_guard guard(lock_);
    return enabled_;
}

void TRUVOTimer::SetEnabled(bool value) {
    std::lock_guard guard(lock_);
    if (value == enabled_) return;
    enabled_ = value;
    UpdateTimer();
}

int32_t TRUVOTimer::Interval() const {
    std::lock_guard guard(lock_);
    return interval_;
}

void TRUVOTimer::SetInterval(int32_t milliseconds) {
    std::lock_guard guard(lock_);
    if (milliseconds == interval_) return;
    interval_ = milliseconds;
    UpdateTimer();
}

void TRUVOTimer::SetOnTimer(TTimerHandler handler) {
    std::lock_guard guard(lock_);
    onTimer_ = std::move(handler);
}

bool TRUVOTimer::Running() const {
    std::lock_guard guard(lock_);
    return thread_ != nullptr;
}

void TRUVOTimer::Wake() {
    std::lock_guard guard(lock_);
    if (thread_) thread_->Wake();
}

// Called with lock_ held. The timer thread takes lock_ only when its own handler
// changes the timer, and then it is not waited for here (see FreeThread).
void TRUVOTimer::UpdateTimer() {
    FreeThread();
    // A negative interval would make every call overdue at once: it runs no schedule.
    if (enabled_ && interval_ > 0) thread_ = std::make_unique<TTimerThread>(interval_, onTimer_);
}

void TRUVOTimer::FreeThread() {
    if (retired_ && !retired_->IsCurrentThread()) retired_.reset();
    if (thread_ && thread_->IsCurrentThread()) {
        thread_->RequestStop();
        retired_ = std::move(thread_);
        return;
    }
    thread_.reset();
}

}  // namespace ruvo
