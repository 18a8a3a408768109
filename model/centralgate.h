// The gate between the central object's destruction and the library's threads that
// read it on their own account: the socket handlers and everything they call (the
// receive path, the re-logon, the sends they make). A connection's handler keeps its
// connection alive with a share of its own, so freeing the links does not wait for
// it; this gate does.
//
// Such a thread reads API() only inside a TCentralObjectUse. DestroyCentralObject
// clears GlobalAPI first and then waits in WaitForCentralObjectUsers until every use
// on another thread has ended, so that each use either ends before the object goes
// or begins after GlobalAPI is cleared and finds no object.
//
// A use on the destroying thread itself (a handler that ends the central object) is
// not waited for, so that it cannot deadlock; it must not touch the object after
// that. A use must never wait for a thread that may be destroying the central
// object, nor take LogOffLock, which that thread holds while it waits.
#pragma once

namespace ruvo {

class TCentralObjectUse {
public:
    TCentralObjectUse() noexcept;
    ~TCentralObjectUse();
    TCentralObjectUse(const TCentralObjectUse&) = delete;
    TCentralObjectUse& operator=(const TCentralObjectUse&) = delete;
};

// Returns once no thread but the calling one is inside a TCentralObjectUse.
void WaitForCentralObjectUsers();

}  // namespace ruvo
