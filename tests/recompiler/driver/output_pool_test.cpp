// The output worker pool over injected produce and write callables: order,
// bounded memory, exceptions of workers and of the writer, failed thread
// starts, and many seeded runs in which the last positions finish while the
// main thread is writing.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "recompiler/driver/output_pool.h"

namespace cindral {
namespace {

using std::chrono::microseconds;

// Drives runOutputPool with small injected callables: each of count positions is produced by a
// worker and handed once, with its own text, to the writer, in position order for InOrder. Each
// worker builds its producer once from the factory on its own thread, and texts not yet written
// stay bounded by twice the worker count. The first exception of a worker, a factory, the writer
// or a thread start leaves runOutputPool, and the tests check that the pool stopped early. textOf
// gives every position a distinct text; plainProducer runs an optional hook before producing, used
// to inject delays, counts and throws.
std::string textOf(size_t i) { return "text " + std::to_string(i); }

OutputProducerFactory plainProducer(std::function<void(size_t)> before = {}) {
    return [before] {
        return OutputProducer([before](size_t i) {
            if (before) before(i);
            return textOf(i);
        });
    };
}

// Pairs each order with a name for the traces.
struct Form {
    OutputOrder order;
    const char* name;
};
const Form kForms[] = {{OutputOrder::InOrder, "in order"}, {OutputOrder::AsCompleted, "as completed"}};

TEST(OutputPool, EveryPositionIsWrittenOnceWithItsTextAndInOrderWhenAsked) {
    for (const Form& form : kForms) {
        for (size_t workers : {1u, 2u, 3u, 8u}) {
            for (size_t count : {0u, 1u, 2u, 7u, 100u}) {
                SCOPED_TRACE(std::string(form.name) + " workers=" + std::to_string(workers) +
                             " count=" + std::to_string(count));
                // Seeding from workers and count makes each combination's delays repeatable.
                std::mt19937 random(static_cast<unsigned>(workers * 1000 + count));
                std::vector<int> delays(count);
                // Delays of up to 199 microseconds make positions complete out of order.
                for (int& d : delays) d = static_cast<int>(random() % 200);
                std::vector<size_t> order;
                runOutputPool(count, workers, form.order,
                              plainProducer([&delays](size_t i) { std::this_thread::sleep_for(microseconds(delays[i])); }),
                              [&order](size_t i, std::string&& text) {
                                  EXPECT_EQ(text, textOf(i));
                                  order.push_back(i);
                              });
                ASSERT_EQ(order.size(), count);
                // InOrder needs the exact sequence; AsCompleted only needs distinct positions,
                // which with the size check above means each one exactly once.
                if (form.order == OutputOrder::InOrder) {
                    for (size_t i = 0; i < count; ++i) EXPECT_EQ(order[i], i);
                } else {
                    EXPECT_EQ(std::set<size_t>(order.begin(), order.end()).size(), count);
                }
            }
        }
    }
}

TEST(OutputPool, StartsExactlyTheWorkerCountAndEachBuildsItsProducerOnce) {
    // With count 1 and 4 workers, all four workers still start and build a producer.
    for (size_t count : {1u, 50u}) {
        std::atomic<int> factories{0};
        std::mutex lock;
        std::set<std::thread::id> threads;
        runOutputPool(count, 4, OutputOrder::InOrder,
                      [&] {
                          ++factories;
                          std::lock_guard<std::mutex> guard(lock);
                          threads.insert(std::this_thread::get_id());
                          return OutputProducer(textOf);
                      },
                      [](size_t, std::string&&) {});
        EXPECT_EQ(factories.load(), 4);
        EXPECT_EQ(threads.size(), 4u);
        // The factory never runs on the calling thread.
        EXPECT_EQ(threads.count(std::this_thread::get_id()), 0u);
    }
}

// Texts produced but not yet written never exceed twice the worker count,
// also while one slow early position holds up the ordered writer.
TEST(OutputPool, HoldsAtMostTwiceTheWorkerCountOfTexts) {
    for (const Form& form : kForms) {
        for (size_t workers : {2u, 4u}) {
            SCOPED_TRACE(form.name);
            // held counts positions whose hook has started and that the writer has not yet taken;
            // most keeps the highest value seen.
            std::atomic<int> held{0};
            std::atomic<int> most{0};
            runOutputPool(
                200, workers, form.order,
                plainProducer([&](size_t i) {
                    const int now = ++held;
                    int seen = most.load();
                    // On a failed exchange seen is reloaded, and the loop ends once now is no
                    // larger than seen or the exchange succeeds.
                    while (now > seen && !most.compare_exchange_weak(seen, now)) {
                    }
                    // Every seventeenth position (0, 17, 34, ...) sleeps 3 ms, so in order the
                    // writer waits on it while later positions finish.
                    std::this_thread::sleep_for(microseconds(i % 17 == 0 ? 3000 : 50));
                }),
                [&](size_t, std::string&&) {
                    --held;
                    std::this_thread::sleep_for(microseconds(20));
                });
            EXPECT_LE(most.load(), static_cast<int>(2 * workers));
            // At least two held at once shows that production and writing overlapped.
            EXPECT_GE(most.load(), 2);
        }
    }
}

TEST(OutputPool, AWorkersExceptionStopsThePoolAndIsThrownAfterEveryWorkerEnded) {
    for (const Form& form : kForms) {
        SCOPED_TRACE(form.name);
        std::atomic<int> producedAfter{0};
        std::atomic<bool> failed{false};
        std::vector<size_t> written;
        try {
            runOutputPool(1000, 4, form.order,
                          plainProducer([&](size_t i) {
                              // Counts hook calls that begin after position 10 has set failed.
                              if (failed) ++producedAfter;
                              std::this_thread::sleep_for(microseconds(200));
                              // The sleep before throwing lets other positions be in flight when
                              // the failure happens.
                              if (i == 10) {
                                  failed = true;
                                  throw std::invalid_argument("position 10 failed");
                              }
                          }),
                          [&](size_t i, std::string&&) { written.push_back(i); });
            FAIL() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), "position 10 failed");
        }
        // The failing position never reaches the writer.
        for (size_t i : written) EXPECT_NE(i, 10u);
        // The pool stopped: only about the positions already in flight ran on,
        // far from the 1000 dispatched otherwise.
        EXPECT_LE(producedAfter.load(), 16);
    }
}

TEST(OutputPool, OnlyTheFirstWorkerExceptionIsReported) {
    std::atomic<int> thrown{0};
    try {
        runOutputPool(64, 8, OutputOrder::InOrder,
                      plainProducer([&](size_t i) {
                          std::this_thread::sleep_for(microseconds(100));
                          // Every position but 0 throws, and which throw comes first depends on
                          // timing, so only the message prefix is checked.
                          if (i > 0) throw std::runtime_error("failure " + std::to_string(++thrown));
                      }),
                      [](size_t, std::string&&) {});
        FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("failure ", 0), 0u);
    }
}

TEST(OutputPool, ExceptionsOfAnyTypeAndFromTheProducerCopyAreCaught) {
    // A type not derived from std::exception must still arrive as itself.
    struct NotAnException {};
    try {
        runOutputPool(5, 3, OutputOrder::AsCompleted, plainProducer([](size_t i) {
                          if (i == 2) throw NotAnException{};
                      }),
                      [](size_t, std::string&&) {});
        FAIL() << "no exception";
    } catch (const NotAnException&) {
    }
    // The worker's own producer (the generator copy) fails to build.
    std::atomic<int> built{0};
    try {
        runOutputPool(
            20, 4, OutputOrder::InOrder,
            [&]() -> OutputProducer {
                // The second factory call throws, so one worker never gets a producer.
                if (++built == 2) throw std::length_error("copy failed");
                return textOf;
            },
            [](size_t, std::string&&) {});
        FAIL() << "no exception";
    } catch (const std::length_error& error) {
        EXPECT_STREQ(error.what(), "copy failed");
    }
}

TEST(OutputPool, AWriterExceptionStopsAndJoinsTheWorkers) {
    for (const Form& form : kForms) {
        std::atomic<int> produced{0};
        EXPECT_THROW(runOutputPool(500, 4, form.order, plainProducer([&](size_t) { ++produced; }),
                                   [](size_t i, std::string&&) {
                                       // The writer fails at position 3 while workers are still
                                       // producing.
                                       if (i == 3) throw std::runtime_error("disk full");
                                   }),
                     std::runtime_error);
        const int after = produced.load();
        // Waiting 5 ms with an unchanged count shows that no worker produced anything after
        // runOutputPool returned.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(produced.load(), after) << "a worker still runs after the pool returned";
        // Fewer than 500 productions shows the pool stopped early instead of finishing.
        EXPECT_LT(after, 500);
    }
}

TEST(OutputPool, AThreadThatCannotStartStopsTheWorkersAlreadyStarted) {
    std::atomic<int> ended{0};
    int started = 0;
    // The third start throws the error std::thread reports when a thread cannot be created;
    // started threads count ended after their body returns.
    const OutputThreadStarter startThread = [&](std::function<void()> body) {
        if (++started == 3) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
        return std::thread([body, &ended] {
            body();
            ++ended;
        });
    };
    EXPECT_THROW(runOutputPool(10, 4, OutputOrder::InOrder, plainProducer(), [](size_t, std::string&&) {}, startThread),
                 std::system_error);
    // ended is read right after runOutputPool returns, so 2 means both started workers had
    // finished by then.
    EXPECT_EQ(ended.load(), 2);
}

// The last positions finish at once while the main thread is still busy
// writing earlier ones: no run may take that for a missing position, and a
// worker's failure must be the exception that arrives.
TEST(OutputPool, SeededStressOfLateCompletionsAndFailures) {
    for (unsigned seed = 0; seed < 150; ++seed) {
        std::mt19937 random(seed);
        // Two to eight workers over one to forty positions.
        const size_t workers = 2 + random() % 7;
        const size_t count = 1 + random() % 40;
        const OutputOrder order = seed % 2 ? OutputOrder::InOrder : OutputOrder::AsCompleted;
        const bool fail = seed % 3 == 0;
        // failing is drawn for every seed, keeping the random sequence the same whether or not the
        // seed fails.
        const size_t failing = random() % count;
        std::vector<int> delays(count);
        for (size_t i = 0; i < count; ++i)
            delays[i] = i + workers >= count ? 0 : static_cast<int>(random() % 300);
        // A writer delay of up to 199 microseconds keeps the main thread busy while those last
        // positions complete.
        const int writeDelay = static_cast<int>(random() % 200);
        SCOPED_TRACE("seed " + std::to_string(seed));
        size_t writes = 0;
        try {
            runOutputPool(count, workers, order,
                          plainProducer([&](size_t i) {
                              std::this_thread::sleep_for(microseconds(delays[i]));
                              if (fail && i == failing) throw std::domain_error("worker failure");
                          }),
                          [&](size_t, std::string&&) {
                              ++writes;
                              std::this_thread::sleep_for(microseconds(writeDelay));
                          });
            EXPECT_FALSE(fail);
            EXPECT_EQ(writes, count);
        } catch (const std::domain_error& error) {
            EXPECT_TRUE(fail);
            EXPECT_STREQ(error.what(), "worker failure");
        } catch (const std::exception& error) {
            ADD_FAILURE() << "unexpected exception: " << error.what();
        }
    }
}

}  // namespace
}  // namespace cindral
