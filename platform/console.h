// The text console of the emulated PC (80 x 25, 16 colours, columns and rows from 1) and the
// key test and key read that share the keyboard queue with fg_getkey.
#pragma once

void con_clrscr();                      // whole screen in the background colour, cursor at (1, 1)
void con_gotoxy(int column, int row);
void con_textcolor(int color);          // DOS colour numbers 0-15
void con_textbackground(int color);
void con_cputs(const char* text);       // direct output at the cursor in the current colours
void con_putch(int ch);
int con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
// Reads one line from standard input with echo and the terminal's own editing. Keeps at most
// size - 1 characters (without the line end) and always terminates buf. Null when no line can
// be read (end of input).
char* con_gets(char* buf, int size);
void con_flushinput();                  // discard pending input
// Text from the host (a command line's, in UTF-8) in the PC's characters, code page 437, as
// the line read gives them: a character the code page lacks is left out, a byte that begins no
// UTF-8 character whole stays as it is. At most size - 1 of them; out is always terminated.
void con_text_of_host(const char* text, char* out, int size);
int con_kbhit();                        // nonzero when a key is waiting; never reads it
int con_getch();                        // waits for a key, no echo: its ASCII code; an extended
                                        // key gives 0 and its scan code on the next call
