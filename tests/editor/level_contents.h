// What a level of the drawing holds, compared shape for shape: the tests that insert templates
// through the editor set two insertions (or a nested copy and a template of its own) side by side.
#pragma once

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "editor_fixture.h"

// Two shapes of the same kind hold the same values, each read by its row's type.
inline bool sameValues(const CShaTemplate& a, const CShaTemplate& b) {
    const ParamBlock &p = a.m_params, &q = b.m_params;
    if (p.count != q.count) return false;
    for (int k = 0; k < p.count; ++k) {
        const ParamValue &x = p.values[k], &y = q.values[k];
        if (p.flags & shaflag::RawNumbers) {
            if (x.number != y.number) return false;
            continue;
        }
        switch (p.rows[k].type) {
        case ParamType::Text:
            if (std::strcmp(x.text ? x.text : "", y.text ? y.text : "") != 0) return false;
            break;
        case ParamType::Number:
            if (x.number != y.number) return false;
            break;
        case ParamType::Choice:
            if (x.index != y.index) return false;
            break;
        case ParamType::Switch:
            if (x.flag != y.flag) return false;
            break;
        case ParamType::Integer:
            if (x.integer != y.integer) return false;
            break;
        }
    }
    return true;
}

// One level of a compound and everything nested in it, depth first, as kinds, places, values
// and wires by position; the compound itself is not part of it.
struct Contents {
    std::vector<const CShaTemplate*> shapes;
    std::vector<std::array<int, 4>> wires;  // source, output, input, destination as indices into shapes
};

inline void gather(const CModelSpace& doc, const CSubspace* level, Contents& c) {
    const auto shapes = shapesOf(level);
    c.shapes.insert(c.shapes.end(), shapes.begin(), shapes.end());
    for (CWire* w : wiresOf(level)) {
        const auto at = [&](const CShaTemplate* s) {
            return static_cast<int>(std::find(c.shapes.begin(), c.shapes.end(), s) - c.shapes.begin());
        };
        c.wires.push_back({at(w->m_pSource), w->m_output, w->m_input, at(w->m_pDestination)});
    }
    for (const CShaTemplate* s : shapes)
        if (const CSubspace* inside = doc.levelOf(s)) gather(doc, inside, c);
}
