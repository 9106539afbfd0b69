// The circuit devices that are more than a two-terminal element, and the electrical machines:
// leaves of CPNTTemplate whose glyphs are tables of points (DeviceShapes.cpp). Their custom
// terminals are their inputs 1, 2, ... in table order, ahead of any standard input.
//
//   class         ids (caption)                                     size (w x h)        terminals  outputs
//   CLibSha_ETR   1014, 2014 ET                                     4 x 4               4          none
//   CLibSha_XVD   1021/2021 D, 1022/2022 VD, 1025/2025 VS           2 + ctl + outs x 4  2          0 or 2
//   CLibSha_1VZ   1023, 2023 VZ                                     2 + outs x 4        2          0 or 2
//   CLibSha_2VZ   1024, 2024 2-VZ                                   as VZ               2          0 or 2
//   CLibSha_1VS   1026/2026 p-VS, 1027/2027 n-VS                    3 + outs x 4        3          0 or 2
//   CLibSha_2VS   1028, 2028 p-2VS                                  4 + outs x 4        3          0 or 2
//   CLibSha_BIT   1031/2031 NPN, 1032/2032 PNP                      2 x 2               3          none
//   CLibSha_FET   1033/2033, 1034/2034 (off), 9991033/2035,         3 x 2               3          none
//                 9991034/2036 (on)
//   CLibSha_OU3   1051, 2051 OA3                                    5 x 4               3          none
//   CLibSha_FE1   1041, 2041 Fe                                     as VZ               2          0 or 2
//   CLibSha_DCM   2061 DC Machine                                   8 x 4               5          none
//   CLibSha_ACM   2062, 2064, 2065, 2066 AC machines                6 x 4               3, 3, 5, 7 none
//   CLibSha_ASM   2063 3Ph S-Machine                                6 x 4               6          none
#pragma once

#include "shapes/CircuitShapes.h"

// One device: its class's terminal table and geometry are chosen by the library id.
class CDeviceShape : public CPNTTemplate {
public:
    enum class Kind { ET, Diode, VZ, VZ2, VS1, VS2, Bipolar, Mos, OpAmp, Core, DcMachine, AcMachine, SMachine };
    CDeviceShape(CModelSpace* document, int column, int row, const CLibBlockDesc* desc, int a, int b, Kind kind);
    void draw() override;
    void changeTerminals(bool inputSide, short* request) override;

    Kind kind() const { return m_kind; }
    // The columns of a device without its measuring outputs (VZ 2, p-VS 3, p-2VS 4).
    int baseWidth() const;

private:
    // Three half-circles on the lead, turned and mirrored with the shape.
    void winding(int start, int c1, int c2, int c3, int end1, int end2, double sweep);
    Kind m_kind;
};

#define TOLMARO_DEVICE_SHAPE(NAME, KIND)                                                           \
    class NAME : public CDeviceShape {                                                             \
    public:                                                                                        \
        NAME(CModelSpace* document, int column, int row, const CLibBlockDesc* desc,                \
             int a = kPlacementNotGiven, int b = kSizeNotGiven)                                    \
            : CDeviceShape(document, column, row, desc, a, b, Kind::KIND) {}                       \
    };
TOLMARO_DEVICE_SHAPE(CLibSha_ETR, ET)
TOLMARO_DEVICE_SHAPE(CLibSha_XVD, Diode)
TOLMARO_DEVICE_SHAPE(CLibSha_1VZ, VZ)
TOLMARO_DEVICE_SHAPE(CLibSha_2VZ, VZ2)
TOLMARO_DEVICE_SHAPE(CLibSha_1VS, VS1)
TOLMARO_DEVICE_SHAPE(CLibSha_2VS, VS2)
TOLMARO_DEVICE_SHAPE(CLibSha_BIT, Bipolar)
TOLMARO_DEVICE_SHAPE(CLibSha_FET, Mos)
TOLMARO_DEVICE_SHAPE(CLibSha_OU3, OpAmp)
TOLMARO_DEVICE_SHAPE(CLibSha_FE1, Core)
TOLMARO_DEVICE_SHAPE(CLibSha_DCM, DcMachine)
TOLMARO_DEVICE_SHAPE(CLibSha_ACM, AcMachine)
TOLMARO_DEVICE_SHAPE(CLibSha_ASM, SMachine)
#undef TOLMARO_DEVICE_SHAPE
