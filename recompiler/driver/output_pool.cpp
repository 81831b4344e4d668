/*
 * Produces a given count of output texts on worker threads and hands them to a writer on the
 * calling thread. The calling thread dispatches positions into the work queue, and each worker
 * calls its own producer and pushes the result back. The calling thread then gathers results into
 * pending and writes them, either in position order or as they complete. One mutex guards the
 * queues, counters, stop flag and first error, and two condition variables wake the workers and
 * the calling thread. start must precede run, and any exception, from a worker or from the writer,
 * stops and joins every thread before it propagates.
 */
#include "recompiler/driver/output_pool.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace cindral {

namespace {

struct CompletedText {
    size_t index = 0;
    std::string text;
};

class OutputPool {
public:
    OutputPool(size_t count, size_t workers, OutputOrder order, const OutputProducerFactory& makeProducer,
               const OutputWriter& write)
        : count(count), limit(2 * workers), order(order), makeProducer(makeProducer), write(write) {}

    ~OutputPool() { stopWorkers(); }

    void start(size_t workers, const OutputThreadStarter& startThread) {
        try {
            for (size_t i = 0; i < workers; ++i) {
                if (startThread)
                    threads.push_back(startThread([this] { workerBody(); }));
                else
                    threads.emplace_back([this] { workerBody(); });
            }
        } catch (...) {
            // Threads already started are stopped and joined before the failure propagates.
            stopWorkers();
            throw;
        }
    }

    void run() {
        try {
            drive();
        } catch (...) {
            stopWorkers();
            throw;
        }
        stopWorkers();
        // A worker that failed after the last position was dispatched (for
        // instance while building its producer) still fails the run.
        if (firstError) std::rethrow_exception(firstError);
    }

private:
    void workerBody() {
        // True while this worker holds a dispatched position, so that a failure can give that
        // position back to outstanding.
        bool holding = false;
        try {
            OutputProducer produce = makeProducer();
            for (;;) {
                size_t index = 0;
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    workReady.wait(lock, [this] { return stop || !work.empty(); });
                    // Once stop is set, queued positions are abandoned.
                    if (stop) return;
                    index = work.front();
                    work.pop_front();
                    holding = true;
                }
                // Production runs outside the lock so that workers proceed in parallel.
                std::string text = produce(index);
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    results.push_back(CompletedText{index, std::move(text)});
                    holding = false;
                }
                resultReady.notify_one();
            }
        } catch (...) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                // Only the first failure is kept; stop then makes every worker and the dispatcher
                // quit.
                if (!firstError) firstError = std::current_exception();
                if (holding) --outstanding;
                stop = true;
            }
            resultReady.notify_one();
            workReady.notify_all();
        }
    }

    // Dispatches positions while fewer than `limit` are in flight; the caller
    // holds no lock.
    void schedule() {
        bool pushed = false;
        {
            std::lock_guard<std::mutex> lock(mutex);
            // For example, with 2 workers the limit is 4. If position 0 is slow and positions 1 to
            // 3 sit in pending, outstanding 1 plus 3 pending blocks further dispatch until
            // position 0 arrives.
            while (next < count && outstanding + pending.size() < limit && !stop) {
                work.push_back(next++);
                ++outstanding;
                pushed = true;
            }
        }
        if (pushed) workReady.notify_all();
    }

    // Takes the finished results into `pending`; false when nothing more can
    // arrive. Throws a worker's stored exception.
    bool collect() {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            // Errors are checked before results, so a failure ends the run even when finished
            // texts remain.
            if (firstError) {
                std::exception_ptr error = firstError;
                // The lock is released first because joining needs the workers to take the same
                // mutex to exit.
                lock.unlock();
                stopWorkers();
                std::rethrow_exception(error);
            }
            if (!results.empty()) {
                while (!results.empty()) {
                    CompletedText done = std::move(results.front());
                    results.pop_front();
                    --outstanding;
                    pending.emplace(done.index, std::move(done.text));
                }
                return true;
            }
            // Nothing is in flight and nothing is left to dispatch, so no further result can come.
            if (outstanding == 0 && next >= count) return false;
            resultReady.wait(lock);
        }
    }

    void drive() {
        schedule();
        while (written < count) {
            const bool more = collect();
            if (order == OutputOrder::InOrder) {
                // Writes only the unbroken run starting at written; later texts wait in pending.
                for (auto it = pending.find(written); it != pending.end(); it = pending.find(written)) {
                    std::string text = std::move(it->second);
                    pending.erase(it);
                    write(written, std::move(text));
                    ++written;
                }
            } else {
                while (!pending.empty()) {
                    auto it = pending.begin();
                    const size_t index = it->first;
                    std::string text = std::move(it->second);
                    pending.erase(it);
                    write(index, std::move(text));
                    ++written;
                }
            }
            // Writing shrank pending, which may free room under the limit.
            schedule();
            if (!more && written < count) {
                // Nothing is in flight and nothing is left to dispatch, yet
                // some position was never written.
                if (order == OutputOrder::InOrder)
                    throw std::runtime_error(
                        "Internal error: combined output completion queue is missing index " +
                        std::to_string(written));
                throw std::runtime_error("Internal error: per-function output is missing results");
            }
        }
    }

    void stopWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stop = true;
        }
        workReady.notify_all();
        // The joinable check means a repeated call, such as the destructor's after run, joins
        // nothing twice.
        for (std::thread& thread : threads)
            if (thread.joinable()) thread.join();
    }

    const size_t count;
    const size_t limit;
    const OutputOrder order;
    // Held by reference: the factory and the writer must outlive the pool, as they do inside
    // runOutputPool.
    const OutputProducerFactory& makeProducer;
    const OutputWriter& write;

    std::mutex mutex;
    std::condition_variable workReady;
    std::condition_variable resultReady;
    std::deque<size_t> work;
    std::deque<CompletedText> results;
    size_t next = 0;
    size_t outstanding = 0;
    bool stop = false;
    std::exception_ptr firstError;
    std::vector<std::thread> threads;

    // Main thread only: texts taken from the results, not yet written.
    std::unordered_map<size_t, std::string> pending;
    size_t written = 0;
};

}  // namespace

void runOutputPool(size_t count, size_t workers, OutputOrder order, const OutputProducerFactory& makeProducer,
                   const OutputWriter& write, const OutputThreadStarter& startThread) {
    // Zero workers is treated as one, so at least one thread runs.
    if (workers == 0) workers = 1;
    OutputPool pool(count, workers, order, makeProducer, write);
    pool.start(workers, startThread);
    pool.run();
}

}  // namespace cindral
