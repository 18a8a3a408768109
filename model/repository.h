// Items that the host took out of their queues (deleted exchanges, commodities and
// contracts). Orders, fills, positions and other threads may still point at them,
// so they are kept here until the central object is destroyed.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

#include "model/stream.h"

namespace ruvo {

class TRetiredItems {
public:
    void Keep(std::shared_ptr<TStreamable> item);
    std::size_t Count() const;
    void Clear();

private:
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<TStreamable>> items_;
};

}  // namespace ruvo
