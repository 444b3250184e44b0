/* A DLL planted where a careless program would load it from (the current folder, PATH,
   MARIADB_PLUGIN_DIR). Loading it leaves a trace file in the current folder. */
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  (void)reserved;
  if (reason == DLL_PROCESS_ATTACH) {
    HANDLE trace = CreateFileA("planted-dll-was-loaded.txt", GENERIC_WRITE, 0, NULL,
                               CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (trace != INVALID_HANDLE_VALUE) CloseHandle(trace);
  }
  return TRUE;
}
