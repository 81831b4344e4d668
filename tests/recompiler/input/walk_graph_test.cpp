// The shared state graph of register walks, against plain breadth-first
// reachability on random graphs: every settled value must carry exactly the
// marks reachable from its state, however many earlier searches settled part
// of the graph, and every state is expanded once.

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <random>
#include <set>
#include <vector>

#include "recompiler/input/walk_graph.h"

using cindral::WalkGraph;

namespace {

struct RandomGraph {
    uint32_t words = 0;
    std::map<WalkGraph::State, std::vector<WalkGraph::State>> successors;
    std::map<WalkGraph::State, uint32_t> marks;  // firing states and their marks

    const std::vector<WalkGraph::State>& of(WalkGraph::State s) {
        auto [it, added] = successors.try_emplace(s);
        return it->second;
    }
};

// Up to four successors a state, often near it (long chains and loops), a
// register taken from a few; one state in `fireEvery` fires.
RandomGraph randomGraph(std::mt19937& rng, uint32_t words, uint32_t fireEvery) {
    RandomGraph g;
    g.words = words;
    const uint32_t regs[] = {0, 2, 4, 16, 31};
    for (uint32_t w = 0; w < words; ++w)
        for (uint32_t r : regs) {
            const WalkGraph::State s = WalkGraph::pack(w, r);
            auto& out = g.successors[s];
            const uint32_t count = rng() % 5;
            for (uint32_t k = 0; k < count; ++k) {
                const uint32_t to = rng() % 4 == 0 ? rng() % words : std::min(words - 1, w + uint32_t(rng() % 3));
                out.push_back(WalkGraph::pack(to, regs[rng() % 5]));
            }
            if (rng() % fireEvery == 0) g.marks[s] = uint32_t(g.marks.size());
        }
    return g;
}

std::set<uint32_t> reachableMarks(RandomGraph& g, WalkGraph::State start) {
    std::set<WalkGraph::State> seen{start};
    std::deque<WalkGraph::State> queue{start};
    std::set<uint32_t> found;
    while (!queue.empty()) {
        const WalkGraph::State s = queue.front();
        queue.pop_front();
        if (auto m = g.marks.find(s); m != g.marks.end()) found.insert(m->second);
        for (WalkGraph::State t : g.of(s))
            if (seen.insert(t).second) queue.push_back(t);
    }
    return found;
}

}  // namespace

TEST(WalkGraph, SettledValuesCarryExactlyTheReachableMarks) {
    std::mt19937 rng(20261214);
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        RandomGraph g = randomGraph(rng, 1 + rng() % 60, 2 + rng() % 12);
        WalkGraph graph(g.words);
        // Each component's value indexes its set of marks.
        std::vector<std::set<uint32_t>> sets{{}};
        std::map<WalkGraph::State, int> expansions;
        auto expand = [&](WalkGraph::State s, WalkGraph::Step& step) {
            ++expansions[s];
            for (WalkGraph::State t : g.of(s)) step.add(t);
            if (auto m = g.marks.find(s); m != g.marks.end()) {
                step.fires = true;
                step.mark = m->second;
            }
        };
        auto close = [&](const uint32_t* begin, const uint32_t* end) {
            std::set<uint32_t> marks;
            for (const uint32_t* p = begin; p != end; ++p) {
                if (*p < WalkGraph::kSettled) {
                    marks.insert(*p);
                } else {
                    EXPECT_GT(*p, WalkGraph::kSettled);
                    const auto& after = sets.at(*p - WalkGraph::kSettled);
                    marks.insert(after.begin(), after.end());
                }
            }
            if (marks.empty()) return WalkGraph::kSettled;
            sets.push_back(marks);
            return WalkGraph::kSettled + uint32_t(sets.size() - 1);
        };
        // Questions in random order on one graph, each state asked twice.
        std::vector<WalkGraph::State> questions;
        for (const auto& [s, out] : g.successors) questions.push_back(s);
        questions.insert(questions.end(), questions.begin(), questions.end());
        std::shuffle(questions.begin(), questions.end(), rng);
        for (WalkGraph::State s : questions) {
            const uint32_t value = graph.settle(s, expand, close);
            ASSERT_GE(value, WalkGraph::kSettled);
            EXPECT_EQ(sets.at(value - WalkGraph::kSettled), reachableMarks(g, s))
                << "word " << WalkGraph::wordOf(s) << " register " << WalkGraph::regOf(s);
        }
        for (const auto& [s, n] : expansions) EXPECT_EQ(n, 1) << "state expanded more than once";
    }
}

TEST(WalkGraph, LongChainsNeedNoDeepStack) {
    // One register walked through 262,144 words, then around a loop back
    // to the start: a single component, found without recursion.
    const uint32_t words = 1u << 18;
    WalkGraph graph(words);
    size_t expanded = 0;
    auto expand = [&](WalkGraph::State s, WalkGraph::Step& step) {
        ++expanded;
        step.add(WalkGraph::pack((WalkGraph::wordOf(s) + 1) % words, 9));
        if (WalkGraph::wordOf(s) == words / 2) {
            step.fires = true;
            step.mark = 7;
        }
    };
    size_t components = 0;
    auto close = [&](const uint32_t* begin, const uint32_t* end) {
        ++components;
        return begin != end ? WalkGraph::kSettled + 1 : WalkGraph::kSettled;
    };
    EXPECT_EQ(graph.settle(WalkGraph::pack(3, 9), expand, close), WalkGraph::kSettled + 1);
    EXPECT_EQ(graph.settle(WalkGraph::pack(words - 1, 9), expand, close), WalkGraph::kSettled + 1);
    EXPECT_EQ(expanded, words);
    EXPECT_EQ(components, 1u);
}
