#pragma once

// The states of a register walk over one code section: (section offset,
// register mask) pairs, each stored once and found through a flat list per
// word, joined by the walk's transitions. Walks of many starting points share
// the graph: the strongly connected components, found once for every state,
// carry what any walk from a state would find, so no state is walked twice.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace cindral {

class WalkGraph {
public:
    static constexpr uint32_t kNone = UINT32_MAX;

    struct Node {
        uint32_t offset;
        uint32_t mask;
        uint32_t nextInWord = kNone;  // next state of the same word
        uint32_t order = kNone;       // depth-first number; kNone until visited
        uint32_t low = 0;
        uint32_t component = kNone;
        uint32_t successors[2] = {kNone, kNone};
        uint8_t successorCount = 0;
        bool fires = false;  // the walk's rule fires at this state
        bool onStack = false;
    };

    // A graph for a section of `size` bytes; states lie at offsets below it.
    explicit WalkGraph(uint64_t size) : firstInWord_(size / 4 + 1, kNone) {}

    // The state (offset, mask), added when new.
    uint32_t state(uint32_t offset, uint32_t mask) {
        uint32_t& head = firstInWord_[offset / 4];
        for (uint32_t id = head; id != kNone; id = nodes_[id].nextInWord)
            if (nodes_[id].offset == offset && nodes_[id].mask == mask) return id;
        nodes_.push_back(Node{offset, mask, head});
        head = uint32_t(nodes_.size() - 1);
        return head;
    }

    const Node& node(uint32_t id) const { return nodes_[id]; }

    // Records that the rule fires at state `id`.
    void fire(uint32_t id) { nodes_[id].fires = true; }
    // Adds the transition from `id` to the state (offset, mask); at most two.
    void link(uint32_t id, uint32_t offset, uint32_t mask) {
        const uint32_t to = state(offset, mask);
        Node& n = nodes_[id];
        n.successors[n.successorCount++] = to;
    }

    uint32_t componentCount() const { return componentCount_; }

    // The component of state `id`. Every state reachable from it gets its
    // component first: `expand(state)` is called once per state, on its first
    // visit, and sets its transitions and whether its rule fires;
    // `close(component, members)` is called once per component, after all the
    // components it leads to are closed. Iterative, so long walks cannot
    // exhaust the stack.
    template <typename Expand, typename Close>
    uint32_t component(uint32_t id, Expand&& expand, Close&& close) {
        if (nodes_[id].component != kNone) return nodes_[id].component;
        frames_.clear();
        enter(id, expand);
        while (!frames_.empty()) {
            Frame& frame = frames_.back();
            const uint32_t v = frame.id;
            if (frame.next < nodes_[v].successorCount) {
                const uint32_t w = nodes_[v].successors[frame.next++];
                if (nodes_[w].order == kNone) {
                    enter(w, expand);
                } else if (nodes_[w].onStack) {
                    nodes_[v].low = std::min(nodes_[v].low, nodes_[w].order);
                }
                continue;
            }
            frames_.pop_back();
            if (nodes_[v].low == nodes_[v].order) {
                const uint32_t c = componentCount_++;
                members_.clear();
                uint32_t m;
                do {
                    m = stack_.back();
                    stack_.pop_back();
                    nodes_[m].onStack = false;
                    nodes_[m].component = c;
                    members_.push_back(m);
                } while (m != v);
                close(c, members_);
            }
            if (!frames_.empty()) {
                Node& parent = nodes_[frames_.back().id];
                parent.low = std::min(parent.low, nodes_[v].low);
            }
        }
        return nodes_[id].component;
    }

private:
    struct Frame {
        uint32_t id;
        uint8_t next;
    };

    template <typename Expand>
    void enter(uint32_t id, Expand& expand) {
        expand(id);
        Node& n = nodes_[id];
        n.order = n.low = nextOrder_++;
        n.onStack = true;
        stack_.push_back(id);
        frames_.push_back(Frame{id, 0});
    }

    std::vector<uint32_t> firstInWord_;
    std::vector<Node> nodes_;
    std::vector<Frame> frames_;
    std::vector<uint32_t> stack_;
    std::vector<uint32_t> members_;
    uint32_t nextOrder_ = 0;
    uint32_t componentCount_ = 0;
};

}  // namespace cindral
