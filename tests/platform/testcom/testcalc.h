// A small automation class used to test the COM layer, the class registry and the script host
// against a library that the tests do not link.
#pragma once

#include "platform/com/connpt.h"

inline constexpr CLSID CLSID_TestCalc = {0x5A1F3C20, 0x7D41, 0x4E55, {0x9A, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
inline constexpr IID IID_ITestCalc = {0x5A1F3C21, 0x7D41, 0x4E55, {0x9A, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};
inline constexpr IID DIID__ITestCalcEvents = {0x5A1F3C22, 0x7D41, 0x4E55, {0x9A, 0x10, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70}};

enum TestMode { tm_First = 1, tm_Second = 2 };

struct ITestCalc : IDispatch {
    // dispid 1: result = a + b, b optional (default 10)
    virtual HRESULT Add(double a, double b, double* result) = 0;
    // dispid 2: property Value
    virtual HRESULT get_Value(double* v) = 0;
    virtual HRESULT put_Value(double v) = 0;
    // dispid 3: joins two texts
    virtual HRESULT Concat(BSTR a, BSTR b, BSTR* result) = 0;
    // dispid 4: fires Ticked(1..count) from a thread of its own and waits for it
    virtual HRESULT FireFromThread(LONG count) = 0;
    // dispid 5: shows a Yes/No box from a thread of its own and returns the button
    virtual HRESULT AskFromThread(BSTR text, LONG* button) = 0;
    // dispid 6: property Handler (put): an IDispatch whose default member Tick calls
    virtual HRESULT put_Handler(VARIANT v) = 0;
    // dispid 7: element (i, j) of a table i * 10 + j, a property with arguments
    virtual HRESULT get_Cell(LONG i, SHORT j, double* v) = 0;
    // dispid 8: takes every argument kind once and describes what arrived
    virtual HRESULT Describe(TestMode mode, BYTE b, VARIANT_BOOL flag, SHORT s, BSTR* result) = 0;
    // dispid 9: returns its argument as it arrived
    virtual HRESULT Echo(VARIANT v, VARIANT* result) = 0;
    // dispid 10: releases the Handler on a thread of its own and waits for it
    virtual HRESULT DropHandlerFromThread() = 0;

protected:
    ~ITestCalc() override = default;
};
