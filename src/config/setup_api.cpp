// The setup entry points that the installer library calls.

#include <odbcinst.h>

#include "config/dsn_setup.h"
#include "driver/log.h"

extern "C" BOOL INSTAPI ConfigDSNW(HWND hwndParent, WORD fRequest, LPCWSTR lpszDriver,
                                   LPCWSTR lpszAttributes) {
  return zodbc::config_dsn(hwndParent, fRequest, lpszDriver, lpszAttributes);
}

extern "C" BOOL INSTAPI ConfigDriverW(HWND hwndParent, WORD fRequest, LPCWSTR lpszDriver,
                                      LPCWSTR lpszArgs, LPWSTR lpszMsg, WORD cbMsgMax,
                                      WORD *pcbMsgOut) {
  try {
    zodbc::LOG("TODO:  Entering ConfigDriverW(...)");
  } catch (...) {
  }
  return 0;  // FALSE: nothing to configure
}

extern "C" BOOL INSTAPI ConfigTranslator(HWND hwndParent, DWORD *pvOption) {
  try {
    zodbc::LOG("TODO:  Entering ConfigTranslator(...)");
  } catch (...) {
  }
  return 0;  // FALSE: nothing to configure
}
