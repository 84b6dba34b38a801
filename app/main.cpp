// The sample program's process entry: its run is WinMain (app/sample.cpp).
#include "app/sample.h"

int main() { return WinMain(nullptr, nullptr, nullptr, 0); }
