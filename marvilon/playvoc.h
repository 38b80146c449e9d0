// Voice cues: a Creative Voice File played on the Sound Blaster (sbflag) or the PC speaker.
#pragma once

void playvoc(const char* file, int sbflag);
