// The caption box of a slide: text on a filled box, 16 pixels of box either side.
#pragma once

void msgbox2(const char* text, int x, int y, int height, int fore, int back);
