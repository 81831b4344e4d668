#pragma once

// The states of a register walk over one code section. A state is one general
// register still holding the value under study at one word of the section:
// at most 32 states a word. Every rule of the walks acts on each tracked
// register on its own, so a set of registers reaches a place exactly when one
// of its registers does, and walking registers one by one loses nothing.
//
// Each state has one slot in a flat array per register, zero-filled on first
// use (pages never touched cost no memory). Walks from many starting points
// share the graph: a search settles every state reachable from its start,
// component by strongly connected component, and stores in each state's slot
// the value its component settles to; a later search that meets a settled
// state takes that value instead of walking on. So every state is expanded at
// most once for all the questions asked of a section.

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

namespace cindral {

class WalkGraph {
public:
    // A state packed as word * 32 + register.
    using State = uint32_t;
    static State pack(uint64_t word, uint32_t reg) { return State(word << 5 | reg); }
    static uint32_t wordOf(State s) { return s >> 5; }
    static uint32_t regOf(State s) { return s & 31; }

    // Slot values: 0 for a state never reached; numbers below kSettled for
    // states of the search in progress; kSettled and above for settled states.
    // kSettled itself is the value of a component that leads to nothing.
    static constexpr uint32_t kSettled = 0x80000000u;
    // Sections of this many words or more are too large to number their
    // states (128 MiB of code, four times a console's memory).
    static constexpr uint64_t kMaxWords = uint64_t(1) << 25;

    // What `expand` reports of one state: its transitions and, when the
    // walk's rule fires there, a mark (below kSettled) for the component.
    struct Step {
        State successors[4];
        uint8_t count = 0;
        bool fires = false;
        uint32_t mark = 0;
        void add(State s) { successors[count++] = s; }
    };

    // A graph for a section of `words` words (less than kMaxWords).
    explicit WalkGraph(uint64_t words) : words_(words), rows_(32) {}

    // The value of state `start`, settling it first when it is not yet.
    // `expand(state, step)` is called once per state, on its first visit.
    // `close(begin, end)` is called once per component, after every
    // component it leads to is settled, with what its states collected: the
    // marks of its firing states and the values (other than kSettled) of the
    // settled states they lead to, in no particular order and possibly
    // repeated; it returns the component's value, kSettled or above.
    // Iterative, so long walks cannot exhaust the stack.
    template <typename Expand, typename Close>
    uint32_t settle(State start, Expand&& expand, Close&& close) {
        if (const uint32_t v = slot(start); v >= kSettled) return v;
        nextNumber_ = 1;  // no state is open between searches
        open(start, expand);
        while (!frames_.empty()) {
            Frame& f = frames_.back();
            if (f.next < f.step.count) {
                const State w = f.step.successors[f.next++];
                const uint32_t sw = slot(w);
                if (sw == 0) {
                    open(w, expand);
                } else {
                    absorb(frames_.back(), sw);
                }
                continue;
            }
            const State v = f.state;
            const bool root = f.root;
            const size_t collectedFrom = f.collectedFrom;
            frames_.pop_back();
            uint32_t& sv = slot(v);
            if (root) {
                const uint32_t value = close(collected_.data() + collectedFrom, collected_.data() + collected_.size());
                collected_.resize(collectedFrom);
                // The open states numbered from v on are v's component.
                while (!members_.empty() && slot(members_.back()) >= sv) {
                    slot(members_.back()) = value;
                    members_.pop_back();
                }
                sv = value;
            } else {
                members_.push_back(v);
            }
            if (!frames_.empty()) absorb(frames_.back(), sv);
        }
        return slot(start);
    }

private:
    struct FreeRow {
        void operator()(uint32_t* p) const { std::free(p); }
    };
    using Row = std::unique_ptr<uint32_t[], FreeRow>;

    struct Frame {
        State state;
        uint8_t next;
        bool root;
        size_t collectedFrom;
        Step step;
    };

    uint32_t& slot(State s) {
        Row& row = rows_[regOf(s)];
        if (!row) {
            // calloc leaves fresh pages untouched: only the words walked cost memory.
            row.reset(static_cast<uint32_t*>(std::calloc(size_t(words_) + 1, sizeof(uint32_t))));
            if (!row) throw std::bad_alloc();
        }
        return row[wordOf(s)];
    }

    template <typename Expand>
    void open(State s, Expand& expand) {
        slot(s) = nextNumber_++;
        Frame f{s, 0, true, collected_.size(), Step{}};
        expand(s, f.step);
        if (f.step.fires) collected_.push_back(f.step.mark);
        frames_.push_back(f);
    }

    // What frame `f` learns from a successor whose slot holds `value`.
    void absorb(Frame& f, uint32_t value) {
        if (value >= kSettled) {
            if (value != kSettled) collected_.push_back(value);
            return;
        }
        uint32_t& own = slot(f.state);
        if (value < own) {
            own = value;
            f.root = false;
        }
    }

    uint64_t words_;
    std::vector<Row> rows_;  // per register, one slot a word
    std::vector<Frame> frames_;
    std::vector<State> members_;  // open states whose search has returned, awaiting their component
    std::vector<uint32_t> collected_;
    uint32_t nextNumber_ = 1;
};

}  // namespace cindral
