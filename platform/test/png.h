// A small PNG writer for screen dumps: 8-bit indexed pixels with a 6-bit palette, stored
// (uncompressed) deflate blocks, so it needs no zlib.
#pragma once

// Writes w x h colour indices (row order) with the 256-entry palette of 6-bit red, green, blue
// triples (768 bytes). False when the file cannot be written or the size is not sensible.
bool png_write_indexed(const char* path, int w, int h, const unsigned char* pixels,
                       const unsigned char* palette6);
