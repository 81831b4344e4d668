#pragma once

// A pool of output workers that turns positions 0..count-1 into texts in
// parallel while the calling thread alone writes them.
//
// Each worker first builds its own producer (for cindral, a copy of the code
// generator) and then produces the positions it takes from a shared queue.
// At most 2 x workers positions are in flight at once: dispatched positions
// whose text the calling thread has not yet written. The first exception of a
// worker stops the pool and is thrown on the calling thread after every
// worker has been joined; an exception of the calling thread (a failed write)
// also stops and joins the workers before it leaves.

#include <cstddef>
#include <functional>
#include <string>
#include <thread>

namespace cindral {

enum class OutputOrder {
    // write is called strictly for positions 0, 1, 2, ...
    InOrder,
    // write is called for each position as soon as its text arrives.
    AsCompleted,
};

// Produces the text of one position.
using OutputProducer = std::function<std::string(size_t)>;
// Called once inside each worker thread, before it takes any position.
using OutputProducerFactory = std::function<OutputProducer()>;
// Writes one finished text; runs on the calling thread only.
using OutputWriter = std::function<void(size_t, std::string&&)>;

// Starts the thread of one worker. Replaceable so that tests can make thread
// creation fail; the default starts a std::thread.
using OutputThreadStarter = std::function<std::thread(std::function<void()>)>;

// Runs the pool with `workers` threads (at least 1; exactly that many are
// started even when count is smaller).
void runOutputPool(size_t count, size_t workers, OutputOrder order,
                   const OutputProducerFactory& makeProducer, const OutputWriter& write,
                   const OutputThreadStarter& startThread = {});

}  // namespace cindral
