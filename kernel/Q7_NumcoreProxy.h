// The proxy of IQ7_Numcore for a client in another apartment (the editor control, on its
// user-interface STA, calls the free-threaded kernel): every member runs on a thread of the
// kernel's apartment while the caller waits, the handler given to onRunIn, onSV_Add and
// onModelIn is carried as a proxy bound to the caller's apartment (so the kernel's events
// run on the caller's thread), and BSTR and VARIANT arguments are copied. The kernel library
// registers it, with the generic IDispatch proxy for _IQ7_NumcoreEvents, when it loads.
#pragma once

// Registers the proxy factories of the kernel's interfaces (once; later calls do nothing).
void RegisterNumcoreProxies();
