// The lanes of a built model: once the flow is ordered, the integrators' explicit-step fields
// move out of the blocks into engine-owned arrays in flow order, and every address that named
// an output which moved with them is pointed at its new place.
#include "kernel/SimEngine.h"

#include "kernel/NewtonStructure.h"
#include "kernel/blocks/Dynamic.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

using BlocksLibrary::CIntegrator;

namespace {

// Old output addresses and where they went, sorted by the old address.
class Relocation {
public:
    void add(const double* from, double* to) { moves_.push_back({from, to}); }
    void reserve(std::size_t n) { moves_.reserve(n); }
    bool empty() const { return moves_.empty(); }
    void seal() {
        std::sort(moves_.begin(), moves_.end(), [](const Move& a, const Move& b) { return std::less<>{}(a.from, b.from); });
    }
    // Points p at the new place of what it named, if that moved.
    template <class T>
    void follow(T*& p) const {
        if (!p) return;
        const auto it = std::lower_bound(moves_.begin(), moves_.end(), static_cast<const double*>(p),
                                         [](const Move& m, const double* at) { return std::less<>{}(m.from, at); });
        if (it != moves_.end() && it->from == p) p = it->to;
    }

private:
    struct Move {
        const double* from;
        double* to;
    };
    std::vector<Move> moves_;
};

}  // namespace

void CSimEngine::assignLanes() {
    if (!flowBlocks) return;
    std::vector<CIntegrator*> found;
    Relocation relocation;
    IntegratorLanes fresh;
    try {
        for (std::uint32_t i = 0; i < amntBlocks; ++i) {
            CBlkTemplate* b = flowBlocks[i];
            if (b->ID_LIB == 951 || b->ID_LIB == 956 || b->ID_LIB == 957)
                if (auto* x = dynamic_cast<CIntegrator*>(b)) found.push_back(x);
        }
        if (found.empty()) return;
        fresh.allocate(static_cast<std::uint32_t>(found.size()));
        relocation.reserve(found.size());
    } catch (const std::bad_alloc&) {
        // Without the memory the blocks keep their fields where they are, which works as well.
        return;
    }
    for (std::uint32_t j = 0; j < found.size(); ++j) {
        CIntegrator* x = found[j];
        const double* old = x->outputInLane() ? x->outputs : nullptr;
        x->placeInLane(fresh, j);
        if (old && old != x->outputs) relocation.add(old, x->outputs);
    }
    relocation.seal();
    // The previous lanes, if any, go with `fresh`.
    integratorLanes.take(fresh);
    if (relocation.empty()) return;

    // Every place that keeps an output's address: the inputs of every block, what an explicit
    // integrator reads, and the element records of the compilers.
    for (CBlkTemplate* b = blockHead; b; b = b->next)
        for (std::uint32_t k = 0; b->inputs && k < b->heldInp; ++k) relocation.follow(b->inputs[k]);
    for (std::uint32_t j = 0; j < integratorLanes.count(); ++j) relocation.follow(integratorLanes.sources()[j]);
    for (std::uint32_t i = 0; i < elementMap.size(); ++i) {
        auto* r = static_cast<PhysElementRecord*>(elementMap[i].element);
        if (!r) continue;
        relocation.follow(r->out1);
        relocation.follow(r->out2);
        for (std::uint8_t t = 0; r->terminalCurrent && t < r->terminals; ++t) relocation.follow(r->terminalCurrent[t]);
    }
    for (RLCElement* r = rlcHead; r; r = r->next) {
        relocation.follow(r->potentialOut);
        relocation.follow(r->currentOut);
        relocation.follow(r->out1);
        relocation.follow(r->out2);
    }
    // A Newton structure made before knows the outputs by address: the next run makes it anew.
    if (newtonStructure) {
        delete newtonStructure;
        newtonStructure = nullptr;
        workspaceStale = 1;
    }
}
