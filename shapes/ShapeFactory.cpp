/*
 * Turns a library id into a newly allocated shape object. createShape first fetches the id's
 * descriptor, then a switch picks the concrete class, and the make template allocates that class
 * and passes the placement on to its constructor. Several ids may share one class; such a class
 * can tell its ids apart later through the libId kept in the descriptor. An id without a
 * descriptor, an id without a case and a failed allocation all come back as null, so the caller
 * has one test to make but can't learn the reason from it.
 */
#include "shapes/ShapeFactory.h"

#include <new>

#include "shapes/InstrumentShapes.h"
#include "shapes/CircuitShapes.h"
#include "shapes/DeviceShapes.h"
#include "shapes/SourceShapes.h"
#include "shapes/StructureShapes.h"

namespace {

// The descriptor comes second here but fourth in the shape constructors, so the arguments change
// order on the way through. Each class named in the switch must offer a constructor taking
// document, column, row, desc, a and b, and must convert to a CShaTemplate pointer.
template <class T>
CShaTemplate* make(CModelSpace* document, const CLibBlockDesc* desc, int column, int row, int a, int b) {
    // The nothrow form turns a failed allocation of the object itself into null. It doesn't catch
    // exceptions from inside the constructor: CLibSha_NRF and CLibSha_559, for instance, allocate
    // a pin array with plain new, and a failure there still propagates to the caller.
    return new (std::nothrow) T(document, column, row, desc, a, b);
}

}  // namespace

// No pointer to the new shape is kept here, so the result is the caller's to hold and to release.
// The parameters a and b are the placement word and the size from the declaration, passed on
// unchanged.
CShaTemplate* createShape(CModelSpace* document, std::int32_t libId, int column, int row, int a, int b) {
    // The lookup comes before the switch because constructors use the descriptor at once:
    // CLibSha_NRF reads desc->libId in its body. An id listed in a case below still gives null
    // when its descriptor is absent.
    const CLibBlockDesc* desc = findBlockDesc(libId);
    if (desc == nullptr) return nullptr;
    switch (libId) {
    // These nineteen ids differ only in the descriptor they bring along; the class and the
    // arguments are the same. A new block that needs no drawing of its own can join such a group,
    // while one with its own draw needs a separate case.
    case 104: case 106: case 110: case 111: case 112: case 113: case 114: case 115: case 116:
    case 119: case 120: case 121: case 122: case 131: case 798: case 804: case 950: case 951:
    case 952:
        return make<CLibSha_HHH>(document, desc, column, row, a, b);
    case 138: case 139: case 807: return make<CLibSha_VVV>(document, desc, column, row, a, b);
    case 955: return make<CLibSha_955>(document, desc, column, row, a, b);
    case 956: return make<CLibSha_956>(document, desc, column, row, a, b);
    case 957: return make<CLibSha_957>(document, desc, column, row, a, b);
    case 958: return make<CLibSha_958>(document, desc, column, row, a, b);
    case 151: return make<CLibSha_151>(document, desc, column, row, a, b);
    case 898: return make<CLibSha_898>(document, desc, column, row, a, b);
    case 100: return make<CLibSha_100>(document, desc, column, row, a, b);
    case 101: return make<CLibSha_101>(document, desc, column, row, a, b);
    case 102: return make<CLibSha_102>(document, desc, column, row, a, b);
    case 103: return make<CLibSha_103>(document, desc, column, row, a, b);
    case 105: return make<CLibSha_105>(document, desc, column, row, a, b);
    case 118: return make<CLibSha_118>(document, desc, column, row, a, b);
    // CLibSha_700::label tests the descriptor for 714 and then puts a name before the value, so
    // both ids must keep their own descriptor although they share the class.
    case 700: case 714: return make<CLibSha_700>(document, desc, column, row, a, b);
    case 701: return make<CLibSha_701>(document, desc, column, row, a, b);
    case 702: return make<CLibSha_702>(document, desc, column, row, a, b);
    case 703: return make<CLibSha_703>(document, desc, column, row, a, b);
    case 704: return make<CLibSha_704>(document, desc, column, row, a, b);
    case 705: return make<CLibSha_705>(document, desc, column, row, a, b);
    case 706: return make<CLibSha_706>(document, desc, column, row, a, b);
    case 707: return make<CLibSha_707>(document, desc, column, row, a, b);
    case 708: return make<CLibSha_708>(document, desc, column, row, a, b);
    case 710: return make<CLibSha_710>(document, desc, column, row, a, b);
    case 711: return make<CLibSha_711>(document, desc, column, row, a, b);
    case 712: return make<CLibSha_712>(document, desc, column, row, a, b);
    case 150: return make<CLibSha_150>(document, desc, column, row, a, b);
    case 127: return make<CLibSha_127>(document, desc, column, row, a, b);
    case 128: return make<CLibSha_128>(document, desc, column, row, a, b);
    case 129: return make<CLibSha_129>(document, desc, column, row, a, b);
    case 130: return make<CLibSha_130>(document, desc, column, row, a, b);
    case 132: return make<CLibSha_132>(document, desc, column, row, a, b);
    case 133: return make<CLibSha_133>(document, desc, column, row, a, b);
    case 134: return make<CLibSha_134>(document, desc, column, row, a, b);
    case 135: return make<CLibSha_135>(document, desc, column, row, a, b);
    case 136: return make<CLibSha_136>(document, desc, column, row, a, b);
    case 137: return make<CLibSha_137>(document, desc, column, row, a, b);
    case 140: return make<CLibSha_140>(document, desc, column, row, a, b);
    case 805: case 3001: return make<CLibSha_805>(document, desc, column, row, a, b);
    case 806: return make<CLibSha_806>(document, desc, column, row, a, b);
    case 750: return make<CLibSha_750>(document, desc, column, row, a, b);
    // From here many classes serve an id in the 1000s together with the one 1000 higher, as 1001
    // and 2001 do. The pairing isn't general: 1008, 1011 and 1012 stand alone, and 2061 to 2066
    // have no partner, so check both numbers when adding an id.
    case 1001: case 2001: return make<CLibSha_RXX>(document, desc, column, row, a, b);
    case 1002: case 2002: return make<CLibSha_LXX>(document, desc, column, row, a, b);
    case 1003: case 2003: return make<CLibSha_CXX>(document, desc, column, row, a, b);
    case 1004: case 2004: return make<CLibSha_EXX>(document, desc, column, row, a, b);
    case 1005: case 2005: return make<CLibSha_JXX>(document, desc, column, row, a, b);
    case 1000: case 2000: return make<CLibSha_NDX>(document, desc, column, row, a, b);
    case 1008: return make<CLibSha_ND1>(document, desc, column, row, a, b);
    case 1007: case 2007: return make<CLibSha_GND>(document, desc, column, row, a, b);
    case 1011: return make<CLibSha_UBW>(document, desc, column, row, a, b);
    case 1012: return make<CLibSha_2BW>(document, desc, column, row, a, b);
    case 1014: case 2014: return make<CLibSha_ETR>(document, desc, column, row, a, b);
    case 1021: case 2021: case 1022: case 2022: case 1025: case 2025:
        return make<CLibSha_XVD>(document, desc, column, row, a, b);
    case 1023: case 2023: return make<CLibSha_1VZ>(document, desc, column, row, a, b);
    case 1024: case 2024: return make<CLibSha_2VZ>(document, desc, column, row, a, b);
    case 1026: case 2026: case 1027: case 2027: return make<CLibSha_1VS>(document, desc, column, row, a, b);
    case 1028: case 2028: return make<CLibSha_2VS>(document, desc, column, row, a, b);
    case 1031: case 2031: case 1032: case 2032: return make<CLibSha_BIT>(document, desc, column, row, a, b);
    // The seven-digit ids 9991033 and 9991034 don't fit in 16 bits, so an id must stay a 32-bit
    // value all the way to this switch.
    case 1033: case 2033: case 1034: case 2034: case 9991033: case 2035: case 9991034: case 2036:
        return make<CLibSha_FET>(document, desc, column, row, a, b);
    case 1051: case 2051: return make<CLibSha_OU3>(document, desc, column, row, a, b);
    case 1041: case 2041: return make<CLibSha_FE1>(document, desc, column, row, a, b);
    case 2061: return make<CLibSha_DCM>(document, desc, column, row, a, b);
    case 2062: case 2064: case 2065: case 2066: return make<CLibSha_ACM>(document, desc, column, row, a, b);
    case 2063: return make<CLibSha_ASM>(document, desc, column, row, a, b);
    // CLibSha_NON ignores the position, the descriptor and both options given here. It places
    // itself at column 0, row 0 with the descriptor of id 551, so its m_pDesc doesn't report the
    // id that was asked for.
    case 1006: case 2006: return make<CLibSha_NON>(document, desc, column, row, a, b);
    case 709: return make<CLibSha_709>(document, desc, column, row, a, b);
    case 803: return make<CLibSha_803>(document, desc, column, row, a, b);
    // The shared class draws outputs for 556 and inputs for 555, deciding by the descriptor's id
    // at each draw.
    case 555: case 556: return make<CLibSha_VAR>(document, desc, column, row, a, b);
    // Here the id matters already during construction: 557 puts the single pin at the left edge,
    // 558 at the right.
    case 557: case 558: return make<CLibSha_NRF>(document, desc, column, row, a, b);
    case 559: return make<CLibSha_559>(document, desc, column, row, a, b);
    case 199: return make<CLibSha_199>(document, desc, column, row, a, b);
    case 899: return make<CLibSha_899>(document, desc, column, row, a, b);
    case 551: return make<CLibSha_551>(document, desc, column, row, a, b);
    case 552: return make<CLibSha_552>(document, desc, column, row, a, b);
    case 553: return make<CLibSha_553>(document, desc, column, row, a, b);
    case 554: return make<CLibSha_554>(document, desc, column, row, a, b);
    case 550: return make<CLibSha_550>(document, desc, column, row, a, b);
    default: return nullptr;
    }
}
