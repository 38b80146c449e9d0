// The image library: one file holding pictures and speaker songs as members, listed in a chain
// of index blocks, and the display of its PCX pictures on the screen.
#pragma once
#include <cstdint>

int fgi_open(const char* name);                            // library handle; 0: not opened
std::int32_t fgi_filesize(const char* name, int handle);   // size; -1 file error; -2 not found
int fgi_readnext(void* buffer, unsigned count, int handle);  // 0; -2 fewer left; -1 error
int fgi_showpcx(const char* name, int flags, int handle);  // 0; -1; -2; -3 not a picture
int fgi_close(int handle);                                 // always 0
int fg_imagebuf(unsigned char* buffer, unsigned size);     // always 0; size 0: the kit's own
int fg_show_pcx(int handle, int flags);                    // 0 done; 2 not a PCX picture
