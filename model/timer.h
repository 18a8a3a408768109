// The interval timer of the central object: its own thread calls the handler every
// Interval milliseconds on a schedule that never drifts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ruvo {

using TTimerHandler = std::function<void()>;

// One run of the schedule. Destroying it stops the thread and waits until it has
// ended, so no call of the handler runs after the destructor has returned.
class TTimerThread {
public:
    // Starts at once; the first call is due one interval after now.
    TTimerThread(int32_t interval, TTimerHandler handler);
    ~TTimerThread();
    TTimerThread(const TTimerThread&) = delete;
    TTimerThread& operator=(const TTimerThread&) = delete;

    // Makes the thread read the clock again now instead of at the end of its wait.
    void Wake();
    // Ends the schedule after the call that is running, without waiting for it.
    void RequestStop();
    bool IsCurrentThread() const;

private:
    struct State;
    static void Execute(const std::shared_ptr<State>& state, int64_t next, int32_t interval,
                        const TTimerHandler& handler);
    std::shared_ptr<State> state_;
    std::thread thread_;
};

class TRUVOTimer {
public:
    TRUVOTimer();  // interval 1000 ms, disabled, no thread
    ~TRUVOTimer();
    TRUVOTimer(const TRUVOTimer&) = delete;
    TRUVOTimer& operator=(const TRUVOTimer&) = delete;

    bool Enabled() const;
    // A change restarts the schedule from now, after the call that is running; it
    // returns when the old thread has ended. Called from the handler itself, it
    // cannot wait for its own thread: that thread ends when the handler returns and
    // is joined by the next change or the destructor. (The handler and another thread
    // must then not change the timer at the same time.)
    void SetEnabled(bool value);
    int32_t Interval() const;
    void SetInterval(int32_t milliseconds);
    // Takes effect with the next start of the schedule.
    void SetOnTimer(TTimerHandler handler);
    bool Running() const;
    // See TTimerThread::Wake; for clocks that a test moves by hand.
    void Wake();

private:
    void UpdateTimer();
    void FreeThread();

    mutable std::mutex lock_;  // the fields below
    bool enabled_ = false;
    int32_t interval_ = 1000;
    TTimerHandler onTimer_;
    std::unique_ptr<TTimerThread> thread_;
    std::unique_ptr<TTimerThread> retired_;  // stopped from its own handler, not yet joined
};

}  // namespace ruvo
