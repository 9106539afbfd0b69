// The editor control's automation interface IQ7_Blockpad (dual) and what the drawing library's
// type library says about it, its event interface _IQ7_BlockpadEvents and its coclass. Member
// order is the vtable order.
#pragma once

#include "modules/guids.h"
#include "platform/com/oleauto.h"

struct IQ7_Blockpad : IDispatch {
    // A shape of library id LIBID at cell (xPos, yPos) of the shown level; the two words as
    // the shape constructor reads them, -256 and -2147483648 meaning "not given".
    virtual HRESULT addShape(LONG LIBID, LONG xPos, LONG yPos, LONG PrmOutInpAngleFlip, LONG x0000HigthWidth) = 0;
    // A wire from output OutIX of shape OShpIX to input InpIX of shape IShaIX, shapes counted
    // from the root level.
    virtual HRESULT addWire(LONG OShpIX, SHORT OutIX, SHORT InpIX, LONG IShaIX) = 0;
    // Parameter PrmIX of shape ShpIX (0: the settings).
    virtual HRESULT setShpParam(LONG ShpIX, SHORT PrmIX, VARIANT prmValue) = 0;

protected:
    ~IQ7_Blockpad() override = default;
};

constexpr DISPID DISPID_Blockpad_addShape = 1;
constexpr DISPID DISPID_Blockpad_addWire = 2;
constexpr DISPID DISPID_Blockpad_setShpParam = 3;

// The events of _IQ7_BlockpadEvents, the export stream: onCommand(CMDID, param1, param2),
// onSinkShape(LIBID, xPos, yPos, PrmOutInpAngleFlip, x0000HigthWidth),
// onSinkWire(OShpIX, OutIX, InpIX, IShaIX), onSinkShpParam(ShpIX, PrmIX, prmValue): the
// arguments of addShape, addWire and setShpParam that rebuild the diagram.
constexpr DISPID DISPID_BlockpadEvents_onCommand = 1;
constexpr DISPID DISPID_BlockpadEvents_onSinkShape = 2;
constexpr DISPID DISPID_BlockpadEvents_onSinkWire = 3;
constexpr DISPID DISPID_BlockpadEvents_onSinkShpParam = 4;
// onCommand's CMDID at the start and the end of an export (the end's param2: the shapes sent).
constexpr LONG kExportBegins = 1;
constexpr LONG kExportEnds = 2;

// The words' "not given" defaults of addShape.
constexpr LONG kAddShapeWord1Default = -256;
constexpr LONG kAddShapeWord2Default = -2147483647 - 1;

inline constexpr const char* kQ7_BlockpadClassHelp =
    "Интерфейс графического инструмента программирования математических ядер (например, Q7.Numcore)";
inline constexpr const char* kIQ7_BlockpadHelp = "IQ7_Blockpad Interface";
inline constexpr const char* k_IQ7_BlockpadEventsHelp = "_IQ7_BlockpadEvents Interface";
inline constexpr const char* kTolmaro3TypeLibName = "Tolmaro3Lib";
