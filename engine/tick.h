// The central object's one-second tick: the links' state machines, the queued
// subscription requests, price ageing, the memory warning and the bandwidth report.
#pragma once

namespace ruvo {

class TClassAPI;

// On the timer thread; every failure inside ends the tick and goes to the error log.
void OnTimer(TClassAPI& api);
// Makes the central object's timer run OnTimer.
void InstallTick(TClassAPI& api);

}  // namespace ruvo
