/*
 * Supplies the library's name and version as one constant text.
 */
#include "kylib/KyLib.h"

const char* GetKyLibVersionString() { return "KyLib 0.1.0"; }
