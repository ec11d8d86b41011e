// The six functions as a driver library implements and exports them, and their calling
// convention. Each driver of ours defines them; the program keeps its own view
// of these functions and never includes this header.
#pragma once

#ifdef _WIN32
// The export names come from each library's .def file: __stdcall alone would decorate them.
#define GPIB_DRIVER_EXPORT
#define GPIB_DRIVER_CALL __stdcall
#else
#define GPIB_DRIVER_EXPORT __attribute__((visibility("default")))
#define GPIB_DRIVER_CALL
#endif

extern "C" {
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL ibdev(int board, int pad, int sad, int tmo, int eot,
                                              int eos);
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL ibwrt(int ud, const void* data, long count);
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL ibrd(int ud, void* data, long count);
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL ibonl(int ud, int v);
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL RegisterGpibGlobalsForThread(int* status, int* error,
                                                                     int* count, int* count_long);
GPIB_DRIVER_EXPORT int GPIB_DRIVER_CALL UnregisterGpibGlobalsForThread();
}
