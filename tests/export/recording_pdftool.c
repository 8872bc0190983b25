/* A stand-in PDF tool library for the export tests: it writes each call, and
 * its own loading and unloading, as one line to the file that the variable
 * VELMOR_RECORDING_PDFTOOL_LOG names. LoadPDF returns the number that the file
 * holds as text (-1 when it cannot be opened); CombinePDFEx returns the number
 * in VELMOR_RECORDING_PDFTOOL_COMBINE (1 when unset). Built a second time
 * without CombinePDFEx, as a library that lacks an entry point. */
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#ifdef _WIN32
#include <windows.h>
#define ENTRY __stdcall
#else
#define ENTRY __attribute__((visibility("default")))
#endif

static void Record(const char* format, ...) {
  const char* log = getenv("VELMOR_RECORDING_PDFTOOL_LOG");
  if (log == NULL) return;
  FILE* file = fopen(log, "ab");
  if (file == NULL) return;
  va_list args;
  va_start(args, format);
  vfprintf(file, format, args);
  va_end(args);
  fputc('\n', file);
  fclose(file);
}

#ifdef _WIN32
BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) Record("attach");
  if (reason == DLL_PROCESS_DETACH) Record("detach");
  return TRUE;
}
#else
__attribute__((constructor)) static void Attach(void) { Record("attach"); }
__attribute__((destructor)) static void Detach(void) { Record("detach"); }
#endif

ENTRY int32_t LoadPDF(const char* path) {
  Record("LoadPDF %s", path);
  FILE* file = fopen(path, "rb");
  if (file == NULL) return -1;
  long value = -1;
  if (fscanf(file, "%ld", &value) != 1) value = -1;
  fclose(file);
  return (int32_t)value;
}

ENTRY int32_t FreePDF(int32_t handle) {
  Record("FreePDF %ld", (long)handle);
  return 0;
}

#ifndef WITHOUT_COMBINE
ENTRY int32_t CombinePDFEx(const char* list, const char* output, int32_t a, int32_t b) {
  Record("CombinePDFEx %s %s %ld %ld", list, output, (long)a, (long)b);
  const char* result = getenv("VELMOR_RECORDING_PDFTOOL_COMBINE");
  return result == NULL ? 1 : (int32_t)atol(result);
}
#endif
