// The sample program's run, behind a Windows-shaped entry point (its four arguments are not
// used): 0 after a normal end, -1 when the library could not start.
#pragma once

int WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand);
