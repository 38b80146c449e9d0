// The run driver: the whole life of one run, from command line to trailer.
#pragma once

// The program's main on the current machine; the exit status.
int marvilon_main(int argc, char** argv);
