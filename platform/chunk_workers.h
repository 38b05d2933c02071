// Work over the points of a fit, cut into chunks of a fixed size that depends
// on nothing but the number of points. Every chunk writes its result into a
// slot of its own and the caller combines the slots in chunk order, so a
// result never depends on how many threads ran or which one took a chunk.
#pragma once

#include <algorithm>
#include <atomic>
#include <cfenv>
#include <cstddef>
#include <cstdint>
#include <thread>
#include <vector>

namespace fcs::fit {

inline constexpr std::size_t kChunkPoints = 8192;

// Points [begin, end) of one chunk.
struct Chunk {
    std::size_t index, begin, end;
};

inline std::size_t chunk_count(std::size_t points) { return (points + kChunkPoints - 1) / kChunkPoints; }

inline Chunk chunk_at(std::size_t index, std::size_t points) {
    const std::size_t begin = index * kChunkPoints;
    return {index, begin, std::min(points, begin + kChunkPoints)};
}

// Runs task(chunk, worker) for every chunk of `points`, on up to `workers`
// threads: the calling thread is worker 0, the others are started for this
// run and joined before it returns. A thread that cannot be started leaves its
// share to the threads that run. Each started thread takes on the calling
// thread's floating-point environment (rounding, and on x87 the precision), so
// that a chunk rounds alike whichever thread computes it. The task must not
// throw.
template <class Task>
void for_each_chunk(std::size_t points, unsigned workers, const Task& task) {
    const std::size_t chunks = chunk_count(points);
    std::atomic<std::size_t> next{0};
    const auto work = [&](unsigned worker) {
        for (std::size_t c; (c = next.fetch_add(1, std::memory_order_relaxed)) < chunks;)
            task(chunk_at(c, points), worker);
    };

    std::fenv_t environment;
    std::fegetenv(&environment);
    std::vector<std::thread> threads;
    if (workers > 1 && chunks > 1) {
        const auto extra = static_cast<unsigned>(std::min<std::size_t>(workers, chunks) - 1);
        try {
            threads.reserve(extra);
            for (unsigned w = 1; w <= extra; ++w)
                threads.emplace_back([&, w] {
                    std::fesetenv(&environment);
                    work(w);
                });
        } catch (...) {  // no thread to be had: the ones started and this one do the work
        }
    }
    work(0);
    for (auto& t : threads) t.join();
}

}  // namespace fcs::fit
