// The note replay: every note of the run shown in the terminal at the end.
#pragma once

void getmess(int n);
