// The program's entry: no argument is read.
#include <windows.h>

#include "ui/main_dialog.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return dupfinder::ui::RunProgram(instance); }
