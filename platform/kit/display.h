// The window that shows the screen (SDL2). The test machine has none; these then do nothing.
#pragma once

bool display_can_open();                    // a window can be made (a display is there)
void display_open(int width, int height);   // a graphics mode was set: open or resize
void display_close();                       // the text mode was restored
bool display_is_open();
void display_poll_events();                 // keys into the key queue, a close requests quit
void display_wait_event(int timeout_ms);    // sleeps until a window event or the timeout
void display_present();                     // shows the screen if it changed and a frame is due
bool display_present_pending();             // a changed screen waits for its frame
