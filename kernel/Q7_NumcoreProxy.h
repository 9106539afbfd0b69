// The proxy of IQ7_Numcore for a client in another apartment (the editor control, on its
// user-interface STA, calls the free-threaded kernel): every member runs on a thread of the
// kernel's apartment while the caller waits, the handler given to onRunIn, onSV_Add and
// onModelIn is carried as a proxy bound to the caller's apartment (so the kernel's events
// run on the caller's thread), and BSTR and VARIANT arguments are copied. The kernel library
// registers it, with the generic IDispatch proxy for _IQ7_NumcoreEvents, when it loads.
//
// A known hazard: a handler on the STA of an event that the worker fires (RunIn 5, 6, the
// exit's 7, ModelIn) which calls back into the kernel to re-initialise it (ReInitKernel)
// runs that call on a pool thread while the worker is still inside its event call, waiting
// for the handler. The kernel then waits for its worker to park, the worker waits for the
// handler, and the handler for the kernel, until the kernel's wait gives up after its polls
// and asks message 10 (on the pool thread): Yes lets the worker go and the call completes;
// No waits again. A client that must re-initialise from such an event posts itself a
// message and does it from its message loop instead.
#pragma once

// Registers the proxy factories of the kernel's interfaces (once; later calls do nothing).
void RegisterNumcoreProxies();
